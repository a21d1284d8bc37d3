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

#include "tests/fileshare/rogue_offerer.h"
#include "tests/fileshare/share_link.h"
#include "tests/support/file_tree.h"

namespace share_test {
namespace {

namespace fs = std::filesystem;
using testing_support::SnapshotTree;

class HostileShareTest : public ShareLinkTest {
 protected:
  HostileShareTest() { a_.reset(); }  // Alice is played by hand

  // Offers |item| and lets Bob accept into scratch/in/dest; returns Bob's
  // last code (kNoShareCode when no offer came).
  FileShareCode Receive(const RogueItem& item, RogueOfferer** out = nullptr) {
    auto rogue = std::make_unique<RogueOfferer>(alice_.manager.get(), kAlice, kBob, item);
    if (out) *out = rogue.get();
    Pump([&] { return !rb_->offers.empty() || exchange_.alive.load() > 0 || b_->session_count() > 0; },
         30000);
    Pump([&] { return !rb_->offers.empty() || (b_->session_count() == 0 && !rb_->codes.empty()); },
         30000);
    if (rb_->offers.empty()) return kNoShareCode;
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
  EXPECT_EQ(kNoShareCode,
            Receive(Folder("../outside", EndOfArchive(TarEntry("../outside/", '5')))));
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
  const FileShareCode code = Receive(Folder("Photos", EndOfArchive(archive)));
  EXPECT_TRUE(code == kShareCompleted || code == kShareFailed) << testing::PrintToString(code);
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
  struct Case {
    const char* name;
    RogueItem item;
  };
  std::vector<Case> cases;
  for (const ShortShape& shape : ShortShapes(data.size()))
    cases.push_back({shape.name, shape.item});
  cases.push_back(
      {"a body longer than the offered size", {"a.bin", data + "more", false, data.size()}});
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
  for (const ShortShape& shape : ShortShapes(data.size())) {
    SCOPED_TRACE(std::string(shape.name) + ", whole");
    rb_->offers.clear();
    EXPECT_EQ(kShareCompleted, Receive(shape.whole));
    EXPECT_EQ(shape.stored_data,
              testing_support::ReadWholeFile(scratch_ / ("in/dest/" + shape.stored)));
    fs::remove_all(scratch_ / ("in/dest/" + shape.stored.substr(0, shape.stored.find('/'))));
  }
}

// An offer of more items than a receiver takes is refused unseen.
TEST_F(HostileShareTest, AnOfferOfTooManyItemsIsRefusedUnseen) {
  RogueItem item{"f", "", false, 1};
  item.extra_items = cricket::FileShareLimits::kMaxOfferItems;
  EXPECT_EQ(kNoShareCode, Receive(item));
  EXPECT_TRUE(rb_->offers.empty());
  EXPECT_TRUE(Pump([&] { return b_->session_count() == 0; }));
}

}  // namespace
}  // namespace share_test
