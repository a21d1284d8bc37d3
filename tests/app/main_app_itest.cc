// The hub against real servers: an account comes back after its server went
// away and returned, with the reconnect waits growing from 2 s to 60 s; a
// server that ends every session right after the login is not retried ever
// faster; one that offers no usable sign-in mechanism is retried likewise
// and told once; an account deleted while it signs in leaves nothing behind; and a
// second start of the program with "AppRunAtTime" makes the first log in.
// Waits are scaled down; the periods asked for are the real ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/buddy_collection.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/registry_settings.h"
#include "platform/connection_manager.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/fake_xmpp_server.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/peer_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/test_ca.h"

namespace {

using testing_support::FakeWindowFactory;
using testing_support::FakeXmppServer;
using testing_support::PeerProcess;
using testing_support::ProsodyServer;
using testing_support::TempConfigHome;
using testing_support::WaitUntilProcessing;

using testing_support::kPassword;
// One hundredth: a 60 s wait takes 0.6 s.
constexpr double kTimeScale = 0.01;

class MainAppIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    testing_support::EnsureQtApplication();
  }

  void TearDown() override {
    if (HasFailure() && server_) std::fprintf(stderr, "prosody log:\n%s\n", server_->log().c_str());
  }

  void StartProsody() {
    server_ = std::make_unique<ProsodyServer>();
    ASSERT_TRUE(server_->AddUser("alice", kPassword));
    ASSERT_TRUE(server_->Start()) << server_->log();
  }

  // Stores the one account the hub loads at its start.
  void StoreAccount(int port, const char* password = kPassword) {
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl(password)));
    settings->set_server(talk_base::SocketAddress("127.0.0.1", port, false));
    accounts.push_back(std::move(settings));
    CRegistrySettings registry;
    registry.SaveAccounts(accounts);
    testing_support::StoreLoopbackJingleServers();
    registry.Flush();
  }

  CMainApp::Options MakeOptions(double time_scale = kTimeScale) {
    CMainApp::Options options;
    options.windows = &windows_;
    options.time_scale = time_scale;
    options.account_watchdog_ms = 10000;
    options.timer_observer = [this](uint32_t id, uint32_t period) {
      if (id == CMainApp::kTimerReconnect) reconnect_periods_.push_back(period);
      if (id == CMainApp::kTimerStableSession) ++logins_;
    };
    return options;
  }

  static bool SignedIn(CMainApp* hub) {
    CJabber* first = hub->GetFirstAccount();
    return first && first->GetState() == 3;
  }

  TempConfigHome home_;
  FakeWindowFactory windows_;
  std::unique_ptr<ProsodyServer> server_;
  std::vector<uint32_t> reconnect_periods_;
  int logins_ = 0;
};

const std::vector<uint32_t> kBackOff = {2000, 4000, 8000, 16000, 32000, 60000, 60000};

TEST_F(MainAppIntegrationTest, AnAccountComesBackWhenItsServerReturnsAfterGrowingWaits) {
  StartProsody();
  StoreAccount(server_->port());
  std::vector<std::string> tab_texts;
  windows_.scenario = [&](CMainApp* hub) {
    ASSERT_TRUE(WaitUntilProcessing([&] { return SignedIn(hub); }));
    server_->Stop();
    ASSERT_TRUE(WaitUntilProcessing([&] { return reconnect_periods_.size() >= kBackOff.size(); }));
    ASSERT_TRUE(server_->Start()) << server_->log();
    const auto& shown = windows_.main_window->tab_texts;
    ASSERT_TRUE(WaitUntilProcessing([&] { return !shown.empty() && shown.back() == "On Quorvane"; }));
    tab_texts = shown;
  };
  CMainApp hub(MakeOptions());
  hub.Run();
  ASSERT_GE(reconnect_periods_.size(), kBackOff.size());
  EXPECT_EQ(std::vector<uint32_t>(reconnect_periods_.begin(), reconnect_periods_.begin() + 7),
            kBackOff);
  EXPECT_NE(std::find(tab_texts.begin(), tab_texts.end(), "Offline"), tab_texts.end());
}

// The server dies while the account signs in, and once it has signed in
// and its set-up has settled: each time the window shows the close and the
// reconnection starts as soon as the socket has closed, not at some later
// round of the account's own timers.
TEST_F(MainAppIntegrationTest, AServerThatDiesIsSeenAtOnceAndTheReconnectionStarts) {
  enum class Moment { kSigningIn, kSignedIn };
  using Clock = std::chrono::steady_clock;
  // Without the socket's close, what wakes the account's thread is its own
  // timers: the time-out poll, and while it signs in the login watchdog.
  // Here both first come round six of the program's polls after the hub's
  // start, far beyond a sign-in on a loaded machine: a close shown before
  // that round was shown at once, one that waited for a timer only after
  // it, however fast or slow the machine.
  const int32_t first_round_ms = 6 * CJabber::Timings{}.poll_ms;
  for (Moment moment : {Moment::kSigningIn, Moment::kSignedIn}) {
    SCOPED_TRACE(moment == Moment::kSigningIn ? "signing in" : "signed in");
    StartProsody();
    StoreAccount(server_->port());
    reconnect_periods_.clear();
    FakeWindowFactory windows;
    Clock::time_point started, killed, seen;
    windows.scenario = [&](CMainApp* hub) {
      CJabber* account = hub->GetFirstAccount();
      if (moment == Moment::kSigningIn) {
        // Frozen as the connection starts, so that the login is surely
        // still under way when the server dies.
        ASSERT_TRUE(WaitUntilProcessing([&] { return account->GetState() >= 1; }));
        ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
      } else {
        // Signed in, and a buddy added since: the roster's answer comes
        // after the sign-in's whole set-up, so the account's thread has
        // nothing left to do but wait.
        ASSERT_TRUE(WaitUntilProcessing([&] { return SignedIn(hub); }));
        account->AddBuddy("bob@localhost");
        ASSERT_TRUE(WaitUntilProcessing([&] {
          return hub->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost")) != nullptr;
        }));
      }
      killed = Clock::now();
      server_->Kill();
      // Long enough to see a close that waited for the timers.
      ASSERT_TRUE(WaitUntilProcessing(
          [&] {
            return !reconnect_periods_.empty() &&
                   account->GetNotificationText() == QStringLiteral("logged out...(will retry)");
          },
          2 * first_round_ms));
      seen = Clock::now();
    };
    CMainApp::Options options = MakeOptions();
    options.windows = &windows;
    options.account_poll_ms = first_round_ms;
    options.account_watchdog_ms = first_round_ms;
    started = Clock::now();
    {
      CMainApp hub(std::move(options));
      hub.Run();
    }
    auto ms = [](Clock::duration d) {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    EXPECT_LT(ms(seen - started), first_round_ms)
        << "killed " << ms(killed - started) << " ms after the start, the close shown "
        << ms(seen - killed) << " ms after the kill; the account's timers first came round "
        << first_round_ms << " ms after the start";
    ASSERT_FALSE(reconnect_periods_.empty());
    EXPECT_EQ(reconnect_periods_.front(), 2000u);
    server_.reset();
  }
}

TEST_F(MainAppIntegrationTest, AServerThatEndsEachSessionAfterTheLoginIsRetriedEverLessOften) {
  FakeXmppServer server("login-then-close");
  ASSERT_NE(server.port(), 0) << server.errors();
  StoreAccount(server.port());
  windows_.scenario = [&](CMainApp*) {
    ASSERT_TRUE(WaitUntilProcessing([&] { return reconnect_periods_.size() >= kBackOff.size(); }))
        << server.errors();
  };
  // A twentieth: the minute a session must last to reset the waits stays
  // far longer than these sessions, however loaded the machine.
  CMainApp hub(MakeOptions(0.05));
  hub.Run();
  EXPECT_EQ(std::vector<uint32_t>(reconnect_periods_.begin(), reconnect_periods_.begin() + 7),
            kBackOff);
  // Every one of those sessions had logged in.
  EXPECT_GE(logins_, 7);
}

// A server that offers no sign-in mechanism the account can use may offer
// one at the next attempt (a configuration being changed, a module loaded):
// it is asked again after the usual growing waits, and the user is told
// the cause once, not at every attempt.
TEST_F(MainAppIntegrationTest, NoUsableSignInMechanismIsRetriedAfterGrowingWaitsAndToldOnce) {
  FakeXmppServer server("no-usable-mechanism");
  ASSERT_NE(server.port(), 0) << server.errors();
  StoreAccount(server.port());
  windows_.scenario = [&](CMainApp*) {
    ASSERT_TRUE(WaitUntilProcessing([&] { return reconnect_periods_.size() >= kBackOff.size(); }))
        << server.errors();
  };
  CMainApp hub(MakeOptions());
  hub.Run();
  EXPECT_EQ(std::vector<uint32_t>(reconnect_periods_.begin(), reconnect_periods_.begin() + 7),
            kBackOff);
  ASSERT_EQ(windows_.messages.size(), 1u);
  EXPECT_EQ(windows_.messages[0].rfind("Authentication could not be negotiated", 0), 0u)
      << windows_.messages[0];
}

TEST_F(MainAppIntegrationTest, AChosenStatusShowsAtOnceALostDataConnectionOnlyPingsAndALogoutIsNeverRetried) {
  StartProsody();
  StoreAccount(server_->port());
  auto manager = std::make_unique<platform::ScriptedConnectionManager>();
  platform::ScriptedConnectionManager* script = manager.get();
  windows_.scenario = [&](CMainApp* hub) {
    ASSERT_TRUE(WaitUntilProcessing(
        [&] { return SignedIn(hub) && hub->GetFirstAccount()->GetStatus().available; }));
    // A status the user picks shows at once in tab 0.
    hub->GetFirstAccount()->SetStatus(buzz::Status::SHOW_DND, QStringLiteral("Busy"));
    const QString line = AccountStatusLine(*hub->services()->accounts, false);
    EXPECT_EQ(line, QStringLiteral("Busy"));
    EXPECT_EQ(AccountStateImage(*hub->services()->accounts), 2);
    // The data connection drops while signed in and nobody waits to log in:
    // the connection is given back and the account only checks its stream.
    script->Report(platform::ConnectionManager::kDisconnected);
    ASSERT_TRUE(WaitUntilProcessing([&] { return script->release_count() == 1; }));
    EXPECT_FALSE(hub->services()->reconnector->IsNetworkUp());
    EXPECT_TRUE(SignedIn(hub));

    // The user signs off while "File share on" is chosen.
    hub->SetFileShareOn(true);
    CJabber* account = hub->GetFirstAccount();
    account->SetNoReconnect(true);
    account->Logout();
    ASSERT_TRUE(WaitUntilProcessing([&] { return !account->HasThread(); }));
    EXPECT_FALSE(hub->IsFileShareOn());
    EXPECT_FALSE(account->GetNoReconnect());
  };
  CMainApp::Options options = MakeOptions();
  options.connection_manager = std::move(manager);
  CMainApp hub(std::move(options));
  hub.Run();
  EXPECT_TRUE(reconnect_periods_.empty());
}

TEST_F(MainAppIntegrationTest, AWrongPasswordIsSaidAndNeverRetried) {
  StartProsody();
  StoreAccount(server_->port(), "wrong");
  std::vector<std::string> tab_texts;
  windows_.scenario = [&](CMainApp* hub) {
    ASSERT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
    EXPECT_EQ(hub->GetFirstAccount()->GetState(), 0);
  };
  CMainApp hub(MakeOptions());
  hub.Run();
  EXPECT_EQ(windows_.messages,
            std::vector<std::string>{"User is not authorized (Check your username and password)"});
  EXPECT_TRUE(reconnect_periods_.empty());
}

TEST_F(MainAppIntegrationTest, AnAccountDeletedWhileItSignsInLeavesNothingBehind) {
  StartProsody();
  // Deleted as soon as the login starts, once its stream opens, and once it
  // is signed in; the sanitizers see what would be left.
  for (int state : {0, 2, 3}) {
    StoreAccount(server_->port());
    FakeWindowFactory windows;
    windows.start_login = false;
    bool deleted = false;
    windows.scenario = [&](CMainApp* hub) {
      hub->services()->reconnector->DoLogin(false);
      CJabber* account = hub->GetFirstAccount();
      ASSERT_TRUE(WaitUntilProcessing([&] { return account->GetState() >= state; }));
      hub->DeleteAccount(account);
      deleted = hub->GetAccounts().empty() && hub->GetSettingsList().empty();
      // What the account's thread posted before it stopped arrives now.
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    };
    CMainApp::Options options = MakeOptions();
    options.windows = &windows;
    CMainApp hub(std::move(options));
    hub.Run();
    EXPECT_TRUE(deleted) << state;
  }
}

TEST_F(MainAppIntegrationTest, ASecondStartWithRunAtTimeMakesTheFirstLogInAndEnds) {
  StartProsody();
  StoreAccount(server_->port());
  // The instance's lock and socket live in a folder of this test alone.
  testing_support::ScratchFolder runtime;
  ASSERT_TRUE(runtime.ok());
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

  PeerProcess first;
  ASSERT_TRUE(first.Start({testing_support::HubDriverPath()}));
  std::string ignored;
  ASSERT_TRUE(first.WaitForOutputLine("^READY$", &ignored)) << first.err();

  // Another command line is acknowledged but changes nothing; a second start
  // that handed its command line over ends with 0 either way.
  std::string out;
  EXPECT_EQ(testing_support::RunPeer({testing_support::HubDriverPath(), "Hello"}, &out), 0);
  EXPECT_EQ(testing_support::RunPeer({testing_support::HubDriverPath(), "AppRunAtTime"}, &out), 0);
  EXPECT_EQ(out.find("READY"), std::string::npos);
  ASSERT_TRUE(first.WaitForOutputLine("^(LOGGED IN|NOT LOGGED IN)$", &ignored)) << first.err();
  EXPECT_EQ(ignored, "LOGGED IN");
  EXPECT_EQ(first.Wait(), 0);
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
