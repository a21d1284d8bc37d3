// A peer that does not play by the rules: an offer naming paths instead of
// names is refused unseen, and a folder archive that reaches outside its
// folder, through a link or past its end leaves nothing outside the
// receiver's staging folder. GNU tar's zero padding after the end blocks is
// no such case.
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

// Alice's side played by hand: an offer of one folder written as given,
// served with whatever archive the test chose.
class RogueOfferer : public sigslot::has_slots {
 public:
  RogueOfferer(testing_support::Side* side, const std::string& item, const std::string& archive)
      : side_(side), archive_(archive), client_(side->manager.get(), buzz::Jid(kAlice), "rogue") {
    side->manager->AddClient(cricket::NS_FILE_SHARE, &client_);
    session_ = side->manager->CreateSession(kAlice, cricket::NS_FILE_SHARE);
    session_->SignalInfoMessage.connect(this, &RogueOfferer::OnInfo);
    side->manager->SignalSessionDestroy.connect(this, &RogueOfferer::OnDestroyed);
    server_.SignalHttpRequest.connect(this, &RogueOfferer::OnRequest);
    server_.SignalConnectionClosed.connect(this, &RogueOfferer::OnClosed);
    auto* description = new cricket::FileShareDescription;
    description->supports_http = true;
    description->source_path = "/s/";
    description->manifest.AddFolder(item, cricket::FileShareManifest::SIZE_UNKNOWN);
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
    body->Write(archive_.data(), archive_.size(), nullptr, nullptr);
    body->Rewind();
    transaction->response.SetSuccess("application/x-tar", std::move(body));
    server->Respond(transaction);
  }
  void OnClosed(talk_base::HttpServer*, int, talk_base::StreamInterface* stream) {
    talk_base::Thread::Current()->Dispose(stream);
  }
  int requests = 0;

 private:
  testing_support::Side* side_;
  std::string archive_;
  cricket::FileShareSessionClient client_;
  cricket::Session* session_ = nullptr;
  talk_base::HttpServer server_;
};

class HostileShareTest : public ShareLinkTest {
 protected:
  HostileShareTest() { a_.reset(); }  // Alice is played by hand

  // Offers |archive| as the folder |item| and lets Bob accept into
  // scratch/in/dest; returns Bob's last code (0 when no offer came).
  int Receive(const std::string& item, const std::string& archive, RogueOfferer** out = nullptr) {
    auto rogue = std::make_unique<RogueOfferer>(&alice_, item, archive);
    if (out) *out = rogue.get();
    Pump([&] { return !rb_->offers.empty() || exchange_.alive.load() > 0 || b_->session_count() > 0; },
         30000);
    Pump([&] { return !rb_->offers.empty() || (b_->session_count() == 0 && !rb_->codes.empty()); },
         30000);
    if (rb_->offers.empty()) return 0;
    const int bob = rb_->offers.back().id;
    b_->AcceptSession(bob, scratch_ / "in/dest");
    EXPECT_TRUE(Pump([&] { return rb_->Finished(bob); }));
    EXPECT_TRUE(Pump([&] { return b_->session_count() == 0; }));
    return rb_->LastCode(bob);
  }
};

TEST_F(HostileShareTest, AnOfferNamingAPathIsRefusedAndNothingIsWritten) {
  EXPECT_EQ(0, Receive("../outside", EndOfArchive(TarEntry("../outside/", '5'))));
  EXPECT_TRUE(rb_->offers.empty());
  EXPECT_TRUE(Pump([&] { return b_->session_count() == 0; }));
  EXPECT_TRUE(SnapshotTree(scratch_.path()).empty());
}

TEST_F(HostileShareTest, GnuPaddingAfterTheEndBlocksEndsTheTransferCleanly) {
  std::string archive = TarEntry("Photos/", '5') + TarEntry("Photos/a.txt", '0', "hello");
  EXPECT_EQ(kShareCompleted, Receive("Photos", EndOfArchive(archive)));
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
  const int code = Receive("Photos", EndOfArchive(archive));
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
  EXPECT_EQ(kShareFailed, Receive("Photos", archive));
  EXPECT_EQ((testing_support::FileTree{{"in", "d"}, {"in/dest", "d"}}), SnapshotTree(scratch_.path()));
}

}  // namespace
}  // namespace share_test
