// The file-share bot's folder work on real folders: what lies inside the
// shared folder (escape attempts included), listings, and the pages sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/shared_folder.h"
#include "platform/tick.h"
#include "app/text_conversion.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/file_tree.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/temp_config_home.h"

namespace {

using testing_support::FakeBuddyAccount;
using testing_support::FakeBuddyHub;
using testing_support::ScratchFolder;
using testing_support::TempConfigHome;
using testing_support::WriteWholeFile;

QString Q(const std::string& text) { return Utf8ToCString(text); }

void MakeFolder(const std::string& path) { std::filesystem::create_directories(path); }

void MakeLink(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// base/share        the shared folder: sub/deep, a file, hidden entries
// base/share2       a sibling whose name starts like the shared folder's
// base/outside      private files
class BotFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    base_ = scratch_.path();
    share_ = base_ + "share/";
    MakeFolder(share_ + "sub/deep");
    MakeFolder(share_ + "Albums");
    MakeFolder(share_ + ".hidden_folder");
    MakeFolder(base_ + "share2");
    MakeFolder(base_ + "outside");
    WriteWholeFile(share_ + "notes.txt", "12345");
    WriteWholeFile(share_ + "Photo.JPG", "jpeg");
    WriteWholeFile(share_ + ".secret", "x");
    WriteWholeFile(base_ + "share2/other.txt", "o");
    WriteWholeFile(base_ + "outside/private.txt", "p");
    MakeLink(base_ + "outside", share_ + "link_out");
    MakeLink(share_ + "sub", share_ + "link_in");
    MakeLink(base_ + "outside/private.txt", share_ + "private_link.txt");
    MakeLink(share_, base_ + "share_alias");
  }

  std::unique_ptr<CBuddy> Buddy() {
    auto buddy = std::make_unique<CBuddy>(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
    buddy->SetSharedFolder(Q(share_));
    return buddy;
  }

  TempConfigHome home_;
  ScratchFolder scratch_;
  std::string base_;
  std::string share_;
  FakeBuddyHub hub_;
  FakeBuddyAccount account_{"alice@example.org"};
};

TEST_F(BotFolderTest, WhatLiesInsideTheSharedFolder) {
  struct Case {
    std::string folder;
    std::string root;
    bool inside;
  } cases[] = {
      {share_, share_, true},
      {share_ + "sub/deep/", share_, true},
      {share_ + "sub//deep", share_, true},
      {share_ + "sub/../sub/deep", share_, true},
      {share_ + "link_in", share_, true},  // a link that stays inside
      {base_ + "share_alias/sub", share_, true},
      {share_ + "sub", base_ + "share_alias", true},
      // Backslashes delimit folders as well.
      {base_ + "share\\sub\\deep\\", share_, true},
      // Escapes.
      {share_ + "..", share_, false},
      {share_ + "../outside", share_, false},
      {share_ + "sub/../../outside/", share_, false},
      {share_ + "sub\\..\\..\\outside\\", share_, false},
      {share_ + "link_out", share_, false},
      {share_ + "link_out/", share_, false},
      {base_ + "share2", share_, false},
      {base_ + "share2/", base_ + "share", false},
      {base_, share_, false},
      {"/", share_, false},
      // What does not exist lies nowhere; neither does an empty path.
      {share_ + "missing", share_, false},
      {share_ + "sub", base_ + "missing", false},
      {"", share_, false},
      {share_, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " in " + c.root);
    EXPECT_EQ(FolderLiesUnder(Q(c.folder), Q(c.root)), c.inside);
  }
}

TEST_F(BotFolderTest, TheBotFolderFallsBackToTheRootWhenItLeavesTheTree) {
  std::unique_ptr<CBuddy> buddy = Buddy();
  EXPECT_EQ(buddy->GetBotCurrentFolder(), Q(share_));
  EXPECT_TRUE(buddy->IsBotAtRoot());

  buddy->SetBotFolder(Q(share_ + "sub\\"));
  EXPECT_EQ(buddy->GetBotCurrentFolder(), Q(share_ + "sub\\"));
  EXPECT_FALSE(buddy->IsBotAtRoot());
  buddy->SetBotFolder(Q(share_ + "sub/.."));
  EXPECT_TRUE(buddy->IsBotAtRoot());

  for (const std::string& escape :
       {share_ + "..\\", share_ + "sub\\..\\..\\outside\\", share_ + "link_out\\",
        base_ + "share2\\", std::string("/etc/")}) {
    SCOPED_TRACE(escape);
    buddy->SetBotFolder(Q(escape));
    EXPECT_EQ(buddy->GetBotCurrentFolder(), Q(share_));
  }

  // Without a folder of its own the buddy browses the hub's.
  CBuddy global(&hub_, buzz::Jid("carol@example.org"), "Carol", &account_);
  hub_.global_share = Q(base_ + "share2/");
  global.SetBotFolder(Q(share_));
  EXPECT_EQ(global.GetBotCurrentFolder(), Q(base_ + "share2/"));
}

std::vector<std::string> Names(const CBuddy::BotEntries& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

TEST_F(BotFolderTest, ListingsPutFoldersFirstAndLeaveHiddenEntriesAndLinksOut) {
  std::unique_ptr<CBuddy> buddy = Buddy();
  ASSERT_EQ(buddy->ListBotFolder(Q(share_), QString()), 4);
  const CBuddy::BotEntries& entries = buddy->GetBotEntries();
  std::set<std::string> folders(
      {entries[0].name, entries[1].name});  // the file system's order within each group
  EXPECT_EQ(folders, (std::set<std::string>{"Albums", "sub"}));
  EXPECT_TRUE(entries[0].IsDirectory() && entries[1].IsDirectory());
  EXPECT_EQ(std::set<std::string>({entries[2].name, entries[3].name}),
            (std::set<std::string>{"Photo.JPG", "notes.txt"}));
  EXPECT_FALSE(entries[2].IsDirectory() || entries[3].IsDirectory());
  for (const auto& entry : entries) {
    if (entry.name == "notes.txt") {
      EXPECT_EQ(entry.size, 5u);
    }
  }

  const std::vector<std::string> everything = Names(entries);
  struct Case {
    const char* search;
    std::vector<std::string> names;
  } cases[] = {
      {"photo", {"Photo.JPG"}},  // letters match regardless of case
      {"TXT", {"notes.txt"}},
      {"nothing", {}},
      {"*", everything},
      // The search is the middle of "*search*": "*" and "?" are wildcards
      // within the names of this folder.
      {"P?OTO", {"Photo.JPG"}},
      {"*.txt", {"notes.txt"}},
      {"s?b", {"sub"}},
      {"o*s", {"notes.txt"}},
      {"?????????????", {}},
      {"/", {}},
      // A search holding ".." is left out of the pattern; it never reaches a path.
      {"..", everything},
      {"../outside", everything},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    buddy->ListBotFolder(Q(share_), Q(c.search));
    EXPECT_EQ(Names(buddy->GetBotEntries()), c.names);
  }
}

TEST_F(BotFolderTest, FoldersOutsideTheTreeListNothing) {
  std::unique_ptr<CBuddy> buddy = Buddy();
  for (const std::string& escape :
       {share_ + "link_out", share_ + "../outside", share_ + "sub/../../outside", base_ + "share2",
        base_ + "outside", base_ + "share\\..\\outside"}) {
    SCOPED_TRACE(escape);
    EXPECT_EQ(buddy->ListBotFolder(Q(escape), QString()), 0);
    EXPECT_TRUE(buddy->GetBotEntries().empty());
  }
  EXPECT_EQ(buddy->ListBotFolder(Q(share_ + "link_in"), QString()), 1) << "sub holds deep";
}

// A folder of 8 sub-folders and 5 files, browsed one level below the root.
class BotPageTest : public BotFolderTest {
 protected:
  void SetUp() override {
    BotFolderTest::SetUp();
    big_ = share_ + "big/";
    for (int i = 0; i < 8; ++i) MakeFolder(big_ + "folder" + std::to_string(i));
    for (int i = 0; i < 5; ++i) WriteWholeFile(big_ + "file" + std::to_string(i), "f");
    MakeFolder(share_ + "empty");
    buddy_ = Buddy();
    buddy_->SetBotFolder(Q(big_));
  }

  std::string Send(const QString& prefix, int32_t direction) {
    buddy_->SendBotPage(prefix, direction);
    EXPECT_FALSE(account_.bot_messages.empty());
    return account_.bot_messages.empty() ? std::string() : account_.bot_messages.back().second;
  }

  std::string big_;
  std::unique_ptr<CBuddy> buddy_;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(BotPageTest, PagesOfSixWithHeadingsAndHints) {
  ASSERT_EQ(buddy_->ListBotFolder(buddy_->GetBotCurrentFolder(), QString()), 13);

  std::string first = Send(QString(), CBuddy::kBotPageSame);
  EXPECT_TRUE(first.starts_with("My shared folders are:\r\n  1. folder")) << first;
  EXPECT_TRUE(Has(first, "  6. folder"));
  EXPECT_FALSE(Has(first, "  7. "));
  EXPECT_FALSE(Has(first, "My shared files are:"));
  EXPECT_TRUE(EndsWith(first,
                       "Enter the file/folder number or name\r\n"
                       "or M(More), UP(Previous Menu) or FF(Get Full Folder)"))
      << first;

  std::string second = Send(QString(), CBuddy::kBotPageNext);
  EXPECT_TRUE(second.starts_with("My shared folders are:\r\n  7. folder")) << second;
  EXPECT_TRUE(Has(second, "  8. folder"));
  EXPECT_TRUE(Has(second, "\r\nMy shared files are:\r\n  9. file"));
  EXPECT_TRUE(Has(second, "  12. file"));
  EXPECT_TRUE(EndsWith(second, "P(Previous), M(More), UP(Previous Menu) or FF(Get Full Folder)"));

  std::string third = Send(QString(), CBuddy::kBotPageNext);
  EXPECT_TRUE(third.starts_with("My shared files are:\r\n  13. file")) << third;
  EXPECT_TRUE(EndsWith(third, "or P(Previous), UP(Previous Menu) or FF(Get Full Folder)"));
  EXPECT_EQ(Send(QString(), CBuddy::kBotPageNext), third) << "no page past the last";
  EXPECT_EQ(buddy_->GetBotPage(), 12);

  EXPECT_EQ(Send(QString(), CBuddy::kBotPagePrevious), second);
  Send(QString(), CBuddy::kBotPagePrevious);
  EXPECT_EQ(Send(QString(), CBuddy::kBotPagePrevious), first) << "never before the first page";

  // Pages go to the buddy's first presence, else its roster JID.
  EXPECT_EQ(account_.bot_messages.back().first, buzz::Jid("bob@example.org"));
  buzz::Status presence;
  presence.jid = buzz::Jid("bob@example.org/phone");
  presence.available = true;
  buddy_->UpdatePresence(presence);
  Send(QString(), CBuddy::kBotPageSame);
  EXPECT_EQ(account_.bot_messages.back().first, buzz::Jid("bob@example.org/phone"));
}

TEST_F(BotPageTest, EmptyFoldersSearchesAndPagesPastTheEnd) {
  // An empty folder below the root, named by the subject.
  buddy_->SetBotFolder(Q(share_ + "empty/"));
  buddy_->ListBotFolder(buddy_->GetBotCurrentFolder(), QString());
  EXPECT_EQ(Send(QStringLiteral("empty"), CBuddy::kBotPageSame),
            "empty is an empty folder\nUP(Previous Menu)");

  // At the root, without a subject.
  buddy_->ResetBotSession();
  buddy_->SetBotSearch(QStringLiteral("zzz"));
  buddy_->ListBotFolder(buddy_->GetBotCurrentFolder(), buddy_->GetBotSearch());
  EXPECT_EQ(Send(QString(), CBuddy::kBotPageSame),
            "No results found for this search\n"
            "\nCurrently finding *zzz*. To see all files C (Cancel)");

  buddy_->SetBotSearch(QString());
  buddy_->SetBotFolder(Q(big_));
  buddy_->ListBotFolder(buddy_->GetBotCurrentFolder(), QString());
  buddy_->SetBotPage(18);
  EXPECT_EQ(Send(QString(), CBuddy::kBotPageSame), "No more File/Folder's");
}

// An offer of the bot, once it ends, takes the buddy's browsing on; the
// user's own offer to the same buddy, with its item, sends him nothing.
TEST_F(BotPageTest, AFinishedOfferOfTheBotContinuesTheBuddysBrowsing) {
  const cricket::FileShareManifest::ItemList one{{0, "file0", 1, 0, 0}};
  buddy_->AddFileTransferMessage(QStringLiteral("You are sharing a file"), 4, 0, 1, true, one,
                                 QString());
  buddy_->NoteBotOffer(5);
  buddy_->NoteBotOffer(6);
  buddy_->UpdateTransferState(QString(), 4, 7, 100);
  EXPECT_TRUE(account_.bot_messages.empty()) << "the user's own offer sent a bot page";

  buddy_->SetBotSearch(QStringLiteral("file"));
  buddy_->UpdateTransferState(QString(), 5, 4, 50);
  EXPECT_TRUE(account_.bot_messages.empty()) << "progress sends nothing";
  buddy_->UpdateTransferState(QString(), 5, 7, 100);
  ASSERT_EQ(account_.bot_messages.size(), 1u);
  EXPECT_TRUE(account_.bot_messages[0].second.starts_with(
      "Transfer complete\nMy shared folders are:\r\n  1. folder"))
      << account_.bot_messages[0].second;
  EXPECT_EQ(buddy_->GetBotSearch(), QString()) << "the search ends with the transfer";
  buddy_->UpdateTransferState(QString(), 5, 3, 0);
  EXPECT_EQ(account_.bot_messages.size(), 1u) << "an offer ends once";

  buddy_->UpdateTransferState(QString(), 6, 6, 0);
  ASSERT_EQ(account_.bot_messages.size(), 2u);
  EXPECT_TRUE(account_.bot_messages.back().second.starts_with("Transfer failed\n"));
  EXPECT_EQ(buddy_->GetHistory().size(), 1u) << "the bot's offers have no item";
}

// The bot driven by chat lines, as a buddy browses: numbers, the commands in
// either form and any case, searches, going up, and the offers it makes.
class BotCommandTest : public BotPageTest {
 protected:
  void SetUp() override {
    BotPageTest::SetUp();
    buddy_->SetBotFolder(QString());
    buzz::Status presence;
    presence.jid = buzz::Jid("bob@example.org/phone");
    presence.available = true;
    presence.share_capable = true;
    buddy_->UpdatePresence(presence);
  }

  void TearDown() override { platform::SetTickOffsetForTesting(0); }

  // The bot's reply to |line|, or "(none)".
  std::string Say(const std::string& line) {
    const size_t before = account_.bot_messages.size();
    buddy_->HandleBotCommand(Q(line));
    if (account_.bot_messages.size() == before) return "(none)";
    EXPECT_EQ(account_.bot_messages.size(), before + 1) << line;
    return account_.bot_messages.back().second;
  }

  // The one-based number of |name| in the current listing.
  std::string NumberOf(const std::string& name) {
    const CBuddy::BotEntries& entries = buddy_->GetBotEntries();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name == name) return std::to_string(i + 1);
    }
    ADD_FAILURE() << name << " is not listed";
    return "0";
  }
};

constexpr char kDeeperHint[] = "UP(Previous Menu) or FF(Get Full Folder)";
constexpr char kSearching[] = "\nCurrently finding *";

TEST_F(BotCommandTest, NumbersCommandsAndSearchesBrowseTheSharedFolder) {
  // The first line only shows the root's listing, whatever it says.
  std::string root = Say("hello there");
  EXPECT_TRUE(root.starts_with("My shared folders are:\r\n  1. ")) << root;
  EXPECT_FALSE(Has(root, kSearching));
  EXPECT_FALSE(Has(root, kDeeperHint)) << "nothing to go up to at the root";
  EXPECT_EQ(Say("FF"), "(none)") << "the shared folder is never offered whole";
  EXPECT_TRUE(account_.offers.empty());

  // A number opens a folder; what follows the number's word is ignored.
  std::string first = Say(NumberOf("big") + " please");
  EXPECT_TRUE(first.starts_with("My shared folders are:\r\n  1. folder")) << first;
  EXPECT_TRUE(EndsWith(first, std::string("or M(More), ") + kDeeperHint)) << first;
  std::string second = Say("m");
  EXPECT_TRUE(second.starts_with("My shared folders are:\r\n  7. folder")) << second;
  EXPECT_TRUE(Has(second, "My shared files are:\r\n  9. file"));
  EXPECT_TRUE(EndsWith(second, std::string("P(Previous), M(More), ") + kDeeperHint));
  std::string third = Say("MORE");
  EXPECT_TRUE(third.starts_with("My shared files are:\r\n  13. ")) << third;
  EXPECT_EQ(Say("More"), third) << "no page past the last";
  EXPECT_EQ(Say("p"), second);
  EXPECT_EQ(Say("Previous"), first);
  EXPECT_EQ(Say("P"), first) << "never before the first page";
  Say("M");
  EXPECT_EQ(Say("Show list"), first) << "L starts again at the first page";

  // 0 and numbers past the listing search, as does a line that starts with
  // a blank; a negative number is ignored.
  std::string zero = Say("0");
  EXPECT_TRUE(Has(zero, "  1. folder0\r\n")) << zero;
  EXPECT_TRUE(Has(zero, "  2. file0\r\n")) << zero;
  EXPECT_TRUE(EndsWith(zero, "\nCurrently finding *0*. To see all files C (Cancel)")) << zero;
  EXPECT_EQ(Say("99"),
            "No results found for this search\nUP(Previous Menu)"
            "\nCurrently finding *99*. To see all files C (Cancel)");
  EXPECT_TRUE(EndsWith(Say(" M"), "Currently finding *M*. To see all files C (Cancel)"));
  const size_t replies = account_.bot_messages.size();
  EXPECT_EQ(Say("-3"), "(none)");
  EXPECT_EQ(Say("-99999999999999999999"), "(none)");
  EXPECT_EQ(account_.bot_messages.size(), replies);
  // However many digits, a number past the listing is a search.
  EXPECT_TRUE(Has(Say("99999999999999999999999"), kSearching));
  // Cancel: all of the folder being browsed again.
  EXPECT_EQ(Say("c"), first);

  // A file is offered from the folder being browsed, to the buddy, with no
  // reply; "FF" offers that folder from its parent.
  EXPECT_EQ(Say(NumberOf("file2")), "(none)");
  ASSERT_EQ(account_.offers.size(), 1u);
  EXPECT_EQ(account_.offers[0].peer, buzz::Jid("bob@example.org/phone"));
  EXPECT_TRUE(FolderLiesUnder(Q(account_.offers[0].base_folder), Q(big_)) &&
              FolderLiesUnder(Q(big_), Q(account_.offers[0].base_folder)))
      << account_.offers[0].base_folder;
  EXPECT_EQ(account_.offers[0].files, std::list<std::string>{"file2"});
  EXPECT_TRUE(account_.offers[0].folders.empty());
  EXPECT_EQ(Say("Get Full Folder"), "(none)");
  ASSERT_EQ(account_.offers.size(), 2u);
  EXPECT_EQ(Q(account_.offers[1].base_folder), Q(share_)) << account_.offers[1].base_folder;
  EXPECT_TRUE(account_.offers[1].files.empty());
  EXPECT_EQ(account_.offers[1].folders, std::list<std::string>{"big"});

  // Up, and never above the root.
  EXPECT_EQ(Say("UP"), root);
  EXPECT_EQ(Say("Previous Menu"), root);
  EXPECT_EQ(Say("up"), root);

  // An empty sub-folder says so by name.
  EXPECT_EQ(Say(NumberOf("empty")), "empty is an empty folder\nUP(Previous Menu)");
  EXPECT_EQ(Say("R"), root);
  EXPECT_EQ(Say("Reset"), root);
}

TEST_F(BotCommandTest, FiveIdleMinutesForgetTheSearch) {
  Say("hello");
  EXPECT_TRUE(Has(Say("zzz"), "Currently finding *zzz*"));
  EXPECT_TRUE(Has(Say("L"), "Currently finding *zzz*")) << "the search holds while the buddy chats";
  platform::SetTickOffsetForTesting(CBuddy::kBotIdleMs + 1000);
  std::string after = Say("yyy");
  EXPECT_FALSE(Has(after, kSearching)) << after;
  EXPECT_TRUE(after.starts_with("My shared folders are:")) << after;
  EXPECT_TRUE(Has(Say("yyy"), "Currently finding *yyy*"));
}

TEST_F(BotCommandTest, ABrowsePathOutsideTheTreeNeverLeavesIt) {
  for (const std::string& escape : {base_ + "outside/", share_ + "link_out/", base_ + "share2/",
                                    share_ + "sub/../../outside/", std::string("/")}) {
    SCOPED_TRACE(escape);
    buddy_->SetBotFolder(Q(escape));
    // Listing, offering and going up all stay at the root.
    std::string page = Say("L");
    EXPECT_TRUE(Has(page, ". big\r\n")) << page;
    EXPECT_FALSE(Has(page, "private")) << page;
    EXPECT_EQ(Say("FF"), "(none)");
    buddy_->SetBotFolder(Q(escape));
    EXPECT_TRUE(Has(Say("UP"), ". big\r\n"));
  }
  EXPECT_TRUE(account_.offers.empty());
  // A shared folder stored without its trailing delimiter still leads into
  // its sub-folders, not beside them.
  buddy_->SetSharedFolder(Q(share_.substr(0, share_.size() - 1)));
  Say("L");
  EXPECT_TRUE(Has(Say(NumberOf("big")), "  1. folder"));
  Say("FF");
  ASSERT_EQ(account_.offers.size(), 1u);
  EXPECT_EQ(account_.offers[0].folders, std::list<std::string>{"big"});
}

}  // namespace
