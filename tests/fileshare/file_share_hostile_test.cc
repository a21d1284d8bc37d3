// A peer that does not play by the rules: an offer naming paths instead of
// names is refused unseen, a folder archive that reaches outside its
// folder, through a link or past its end leaves nothing outside the
// receiver's staging folder, and content shorter than offered is never taken
// for the whole item. GNU tar's zero padding after the end blocks is no such
// case.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fileshare/file_share_description.h"
#include "fileshare/file_share_session_client.h"
#include "net/base/http_server.h"
#include "net/base/memory_stream.h"
#include "net/p2p/pseudo_tcp_channel.h"
#include "tests/fileshare/share_link.h"
#include "tests/support/file_tree.h"

namespace share_test {
namespace {

namespace fs = std::filesystem;
using testing_support::SnapshotTree;

// One tar entry: a ustar header and the data padded to whole blocks.
std::string TarEntry(const std::string& name, char type, const std::string& data = "",
                     const std::string& link = "") {
  char header[512] = {};
  std::memcpy(header, name.data(), std::min<size_t>(name.size(), 100));
  std::snprintf(header + 100, 8, "%07o", type == '5' ? 0755 : 0644);
  std::snprintf(header + 108, 8, "%07o", 0);
  std::snprintf(header + 116, 8, "%07o", 0);
  std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
  std::snprintf(header + 136, 12, "%011o", 0);
  header[156] = type;
  std::memcpy(header + 157, link.data(), std::min<size_t>(link.size(), 100));
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(header + 148, 8, "%06o", sum);
  std::string entry(header, 512);
  entry += data;
  entry.append((512 - data.size() % 512) % 512, '\0');
  return entry;
}

// The end blocks, then zeros up to GNU tar's 10,240-byte record.
std::string EndOfArchive(std::string archive) {
  archive.append(1024, '\0');
  archive.append((10240 - archive.size() % 10240) % 10240, '\0');
  return archive;
}

// What the rogue offers: one item as its manifest names it, and the body it
// serves for it.
struct RogueItem {
  std::string name;
  std::string body;
  bool folder = true;
  uint64_t size = cricket::FileShareManifest::SIZE_UNKNOWN;
  // No length and no chunks: the body ends where the connection closes.
  bool close_delimited = false;
  // More items of the same kind in the manifest (they are never fetched).
  size_t extra_items = 0;
};

RogueItem Folder(const std::string& name, const std::string& archive) { return {name, archive}; }

// Alice's side played by hand: an offer of one item written as given,
// served with whatever body the test chose.
class RogueOfferer : public sigslot::has_slots {
 public:
  RogueOfferer(testing_support::Side* side, const RogueItem& item)
      : side_(side), item_(item), client_(side->manager.get(), buzz::Jid(kAlice), "rogue") {
    side->manager->AddClient(cricket::NS_FILE_SHARE, &client_);
    session_ = side->manager->CreateSession(kAlice, cricket::NS_FILE_SHARE);
    session_->SignalInfoMessage.connect(this, &RogueOfferer::OnInfo);
    side->manager->SignalSessionDestroy.connect(this, &RogueOfferer::OnDestroyed);
    server_.SignalHttpRequest.connect(this, &RogueOfferer::OnRequest);
    server_.SignalConnectionClosed.connect(this, &RogueOfferer::OnClosed);
    server_.SignalHttpRequestComplete.connect(this, &RogueOfferer::OnServed);
    auto* description = new cricket::FileShareDescription;
    description->supports_http = true;
    description->source_path = "/s/";
    for (size_t i = 0; i <= item.extra_items; ++i) {
      const std::string name = i == 0 ? item.name : item.name + std::to_string(i);
      if (item.folder) {
        description->manifest.AddFolder(name, item.size);
      } else {
        description->manifest.AddFile(name, item.size);
      }
    }
    session_->Initiate(kBob, nullptr, description);
  }
  ~RogueOfferer() override {
    server_.CloseAll(true);
    if (session_) side_->manager->DestroySession(session_);
    side_->manager->RemoveClient(cricket::NS_FILE_SHARE);
  }
  void OnInfo(cricket::Session* session, const std::vector<buzz::XmlElement*>& elements) {
    for (const buzz::XmlElement* element : elements) {
      const std::string& name = element->GetAttr(buzz::QName(true, "", "name"));
      if (name.empty()) continue;
      auto* tcp = new cricket::PseudoTcpChannel(talk_base::Thread::Current(), session);
      tcp->Connect(name);
      server_.HandleConnection(std::unique_ptr<talk_base::StreamInterface>(tcp->GetStream()));
    }
  }
  void OnDestroyed(cricket::Session* session) {
    if (session == session_) session_ = nullptr;
  }
  void OnRequest(talk_base::HttpServer* server, talk_base::HttpTransaction* transaction) {
    ++requests;
    auto body = std::make_unique<talk_base::MemoryStream>();
    body->Write(item_.body.data(), item_.body.size(), nullptr, nullptr);
    body->Rewind();
    transaction->response.SetSuccess("application/octet-stream", std::move(body));
    if (item_.close_delimited) {
      transaction->response.ClearHeader(talk_base::HEADER_CONTENT_LENGTH);
      transaction->response.ClearHeader(talk_base::HEADER_TRANSFER_ENCODING);
    }
    server->Respond(transaction);
  }
  void OnServed(talk_base::HttpServer*, talk_base::HttpTransaction*, int) { served = true; }
  void OnClosed(talk_base::HttpServer*, int, talk_base::StreamInterface* stream) {
    talk_base::Thread::Current()->Dispose(stream);
  }
  int requests = 0;
  bool served = false;

 private:
  testing_support::Side* side_;
  RogueItem item_;
  cricket::FileShareSessionClient client_;
  cricket::Session* session_ = nullptr;
  talk_base::HttpServer server_;
};

class HostileShareTest : public ShareLinkTest {
 protected:
  HostileShareTest() { a_.reset(); }  // Alice is played by hand

  // Offers |item| and lets Bob accept into scratch/in/dest; returns Bob's
  // last code (0 when no offer came).
  int Receive(const RogueItem& item, RogueOfferer** out = nullptr) {
    auto rogue = std::make_unique<RogueOfferer>(&alice_, item);
    if (out) *out = rogue.get();
    Pump([&] { return !rb_->offers.empty() || exchange_.alive.load() > 0 || b_->session_count() > 0; },
         30000);
    Pump([&] { return !rb_->offers.empty() || (b_->session_count() == 0 && !rb_->codes.empty()); },
         30000);
    if (rb_->offers.empty()) return 0;
    const int bob = rb_->offers.back().id;
    b_->AcceptSession(bob, scratch_ / "in/dest");
    if (item.close_delimited) {
      // The body is all there; then the connection drops (the channel goes,
      // which the stream reports as a plain close).
      const int percent = item.size == 0 || item.size == cricket::FileShareManifest::SIZE_UNKNOWN
                              ? 0
                              : static_cast<int>(item.body.size() * 100 / item.size);
      EXPECT_TRUE(Pump([&] { return rb_->last_percent[bob] >= percent && rogue->served; }));
      cricket::FileShareSession* share = b_->GetSession(bob);
      cricket::Session* session = share ? share->session() : nullptr;
      if (cricket::TransportChannel* channel = session ? session->GetChannel("private-1") : nullptr) {
        session->DestroyChannel(channel);
      }
    }
    EXPECT_TRUE(Pump([&] { return rb_->Finished(bob); }));
    EXPECT_TRUE(Pump([&] { return b_->session_count() == 0; }));
    return rb_->LastCode(bob);
  }
};

TEST_F(HostileShareTest, AnOfferNamingAPathIsRefusedAndNothingIsWritten) {
  EXPECT_EQ(0, Receive(Folder("../outside", EndOfArchive(TarEntry("../outside/", '5')))));
  EXPECT_TRUE(rb_->offers.empty());
  EXPECT_TRUE(Pump([&] { return b_->session_count() == 0; }));
  EXPECT_TRUE(SnapshotTree(scratch_.path()).empty());
}

TEST_F(HostileShareTest, GnuPaddingAfterTheEndBlocksEndsTheTransferCleanly) {
  std::string archive = TarEntry("Photos/", '5') + TarEntry("Photos/a.txt", '0', "hello");
  EXPECT_EQ(kShareCompleted, Receive(Folder("Photos", EndOfArchive(archive))));
  EXPECT_EQ((testing_support::FileTree{{"in", "d"},
                                       {"in/dest", "d"},
                                       {"in/dest/Photos", "d"},
                                       {"in/dest/Photos/a.txt", "f:hello"}}),
            SnapshotTree(scratch_.path()));
}

TEST_F(HostileShareTest, AnArchiveReachingOutsideLeavesNothingOutsideStaging) {
  const std::string absolute = scratch_ / "absolute.txt";
  std::string archive = TarEntry("Photos/", '5') +
                        TarEntry("Photos/../../escape.txt", '0', "up") +
                        TarEntry(absolute.substr(0, 99), '0', "abs") +
                        TarEntry("Photos/link", '2', "", "../..") +
                        TarEntry("Photos/link/through.txt", '0', "link") +
                        TarEntry("Photos/hard", '1', "", "../../../etc/passwd") +
                        TarEntry("Other/outside.txt", '0', "other") +
                        TarEntry("Photos/ok.txt", '0', "ok");
  const int code = Receive(Folder("Photos", EndOfArchive(archive)));
  EXPECT_TRUE(code == kShareCompleted || code == kShareFailed) << code;
  testing_support::FileTree tree = SnapshotTree(scratch_.path());
  for (const auto& [path, kind] : tree) {
    EXPECT_TRUE(path == "in" || path == "in/dest" || path.rfind("in/dest/Photos", 0) == 0)
        << path << " " << kind;
    EXPECT_NE('l', kind[0]) << path;
  }
  EXPECT_FALSE(fs::exists(absolute));
}

TEST_F(HostileShareTest, BytesAfterTheEndFailTheItemAndNothingIsMoved) {
  std::string archive = EndOfArchive(TarEntry("Photos/", '5') + TarEntry("Photos/a.txt", '0', "a"));
  archive += "trailing garbage";
  EXPECT_EQ(kShareFailed, Receive(Folder("Photos", archive)));
  EXPECT_EQ((testing_support::FileTree{{"in", "d"}, {"in/dest", "d"}}), SnapshotTree(scratch_.path()));
}

// Each shape of short content fails the item, says why, and leaves nothing
// of it: no file, no staging folder.
TEST_F(HostileShareTest, ShortContentIsNeverTakenForTheWholeItem) {
  const std::string data(3000, 'x');
  // A file whose data holds a run of zeros longer than the end blocks.
  const std::string zeros = std::string(600, 'z') + std::string(2048, '\0') + std::string(400, 'z');
  const std::string zero_entry = TarEntry("Photos/", '5') + TarEntry("Photos/z.bin", '0', zeros);
  // A header that lists 2048 bytes over 100 bytes of data.
  std::string short_entry = TarEntry("Photos/s.bin", '0', std::string(100, 's'));
  std::snprintf(short_entry.data() + 124, 12, "%011o", 2048u);
  std::memset(short_entry.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(short_entry[i]);
  std::snprintf(short_entry.data() + 148, 8, "%06o", sum);
  struct Case {
    const char* name;
    RogueItem item;
  } cases[] = {
      {"a body shorter than the offered size",
       {"a.bin", data.substr(0, 1800), false, data.size()}},
      {"a close-delimited body cut short",
       {"a.bin", data.substr(0, 1800), false, data.size(), true}},
      {"an archive cut after a run of zeros inside a file",
       Folder("Photos", zero_entry.substr(0, 512 + 512 + 2048))},
      {"an entry shorter than its header's size, then end blocks",
       Folder("Photos", TarEntry("Photos/", '5') + short_entry + std::string(1024, '\0'))},
      {"a body longer than the offered size", {"a.bin", data + "more", false, data.size()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rb_->offers.clear();
    EXPECT_EQ(kShareFailed, Receive(c.item));
    ASSERT_FALSE(rb_->offers.empty());
    EXPECT_EQ(cricket::FileShareEnd::kIncomplete, rb_->ends[rb_->offers.back().id]);
    EXPECT_EQ((testing_support::FileTree{{"in", "d"}, {"in/dest", "d"}}),
              SnapshotTree(scratch_.path()));
  }
  // The same shapes whole are taken.
  rb_->offers.clear();
  EXPECT_EQ(kShareCompleted, Receive({"a.bin", data, false, data.size(), true}));
  EXPECT_EQ(data, testing_support::ReadWholeFile(scratch_ / "in/dest/a.bin"));
  EXPECT_EQ(kShareCompleted, Receive(Folder("Photos", EndOfArchive(zero_entry))));
  EXPECT_EQ(zeros, testing_support::ReadWholeFile(scratch_ / "in/dest/Photos/z.bin"));
}

// An offer of more items than a receiver takes is refused unseen.
TEST_F(HostileShareTest, AnOfferOfTooManyItemsIsRefusedUnseen) {
  RogueItem item{"f", "", false, 1};
  item.extra_items = cricket::FileShareLimits::kMaxOfferItems;
  EXPECT_EQ(0, Receive(item));
  EXPECT_TRUE(rb_->offers.empty());
  EXPECT_TRUE(Pump([&] { return b_->session_count() == 0; }));
}

}  // namespace
}  // namespace share_test
