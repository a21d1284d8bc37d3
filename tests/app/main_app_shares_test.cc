// Folder listings a buddy asks for: only buddies of the asking account's
// roster, never while file transfer is off, only inside the folder that
// buddy may browse (its own, else the common one while sharing is on); and
// the texts of a file-share offer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/file_offer_texts.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/notification_info.h"
#include "app/registry_settings.h"
#include "app/text_conversion.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/file_tree.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/temp_config_home.h"

namespace {

using testing_support::FakeWindowFactory;
using testing_support::ScratchFolder;
using testing_support::WriteWholeFile;

// Drives the hub's ListShare directly. The hub is built but never run, so the tests need no server
// and no sign-in, just two accounts with separate rosters and a folder tree on disk.
class SharesTest : public ::testing::Test {
 protected:
  // The tree is written first, then the hub, its accounts, the common folder and last the rosters.
  // The pointers to the accounts are taken after both have been appended.
  void SetUp() override {
    testing_support::EnsureQtApplication();
    ASSERT_TRUE(scratch_.ok());
    namespace fs = std::filesystem;
    // share/ holds a folder, a file, a hidden file and a link out of it (a
    // link is never listed); bob has a folder of his own.
    fs::create_directories(scratch_ / "share/photos");
    WriteWholeFile(scratch_ / "share/notes.txt", "n");
    WriteWholeFile(scratch_ / "share/.hidden", "h");
    WriteWholeFile(scratch_ / "share/photos/a.jpg", "a");
    fs::create_directories(scratch_ / "share2");
    WriteWholeFile(scratch_ / "share2/beside.txt", "b");
    fs::create_directories(scratch_ / "bob");
    WriteWholeFile(scratch_ / "bob/only-bob.txt", "o");
    // This folder lies beside share/, so a listing that followed the link share/out would give
    // away key.txt.
    WriteWholeFile(scratch_ / "secret/key.txt", "k");
    fs::create_directory_symlink(scratch_ / "secret", scratch_ / "share/out");

    CMainApp::Options options;
    options.windows = &windows_;
    hub_ = std::make_unique<CMainApp>(std::move(options));
    for (const char* user : {"alice", "dave"}) {
      auto settings = std::make_unique<buzz::XmppClientSettings>();
      settings->set_user(user);
      settings->set_host("localhost");
      hub_->AppendAccount(std::move(settings));
    }
    // Borrowed pointers: the hub owns the accounts, in the order they were appended, so index 0 is
    // alice and index 1 is dave.
    alice_ = hub_->GetAccounts()[0].get();
    dave_ = hub_->GetAccounts()[1].get();
    // The first argument is a switch for turning file transfer off: false permits it, and a later
    // test passes true to close all listings.
    hub_->SetGlobalFileSharePath(false, QString::fromStdString(scratch_ / "share"));
    hub_->SetFileShareOn(true);
    AddBuddy(alice_, "carol@localhost");
    CBuddy* bob = AddBuddy(alice_, "bob@localhost");
    // From here on bob browses this folder in place of the common one; carol and erin have none of
    // their own and fall back to share/.
    bob->SetSharedFolder(QString::fromStdString(scratch_ / "bob"));
    AddBuddy(dave_, "erin@localhost");
    // The room sits in the same collection as the buddies and belongs to alice, so a refusal for
    // it comes from its being a room, not from its being unknown.
    hub_->GetBuddyCollection()->AddBuddy(
        std::make_unique<CChatRoom>(hub_.get(), buzz::Jid("lobby@conference.localhost"), alice_));
    hub_->RefreshSharedFolders();
  }

  // The collection takes ownership; the returned pointer is borrowed and lets the caller set up
  // the buddy further.
  CBuddy* AddBuddy(CJabber* account, const std::string& jid) {
    return hub_->GetBuddyCollection()->AddBuddy(
        std::make_unique<CBuddy>(hub_.get(), buzz::Jid(jid), std::string(), account));
  }

  // The names listed for |requester| asking |account| for |path|.
  std::vector<std::string> List(CJabber* account, const std::string& requester,
                                const std::string& path) {
    std::list<platform::FileFindData> entries;
    // A stale entry that ListShare has to clear, even when it refuses. If it returned early
    // without clearing, "left over" would show up in the cases that expect an empty list.
    entries.push_back(platform::FileFindData{0, 0, "left over"});
    hub_->ListShare(account->GetAccountId(), buzz::Jid(requester), path, &entries);
    std::vector<std::string> names;
    // Folders get a trailing "/", so that a folder "photos" and a file of that name would compare
    // as different.
    for (const auto& entry : entries) names.push_back(entry.name + (entry.IsDirectory() ? "/" : ""));
    return names;
  }

  // Members are destroyed in reverse order, so hub_ goes before the windows it points to, the
  // scratch folder and the configuration home. Keep hub_ declared after them.
  testing_support::TempConfigHome home_;
  ScratchFolder scratch_;
  FakeWindowFactory windows_;
  std::unique_ptr<CMainApp> hub_;
  CJabber* alice_ = nullptr;
  CJabber* dave_ = nullptr;
};

// A refusal and an empty folder look alike here, as both give no names. The refused paths
// therefore lead to places that do hold something, and the cases that list share/ and share/photos
// show that these can be read.
TEST_F(SharesTest, OnlyTheAccountsRosterListsAndOnlyInsideItsFolder) {
  using Names = std::vector<std::string>;
  const std::string share = scratch_ / "share";
  struct Case {
    const char* what;
    CJabber* account;
    std::string requester;
    std::string path;
    Names want;
  };
  // The requesters here carry a resource such as "/phone" while the roster holds bare addresses,
  // so the match must ignore it. Paths are judged by their spelling as well as their target:
  // share/photos/.. is share/ itself, yet it is refused. share2 begins with the same characters as
  // share, so a plain prefix comparison would wrongly let it through.
  const std::vector<Case> cases = {
      {"roster buddy, the common folder", alice_, "carol@localhost/phone", share,
       {"photos/", "notes.txt"}},
      {"with a trailing delimiter", alice_, "carol@localhost/phone", share + "/", {"photos/", "notes.txt"}},
      {"a sub-folder", alice_, "carol@localhost/phone", share + "/photos", {"a.jpg"}},
      {"a buddy with a folder of its own", alice_, "bob@localhost/x", scratch_ / "bob", {"only-bob.txt"}},
      {"that buddy outside its own folder", alice_, "bob@localhost/x", share, {}},
      {"not on the roster", alice_, "mallory@localhost/x", share, {}},
      {"on another account's roster", alice_, "erin@localhost/x", share, {}},
      {"a room is no roster buddy", alice_, "lobby@conference.localhost/carol", share, {}},
      {"'..' climbing out", alice_, "carol@localhost/phone", share + "/../secret", {}},
      {"'..' that stays inside", alice_, "carol@localhost/phone", share + "/photos/..", {}},
      {"'.' component", alice_, "carol@localhost/phone", share + "/./photos", {}},
      {"an empty component", alice_, "carol@localhost/phone", share + "//photos", {}},
      {"backslashes delimit too", alice_, "carol@localhost/phone", share + "\\photos\\", {"a.jpg"}},
      {"'..' between backslashes", alice_, "carol@localhost/phone", share + "\\..\\secret", {}},
      {"a link out of the folder", alice_, "carol@localhost/phone", share + "/out", {}},
      {"a sibling with the folder's name as prefix", alice_, "carol@localhost/phone", scratch_ / "share2", {}},
      {"a relative path", alice_, "carol@localhost/phone", "share", {}},
      {"empty path", alice_, "carol@localhost/phone", "", {}},
      {"a file, not a folder", alice_, "carol@localhost/phone", share + "/notes.txt", {}},
      {"the other account's own buddy", dave_, "erin@localhost/x", share, {"photos/", "notes.txt"}},
  };
  for (const Case& c : cases) {
    Names got = List(c.account, c.requester, c.path);
    // The file system's order within each group is its own.
    std::sort(got.begin(), got.end());
    // The wanted names need sorting too: the table writes "photos/" before "notes.txt", while
    // sorting puts "notes.txt" first. The order of folders and files is thus not checked here but
    // in the next test.
    Names want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
  }
}

// The steps share one hub and build on each other: each switch is put back before the next one is
// tried, so that an empty listing has a single cause.
TEST_F(SharesTest, FoldersComeFirstAndNothingIsListedWhileFileTransferIsOff) {
  const std::string share = scratch_ / "share";
  // Folders before files, each group as the file system gives it.
  std::vector<std::string> listed = List(alice_, "carol@localhost", share);
  // Two entries mean that the hidden file and the link were left out. The check must stop the test
  // on failure, because the next lines index into the list.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], "photos/");
  EXPECT_EQ(listed[1], "notes.txt");

  // Turning file transfer off outranks both kinds of folder: carol loses the common one and bob
  // his own.
  hub_->SetGlobalFileSharePath(true, QString::fromStdString(share));
  EXPECT_TRUE(List(alice_, "carol@localhost", share).empty());
  EXPECT_TRUE(List(alice_, "bob@localhost", scratch_ / "bob").empty());
  hub_->SetGlobalFileSharePath(false, QString::fromStdString(share));
  // With sharing off the common folder is closed; a folder of one's own
  // stays open.
  hub_->SetFileShareOn(false);
  EXPECT_TRUE(List(alice_, "carol@localhost", share).empty());
  EXPECT_EQ(List(alice_, "bob@localhost", scratch_ / "bob"), std::vector<std::string>{"only-bob.txt"});
  // Sharing is on again before the common folder is emptied, so the refusal that follows comes
  // from the missing path and not from the switch.
  hub_->SetFileShareOn(true);
  hub_->SetGlobalFileSharePath(false, QString());
  // Without a common folder only a buddy's own folder is browsable.
  EXPECT_TRUE(List(alice_, "carol@localhost", share).empty());
  EXPECT_EQ(List(alice_, "bob@localhost", scratch_ / "bob"), std::vector<std::string>{"only-bob.txt"});

  // A folder of one's own given later counts at once.
  CBuddy* carol = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("carol@localhost"));
  // Carol had nothing to browse a moment ago. The new folder must work without another call of
  // RefreshSharedFolders, and it need not lie inside the common one.
  carol->SetSharedFolder(QString::fromStdString(scratch_ / "share2"));
  EXPECT_EQ(List(alice_, "carol@localhost", scratch_ / "share2"), std::vector<std::string>{"beside.txt"});

  // A removed buddy browses no more.
  hub_->CloseSession(hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost")));
  // The same request succeeded a few lines above, so the empty answer can only come from the
  // removal.
  EXPECT_TRUE(List(alice_, "bob@localhost", scratch_ / "bob").empty());
}

// Links are never sent: an offer made here that left some out says how
// many; one received never speaks of them.
TEST(FileOfferTextTest, AnOfferMadeHereSaysHowManyLinksStayBehind) {
  struct Case {
    // 0 is an offer made here, 1 one received; this decides who is named as the sharer and whether
    // left-out links are mentioned.
    int direction;
    int links;
    std::string sentence;
  } cases[] = {
      {0, 0, "You are sharing a folder (3 KB) with bob"},
      {0, 1, "You are sharing a folder (3 KB) with bob; 1 linked file is not sent"},
      {0, 4, "You are sharing a folder (3 KB) with bob; 4 linked files are not sent"},
      {1, 4, "bob is sharing a folder (3 KB) with you"},
  };
  for (const Case& c : cases) {
    auto sizes = std::make_unique<FileShareSizes>();
    sizes->folders = 1;
    sizes->size_text = "(3 KB)";
    sizes->links_left_out = c.links;
    // The item list is empty although the offer counts one folder: the sentence is built from the
    // counts in the sizes, not from the items.
    FileShareNotifyInfo offer(7, c.direction, buzz::Jid("bob@localhost/x"), false, {}, "/tmp",
                              std::move(sizes));
    QString sentence, prompt;
    BuildFileOfferTexts(offer, &sentence, &prompt);
    EXPECT_EQ(c.sentence, CStringToUtf8(sentence));
  }
}

TEST(FileOfferTextTest, PhrasesSentencesAndQuestions) {
  using Item = cricket::FileShareManifest::Item;
  struct Case {
    // The counts are set independently of the names below, so they need not agree: one case has
    // three pictures and files but two names.
    int files, images, folders;
    int direction;
    std::vector<std::string> names;
    std::string sentence, prompt;
  };
  // A lone item reads "a file" or "an image", but beside another kind it becomes a number, as in
  // "1 file and 1 folder". Images are named first, then files, then folders. The question adds the
  // names: one stands alone, two are joined as "a and f", and of three just the first and last
  // remain, "a... f". Without names the question is empty.
  const std::vector<Case> cases = {
      {1,
       0,
       0,
       1,
       {"a.txt"},
       "bob is sharing a file (3 KB) with you",
       "bob is sharing a file (a.txt - 3 KB) with you. Do you want to accept the file?"},
      {2,
       0,
       1,
       1,
       {"a", "b", "f/"},
       "bob is sharing 2 files and 1 folder (3 KB) with you",
       "bob is sharing 2 files and 1 folder (a... f - 3 KB) with you. Do you want to accept the "
       "files and folders?"},
      {1,
       0,
       1,
       1,
       {"a", "f/"},
       "bob is sharing 1 file and 1 folder (3 KB) with you",
       "bob is sharing 1 file and 1 folder (a and f - 3 KB) with you. Do you want to accept the "
       "files and folders?"},
      {1,
       2,
       3,
       1,
       {"a", "b", "c/"},
       "bob is sharing 2 images, 1 file and 3 folders (3 KB) with you",
       "bob is sharing 2 images, 1 file and 3 folders (a... c - 3 KB) with you. Do you want to "
       "accept the files and folders?"},
      {2,
       1,
       0,
       0,
       {"x", "y"},
       "You are sharing 1 image and 2 files (3 KB) with bob",
       "You are sharing 1 image and 2 files (x and y - 3 KB) with bob. Do you want to accept the "
       "files?"},
      {0, 1, 0, 1, {}, "bob is sharing an image (3 KB) with you", ""},
      {0,
       0,
       1,
       1,
       {"f/"},
       "bob is sharing a folder (3 KB) with you",
       "bob is sharing a folder (f - 3 KB) with you. Do you want to accept the folder?"},
      {0,
       0,
       2,
       1,
       {"f/", "g/"},
       "bob is sharing 2 folders (3 KB) with you",
       "bob is sharing 2 folders (f and g - 3 KB) with you. Do you want to accept the folders?"},
  };
  for (const Case& c : cases) {
    auto sizes = std::make_unique<FileShareSizes>();
    sizes->files = c.files;
    sizes->pictures = c.images;
    sizes->folders = c.folders;
    // The sentence shows this text as it is, while the question drops its brackets and puts the
    // names before it: "(a.txt - 3 KB)".
    sizes->size_text = "(3 KB)";
    cricket::FileShareManifest::ItemList items;
    // A name ending in "/" stands for a folder of the offer.
    for (const std::string& name : c.names) {
      if (name.ends_with('/')) {
        // The slash is just this table's mark and is cut off, so "f/" becomes a folder item named
        // "f", as the expected question shows it.
        items.push_back(Item{cricket::FileShareManifest::T_FOLDER, name.substr(0, name.size() - 1),
                             cricket::FileShareManifest::SIZE_UNKNOWN, 0, 0});
      } else {
        // The size of 10 appears in neither text; the size shown comes from size_text.
        items.push_back(Item{cricket::FileShareManifest::T_FILE, name, 10, 0, 0});
      }
    }
    // The flag before the list is true for exactly one item: {"a.txt"} sets it, while an empty
    // list or two names leave it false.
    FileShareNotifyInfo offer(7, c.direction, buzz::Jid("bob@localhost/x"), items.size() == 1, items,
                              "/tmp", std::move(sizes));
    QString sentence, prompt;
    BuildFileOfferTexts(offer, &sentence, &prompt);
    EXPECT_EQ(CStringToUtf8(sentence), c.sentence);
    EXPECT_EQ(CStringToUtf8(prompt), c.prompt);
  }
}

}  // namespace
