// Settings that cannot be kept, through the hub's real start over a real
// settings folder: a read-only file or folder, a full disk, and a password
// key that is missing or damaged. Each case checks what the user is told
// (once per cause), that the program still runs, and what is on disk
// afterwards: nothing the user set is lost once the file can be written.
//
// Each case runs in a new process: as root, the case gives up the right to
// write what its mode forbids; the full disk is a small tmpfs mounted in a
// mount namespace of the case's own.
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/auto_start_scheduler.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/registry_settings.h"
#include "platform/data_protection.h"
#include "platform/registry.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/file_mode_rights.h"
#include "tests/support/fresh_process.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_config_home.h"

namespace {

using testing_support::FakeWindowFactory;
using testing_support::GiveUpWritingPastFileModes;
using testing_support::ReadFileBytes;
using testing_support::TempConfigHome;

void StoreAlice() {
  std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
  auto settings = std::make_unique<buzz::XmppClientSettings>();
  settings->set_user("alice");
  settings->set_host("localhost");
  settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("old-secret")));
  // Nobody listens there: a sign-in only fails, quietly retried.
  settings->set_server(talk_base::SocketAddress("127.0.0.1", 1, false));
  accounts.push_back(std::move(settings));
  CRegistrySettings registry;
  ASSERT_TRUE(registry.SaveAccounts(accounts).ok());
  ASSERT_TRUE(registry.Flush().ok());
}

// Lets go of the settings file, as at the end of a run.
void ReleaseSettings(TempConfigHome* home) {
  home->Switch("elsewhere");
  platform::RegKey touch;
  ASSERT_EQ(touch.Create(platform::RegRoot::kCurrentUser, "x"), platform::RegResult::kOk);
  touch.Close();
  home->Switch();
}

// Alice stored and the file let go: the settings a start finds. Returns
// the file's path.
std::string StartWithAlice(TempConfigHome* home) {
  StoreAlice();
  ReleaseSettings(home);
  return home->path() + "/" + platform::kRegistryFileName;
}

// What the settings hold now, read as the next start reads them.
struct Stored {
  std::string user;
  std::string password;
  QString nickname;
};
Stored ReadStored() {
  CRegistrySettings registry;
  std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
  registry.LoadAccounts(&accounts);
  Stored stored;
  if (!accounts.empty()) {
    stored.user = accounts[0]->user();
    stored.password = accounts[0]->pass().CopyToString();
  }
  registry.GetNickname(&stored.nickname);
  return stored;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void RunHub(FakeWindowFactory* windows) {
  CMainApp::Options options;
  options.windows = windows;
  CMainApp hub(std::move(options));
  hub.Run();
}

// Empties the settings' write-ahead log into the file, so that the next
// write needs new room on the disk instead of reusing the log's.
void TruncateLog(const std::string& db) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file or folder that cannot be written: told once at the start with the
// file and why, the stored account still signs in, saves made meanwhile are
// not told again, and once the file can be written the next save stores
// what the user set while it could not.
TEST(SettingsFaultsTest, ASettingsFileOrFolderThatCannotBeWrittenIsToldOnceAndNothingIsLost) {
  enum class Shape { kReadOnlyFile, kReadOnlyFolder };
  for (Shape shape : {Shape::kReadOnlyFile, Shape::kReadOnlyFolder}) {
    SCOPED_TRACE(shape == Shape::kReadOnlyFile ? "read-only file" : "read-only folder");
    EXPECT_IN_FRESH_PROCESS({
      testing_support::EnsureQtApplication();
      TempConfigHome home;
      const std::string db = StartWithAlice(&home);
      const std::string locked = shape == Shape::kReadOnlyFile ? db : home.path();
      ASSERT_EQ(chmod(locked.c_str(), shape == Shape::kReadOnlyFile ? 0400 : 0500), 0);
      GiveUpWritingPastFileModes();

      FakeWindowFactory windows;
      size_t told_at_start = 0;
      bool ran = false;
      size_t accounts = 0;
      windows.scenario = [&](CMainApp* hub) {
        ran = true;
        accounts = hub->GetAccounts().size();
        told_at_start = windows.messages.size();
        hub->SetNickname(QStringLiteral("typed-while-locked"));
        hub->SaveAccounts();
        EXPECT_EQ(windows.messages.size(), told_at_start) << "the same cause, told again";
        ASSERT_EQ(chmod(locked.c_str(), shape == Shape::kReadOnlyFile ? 0600 : 0700), 0);
        hub->services()->preferences->SetShowOnlineOnly(true);
      };
      RunHub(&windows);

      EXPECT_TRUE(ran) << "the program runs on";
      EXPECT_EQ(accounts, 1u) << "the stored account is read";
      ASSERT_EQ(told_at_start, 1u);
      ASSERT_EQ(windows.messages.size(), 1u) << windows.messages.back();
      const std::string& told = windows.messages[0];
      EXPECT_TRUE(Contains(told, "Settings cannot be saved to " + db + ": ")) << told;
      EXPECT_TRUE(Contains(told, shape == Shape::kReadOnlyFile
                                     ? "the file is read-only"
                                     : "the folder " + home.path() + " is read-only"))
          << told;
      EXPECT_TRUE(Contains(told, "stays in effect until Quorvane ends")) << told;
      const Stored stored = ReadStored();
      EXPECT_EQ(stored.user, "alice");
      EXPECT_EQ(stored.password, "old-secret");
      EXPECT_EQ(stored.nickname, QStringLiteral("typed-while-locked"));
    });
  }
}

// A disk that fills while the program runs: told once; a damaged key while
// the disk has room again is a new cause, told; once both are put right the
// saves that waited are made; the disk filling again is told again.
TEST(SettingsFaultsTest, AFullDiskIsToldOncePerCauseAndWhatWaitedIsSavedWhenThereIsRoom) {
  EXPECT_IN_FRESH_PROCESS({
    testing_support::EnsureQtApplication();
    TempConfigHome home;
    const std::string disk = home.base() + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "no mount namespace: " << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0)
        << "no tmpfs: " << strerror(errno);
    home.Switch("disk");
    StoreAlice();
    ReleaseSettings(&home);
    home.Switch("disk");
    const std::string db = disk + "/" + platform::kRegistryFileName;
    const std::string key = disk + "/" + platform::kDataProtectionKeyFileName;
    const std::string key_bytes = ReadFileBytes(key);
    const std::string filler = disk + "/filler";
    auto fill = [&] {
      TruncateLog(db);
      int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      const std::string block(4096, 'f');
      while (write(fd, block.data(), block.size()) > 0) {
      }
      EXPECT_EQ(errno, ENOSPC);
      close(fd);
    };

    FakeWindowFactory windows;
    std::vector<size_t> told_after;
    windows.scenario = [&](CMainApp* hub) {
      fill();
      hub->SetNickname(QStringLiteral("typed-on-a-full-disk"));
      hub->services()->preferences->SetShowOnlineOnly(true);
      told_after.push_back(windows.messages.size());  // 1: the disk is full
      unlink(filler.c_str());
      WriteBytes(key, "short");
      auto& settings = hub->GetSettingsList();
      settings[0]->set_pass(
          talk_base::CryptString(talk_base::InsecureCryptStringImpl("new-secret")));
      hub->SaveAccounts();
      told_after.push_back(windows.messages.size());  // 2: the key
      WriteBytes(key, key_bytes);
      hub->services()->preferences->SetShowOnlineOnly(false);
      told_after.push_back(windows.messages.size());  // 2: saved, nothing waits
      fill();
      hub->SetNickname(QStringLiteral("typed-on-a-full-disk-again"));
      told_after.push_back(windows.messages.size());  // 3: full once more
      unlink(filler.c_str());
    };
    RunHub(&windows);

    EXPECT_EQ(told_after, (std::vector<size_t>{1, 2, 2, 3}));
    ASSERT_EQ(windows.messages.size(), 3u);
    EXPECT_TRUE(
        Contains(windows.messages[0], "Settings cannot be saved to " + db + ": the disk is full."))
        << windows.messages[0];
    EXPECT_TRUE(Contains(windows.messages[1], "Settings cannot be saved to " + key + ": "))
        << windows.messages[1];
    EXPECT_TRUE(Contains(windows.messages[1], "it holds 5 bytes where a key has 32"))
        << windows.messages[1];
    EXPECT_EQ(windows.messages[2], windows.messages[0]);
    // The hub's last flush found room again.
    const Stored stored = ReadStored();
    EXPECT_EQ(stored.password, "new-secret");
    EXPECT_EQ(stored.nickname, QStringLiteral("typed-on-a-full-disk-again"));
    home.Switch();
    umount(disk.c_str());
  });
}

// The settings file emptied, overwritten or removed while the program runs:
// the next save finds that the file is no longer the database the program
// opened, keeps what is there aside, saves what the program holds in a
// fresh file and says so, once. The next start has the account, its
// protected password and what the user changed before and after.
TEST(SettingsFaultsTest, ASettingsFileDamagedWhileRunningIsToldAndWhatTheProgramHoldsIsSaved) {
  enum class Damage { kEmptied, kOverwritten, kRemoved };
  struct Row {
    const char* name;
    Damage damage;
  };
  for (const Row& row : {Row{"emptied", Damage::kEmptied}, Row{"overwritten", Damage::kOverwritten},
                         Row{"removed", Damage::kRemoved}}) {
    SCOPED_TRACE(row.name);
    const Damage damage = row.damage;
    EXPECT_IN_FRESH_PROCESS({
      testing_support::EnsureQtApplication();
      TempConfigHome home;
      const std::string db = StartWithAlice(&home);
      const std::string garbage(9000, 'g');

      FakeWindowFactory windows;
      size_t told_before = 0;
      windows.scenario = [&](CMainApp* hub) {
        hub->SetNickname(QStringLiteral("typed-before"));
        // Moved into the file itself, as a run of some length does.
        ASSERT_TRUE(hub->services()->registry->Flush().ok());
        told_before = windows.messages.size();
        switch (damage) {
          case Damage::kEmptied:
            ASSERT_EQ(truncate(db.c_str(), 0), 0);
            break;
          case Damage::kOverwritten:
            WriteBytes(db, garbage);
            break;
          case Damage::kRemoved:
            ASSERT_EQ(unlink(db.c_str()), 0);
            break;
        }
        hub->services()->preferences->SetShowOnlineOnly(true);
        hub->SetNickname(QStringLiteral("typed-after"));
      };
      RunHub(&windows);

      EXPECT_EQ(told_before, 0u);
      ASSERT_EQ(windows.messages.size(), 1u);
      const std::string& told = windows.messages[0];
      EXPECT_TRUE(Contains(told, "The settings file " + db + " was damaged while Quorvane ran"))
          << told;
      if (damage != Damage::kRemoved) {
        const size_t at = told.find("It is kept as ");
        ASSERT_NE(at, std::string::npos) << told;
        const std::string kept = told.substr(at + 14, told.find(',', at) - at - 14);
        EXPECT_EQ(ReadFileBytes(kept), damage == Damage::kEmptied ? "" : garbage) << kept;
      }
      EXPECT_TRUE(Contains(told, "the settings Quorvane holds are saved in a fresh file")) << told;

      ReleaseSettings(&home);
      const Stored stored = ReadStored();
      EXPECT_EQ(stored.user, "alice");
      EXPECT_EQ(stored.password, "old-secret");
      EXPECT_EQ(stored.nickname, QStringLiteral("typed-after"));
      bool show_online = false;
      CRegistrySettings().GetShowOnline(&show_online);
      EXPECT_TRUE(show_online);
      platform::RegistryDamage at_start;
      EXPECT_FALSE(platform::TakeRegistryDamage(&at_start)) << at_start.reason;
    });
  }
}

// The key that protects stored passwords missing or damaged: the user is
// told which passwords cannot be read and why (a damaged key is kept
// aside), the account dialog asks for the password again, and what is
// entered is protected with a new key. The rest of the settings stays. An
// account whose password was not entered again does not sign in.
TEST(SettingsFaultsTest, AMissingOrDamagedPasswordKeyIsToldAndThePasswordAskedForAgain) {
  enum class Shape { kMissing, kDamaged, kMissingAndDialogCancelled };
  struct Row {
    const char* name;
    Shape shape;
  };
  for (const Row& row : {Row{"key missing", Shape::kMissing}, Row{"key damaged", Shape::kDamaged},
                         Row{"key missing, dialog cancelled", Shape::kMissingAndDialogCancelled}}) {
    SCOPED_TRACE(row.name);
    const Shape shape = row.shape;
    const bool entered = shape != Shape::kMissingAndDialogCancelled;
    TempConfigHome home;
    StoreAlice();
    CRegistrySettings().SetNickname(QStringLiteral("kept-nick"));
    const std::string key = home.path() + "/" + platform::kDataProtectionKeyFileName;
    if (shape == Shape::kDamaged) {
      WriteBytes(key, "short");
    } else {
      ASSERT_EQ(unlink(key.c_str()), 0);
    }

    testing_support::EnsureQtApplication();
    FakeWindowFactory windows;
    std::string password_shown = "not asked";
    windows.edit_account = [&](const HubServices* hub, buzz::XmppClientSettings* settings) {
      password_shown = settings->pass().CopyToString();
      if (!entered) return false;
      settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("typed-again")));
      hub->accounts->SaveAccounts();
      return true;
    };
    bool ran = false;
    bool signed_in_without = false;
    windows.scenario = [&](CMainApp* hub) {
      ran = true;
      if (entered) return;
      ASSERT_TRUE(testing_support::WaitUntilProcessing(
          [&] { return hub->services()->reconnector->IsNetworkUp(); }));
      hub->OnCommandLineHandOver(QLatin1String(AutoStartScheduler::kRunAtTimeCommand));
      signed_in_without = hub->GetAccounts()[0]->HasThread();
      // Entered later through the account dialog: now it signs in.
      hub->GetSettingsList()[0]->set_pass(
          talk_base::CryptString(talk_base::InsecureCryptStringImpl("typed-again")));
      hub->SaveAccounts();
      hub->OnCommandLineHandOver(QLatin1String(AutoStartScheduler::kRunAtTimeCommand));
      EXPECT_TRUE(hub->GetAccounts()[0]->HasThread());
    };
    RunHub(&windows);

    EXPECT_TRUE(ran);
    EXPECT_FALSE(signed_in_without) << "signed in with no password";
    ASSERT_EQ(windows.messages.size(), 1u);
    const std::string& told = windows.messages[0];
    EXPECT_TRUE(Contains(told, "The stored passwords of alice cannot be read: the key file " + key +
                                   " that protected them is "))
        << told;
    EXPECT_TRUE(Contains(told, "Enter them again; they will be protected with a new key.")) << told;
    if (shape != Shape::kDamaged) {
      EXPECT_TRUE(Contains(told, "is missing.")) << told;
    } else {
      EXPECT_TRUE(
          Contains(told, "is damaged (it holds 5 bytes where a key has 32); it is kept as "))
          << told;
      const size_t at = told.find("it is kept as ") + 14;
      const std::string kept = told.substr(at, told.find(".\n", at) - at);
      EXPECT_EQ(ReadFileBytes(kept), "short") << kept;
    }
    EXPECT_EQ(password_shown, "") << "no garbage in place of the password";
    EXPECT_EQ(ReadFileBytes(key).size(), 32u) << "a new key";
    const Stored stored = ReadStored();
    EXPECT_EQ(stored.user, "alice");
    EXPECT_EQ(stored.password, "typed-again");
    EXPECT_EQ(stored.nickname, QStringLiteral("kept-nick"));
  }
}

}  // namespace
