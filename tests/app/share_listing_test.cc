// Folder listings a stranger can ask for: only a buddy on the asking
// account's roster gets one, only inside its own folder (or the global one
// while sharing is on), never through ".", ".." or an empty component, and
// nothing at all while file transfer is off.
#include "app/share_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/support/scratch_folder.h"

namespace {

TEST(ShareListingTest, OnlyRosterBuddiesListInsideTheirOwnFolder) {
  testing_support::ScratchFolder folder;
  const std::string own = folder / "bob";
  const std::string global = folder / "all";
  for (const std::string& dir : {own, global, own + "/sub"}) mkdir(dir.c_str(), 0700);
  std::ofstream(own + "/a.txt") << "a";
  std::ofstream(global + "/g.txt") << "g";

  ShareListing listing;
  ShareListing::Picture picture;
  picture.roster[1]["bob@localhost"] = QString::fromStdString(own);
  picture.roster[1]["carol@localhost"] = QString();
  picture.global_folder = QString::fromStdString(global);
  listing.Replace(picture);

  struct Case {
    int32_t account;
    const char* requester;
    std::string path;
    size_t want;
  };
  const Case cases[] = {
      {1, "bob@localhost/x", own, 2},         // sub/ and a.txt
      {1, "carol@localhost/x", global, 1},    // the global folder
      {1, "carol@localhost/x", own, 0},       // not hers
      {2, "bob@localhost/x", own, 0},         // another account's roster
      {1, "mallory@localhost/x", global, 0},  // on no roster
      {1, "bob@localhost/x", own + "/sub/..", 0},
      {1, "bob@localhost/x", own + "/./sub", 0},
      {1, "bob@localhost/x", "", 0},
      {1, "bob@localhost/x", own + "//sub", 0},
      {1, "bob@localhost/x", "sub", 0},  // relative
  };
  for (const Case& c : cases) {
    std::list<platform::FileFindData> entries;
    listing.List(c.account, buzz::Jid(c.requester), c.path, /*sharing_on=*/true, &entries);
    EXPECT_EQ(entries.size(), c.want) << c.requester << " " << c.path;
  }
  // The common folder closes with sharing; a buddy's own folder does not.
  std::list<platform::FileFindData> closed;
  listing.List(1, buzz::Jid("carol@localhost/x"), global, /*sharing_on=*/false, &closed);
  EXPECT_TRUE(closed.empty());
  listing.List(1, buzz::Jid("bob@localhost/x"), own, /*sharing_on=*/false, &closed);
  EXPECT_EQ(closed.size(), 2u);

  picture.disabled = true;
  listing.Replace(picture);
  std::list<platform::FileFindData> entries;
  listing.List(1, buzz::Jid("bob@localhost/x"), own, /*sharing_on=*/true, &entries);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
