// The hub without a network: completing an account's server and domain,
// classifying gateway contacts, the data connection's retry schedule with
// the notification lines it shows, and which hand-overs of a second start
// log in. The windows are fakes; the connection manager is scripted.
#include "app/main_app.h"
#include "app/server_address.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/gateway_jids.h"
#include "app/registry_settings.h"
#include "platform/connection_manager.h"
#include "platform/registry.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_config_home.h"

namespace {

using platform::ConnectionManager;
using platform::ScriptedConnectionManager;
using testing_support::FakeWindowFactory;
using testing_support::TempConfigHome;
using testing_support::WaitUntilProcessing;
using Outcome = ScriptedConnectionManager::Outcome;

// A buddy typed as a bare name gets the account's domain, as sign-in does;
// what makes no address with a name part is refused (empty).
TEST(CompleteBuddyJidTest, CompletesABareNameAndRefusesWhatIsNoBuddysAddress) {
  const struct {
    const char* typed;
    const char* jid;
  } cases[] = {
      {"bob", "bob@localhost"},
      {"bob@example.org", "bob@example.org"},
      {"Bob@Example.ORG/phone", "bob@example.org"},
      {"example.org", "example.org@localhost"},
      {"@example.org", ""},
      {"bob@", ""},
      {"bob@@example.org", ""},
      {"bob smith", ""},
      {"bob@bad host", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompleteBuddyJid(c.typed, "localhost"), c.jid) << c.typed;
  }
}

TEST(FixServerAddressTest, FillsTheServerAndDomainAsTheServiceAndOtherDomainsNeed) {
  struct Case {
    std::string domain, server;
    int port;
    std::string want_domain, want_server;
    int want_port;
  };
  const std::vector<Case> cases = {
      // The service's mail domain goes to its server, port 5222 unless set.
      {"gmail.com", "", 0, "gmail.com", "talk.google.com", 5222},
      {"gmail.com", "example.org", 443, "gmail.com", "talk.google.com", 443},
      {"gmail.com", "example.org", 0, "gmail.com", "talk.google.com", 5222},
      // Another domain without a server is its own server.
      {"example.org", "", 0, "example.org", "example.org", 5222},
      {"example.org", "", 5223, "example.org", "example.org", 5223},
      // A configured server of another domain stays as it is.
      {"example.org", "xmpp.example.org", 5269, "example.org", "xmpp.example.org", 5269},
      // The service's other domains and no domain at all: the service.
      {"google.com", "", 0, "google.com", "talk.google.com", 5222},
      {"googlemail.com", "", 0, "googlemail.com", "talk.google.com", 5222},
      // An empty domain is taken from the server afterwards.
      {"", "", 0, "gmail.com", "talk.google.com", 5222},
      {"", "jabber.example.net", 5222, "jabber.example.net", "jabber.example.net", 5222},
  };
  for (const Case& c : cases) {
    buzz::XmppClientSettings settings;
    settings.set_host(c.domain);
    settings.set_server(talk_base::SocketAddress(c.server, c.port, false));
    FixServerAddress(&settings);
    FixDomain(&settings);
    EXPECT_EQ(settings.host(), c.want_domain) << c.domain << " " << c.server;
    EXPECT_EQ(settings.server().hostname(), c.want_server) << c.domain << " " << c.server;
    EXPECT_EQ(settings.server().GetPort(), c.want_port) << c.domain << " " << c.server;
  }
}

class MainAppTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::EnsureQtApplication(); }
  void TearDown() override { ResetGatewayJids(); }

  // One stored account whose server nobody listens on.
  void StoreAccount() {
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("secret")));
    settings->set_server(talk_base::SocketAddress("127.0.0.1", 1, false));
    accounts.push_back(std::move(settings));
    CRegistrySettings().SaveAccounts(accounts);
  }

  CMainApp::Options MakeOptions(std::unique_ptr<ConnectionManager> manager, double scale) {
    CMainApp::Options options;
    options.windows = &windows_;
    options.connection_manager = std::move(manager);
    options.time_scale = scale;
    options.timer_observer = [this](uint32_t id, uint32_t period) {
      if (id == CMainApp::kTimerReconnect) reconnect_periods_.push_back(period);
    };
    return options;
  }

  TempConfigHome home_;
  FakeWindowFactory windows_;
  std::vector<uint32_t> reconnect_periods_;
};

TEST_F(MainAppTest, GatewayContactsAreRecognisedByDomainAndFollowTheTransportAtOnce) {
  CMainApp hub(MakeOptions(nullptr, 1.0));
  const std::string msn_domain = GetGatewayJid(kNetworkMsn).domain();
  EXPECT_EQ(GetGatewayNetwork(buzz::Jid("someone@" + msn_domain)), kNetworkMsn);
  EXPECT_EQ(GetGatewayNetwork(buzz::Jid("bob@localhost")), kNetworkNone);

  LegacyAccountInfoStrt* yahoo = hub.services()->gateway_accounts->Get(kNetworkYahoo);
  ASSERT_NE(yahoo, nullptr);
  EXPECT_EQ(hub.services()->gateway_accounts->Get(4), nullptr);
  yahoo->transport = QStringLiteral("yahoo.example.org");
  hub.services()->gateway_accounts->Save();
  EXPECT_EQ(GetGatewayNetwork(buzz::Jid("friend@yahoo.example.org")), kNetworkYahoo);
  // An empty transport falls back to the maker's gateway text.
  yahoo->transport.clear();
  hub.services()->gateway_accounts->Save();
  EXPECT_EQ(yahoo->transport.toStdString(), DefaultGatewayJidText(kNetworkYahoo));
}

// Each legacy network's "available" image; MSN and anything else keep the
// image the caller names.
TEST(NetworkOnlineIconTest, AimIcqAndYahooHaveTheirOwnOthersTheDefault) {
  const struct {
    int32_t network;
    int32_t icon;
  } cases[] = {{kNetworkAim, 24}, {kNetworkIcq, 29},  {kNetworkYahoo, 18},
               {kNetworkMsn, 77}, {kNetworkNone, 77}, {-1, 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.network);
    EXPECT_EQ(NetworkOnlineIcon(77, c.network), c.icon);
  }
}

TEST_F(MainAppTest, TheOwnStatusLineIsCutToTheTabStripWithAnEllipsis) {
  CMainApp hub(MakeOptions(nullptr, 1.0));
  // Every character 8 pixels wide.
  const std::function<int32_t(const QString&)> measure = [](const QString& text) {
    return static_cast<int32_t>(text.size()) * 8;
  };
  struct Case {
    int32_t width;
    const char* want;
  };
  // "Offline" is 56 pixels: it fits while it is no wider than width - 32;
  // otherwise characters are taken while they stay below width - 48.
  for (const Case& c : std::vector<Case>{{0, "Offline"}, {88, "Offline"}, {87, "Offl..."},
                                         {60, "O..."}, {40, "..."}}) {
    const QString text = AccountStatusLine(*hub.services()->accounts, false, c.width, measure);
    EXPECT_EQ(text.toStdString(), c.want) << c.width;
  }
  EXPECT_EQ(AccountStatusLine(*hub.services()->accounts, false).toStdString(), "Offline");
  // With multiple tabs the line has a third of the width.
  EXPECT_EQ(AccountStatusLine(*hub.services()->accounts, true, 3 * 87, measure).toStdString(),
            "Offl...");
}

// A settings file found damaged at the start is told, with its name, what
// is wrong and where it is kept; the damaged file lies there as it was, and
// fresh settings take its place.
TEST_F(MainAppTest, ADamagedSettingsFileIsToldAndKeptAside) {
  enum class Shape { kEmptied, kTruncated, kOverwritten, kGarbledHeader };
  for (Shape shape :
       {Shape::kEmptied, Shape::kTruncated, Shape::kOverwritten, Shape::kGarbledHeader}) {
    SCOPED_TRACE(static_cast<int>(shape));
    TempConfigHome home("damaged");
    StoreAccount();
    // Let go of the file, as at the end of a run.
    home.Switch("elsewhere");
    {
      platform::RegKey touch;
      ASSERT_EQ(touch.Create(platform::RegRoot::kCurrentUser, "x"), platform::RegResult::kOk);
    }
    home.Switch();
    const std::string path = home.path() + "/" + platform::kRegistryFileName;
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 4096u);
    switch (shape) {
      case Shape::kEmptied:
        bytes.clear();
        break;
      case Shape::kTruncated:
        bytes.resize(bytes.size() - 100);
        break;
      case Shape::kOverwritten:
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        break;
      case Shape::kGarbledHeader:
        bytes.replace(0, 16, "garbled-header!!");
        break;
    }
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    FakeWindowFactory windows;
    CMainApp::Options options;
    options.windows = &windows;
    {
      CMainApp hub(std::move(options));
      hub.Run();
    }
    ASSERT_FALSE(windows.messages.empty());
    const std::string& told = windows.messages.front();
    EXPECT_NE(told.find("The settings file " + path + " was damaged ("), std::string::npos) << told;
    const size_t kept_at = told.find("It is kept as ");
    ASSERT_NE(kept_at, std::string::npos) << told;
    const std::string kept = told.substr(kept_at + 14, told.find(", and") - kept_at - 14);
    std::ifstream kept_file(kept, std::ios::binary);
    ASSERT_TRUE(kept_file.good()) << kept;
    const std::string kept_bytes((std::istreambuf_iterator<char>(kept_file)),
                                 std::istreambuf_iterator<char>());
    EXPECT_EQ(kept_bytes, bytes);
    // Fresh settings in the old place, which take what is saved now.
    platform::RegKey fresh;
    EXPECT_EQ(fresh.Create(platform::RegRoot::kCurrentUser, "after"), platform::RegResult::kOk);
    EXPECT_EQ(fresh.SetDword("saved", 1), platform::RegResult::kOk);
  }
}

TEST_F(MainAppTest, WithoutAnAccountTheDialogOpensAndNothingElseRuns) {
  bool ran = false;
  windows_.scenario = [&](CMainApp*) { ran = true; };
  CMainApp hub(MakeOptions(nullptr, 1.0));
  hub.Run();
  EXPECT_EQ(windows_.dialogs, 1);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(hub.GetAccounts().empty());
}

TEST_F(MainAppTest, FailedConnectionRequestsAreRepeatedAfter2To16ThenEvery60Seconds) {
  StoreAccount();
  auto manager = std::make_unique<ScriptedConnectionManager>();
  ScriptedConnectionManager* script = manager.get();
  for (int i = 0; i < 7; ++i) script->Script(Outcome::kFailed);
  script->Script(Outcome::kConnected);
  std::vector<std::string> lines;
  windows_.start_login = false;
  windows_.scenario = [&](CMainApp* hub) {
    hub->services()->reconnector->DoLogin(false);
    ASSERT_TRUE(WaitUntilProcessing([&] { return hub->services()->reconnector->IsNetworkUp(); }));
    // The hub's own lines; the account's notices come and go between them.
    auto shown = [&] {
      std::vector<std::string> hub_lines;
      for (const std::string& line : windows_.main_window->buddy_list.notification_lines) {
        if (line.find("Internet") != std::string::npos) hub_lines.push_back(line);
      }
      return hub_lines;
    };
    // Connected is a passing line: it goes after its display time.
    ASSERT_TRUE(WaitUntilProcessing([&] { return shown().back() == "-Connected to Internet"; }));
    // A second "connected" report changes nothing.
    const size_t before = shown().size();
    const int32_t requests = script->establish_count();
    script->Report(ConnectionManager::kConnected);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown().size(), before);
    EXPECT_EQ(script->establish_count(), requests);
    lines = shown();
  };
  CMainApp hub(MakeOptions(std::move(manager), 0.002));
  hub.Run();
  // Once connected the account's own login fails (nobody listens) and
  // starts the account's reconnection: only the requests' retries count.
  ASSERT_GE(reconnect_periods_.size(), 7u);
  reconnect_periods_.resize(7);
  EXPECT_EQ(reconnect_periods_, (std::vector<uint32_t>{2000, 4000, 8000, 16000, 60000, 60000, 60000}));
  const std::vector<std::string> want = {
      "+Connecting to Internet (0)", "+Reconnecting to Internet...",
      "+Connecting to Internet (1)", "+Reconnecting to Internet...",
      "+Connecting to Internet (2)", "+Reconnecting to Internet...",
      "+Connecting to Internet (3)", "+Reconnecting to Internet...",
      "+Connecting to Internet (4)", "+Reconnecting to Internet...",
      "+Connecting to Internet (5)", "+Reconnecting to Internet...",
      "+Connecting to Internet (6)", "+Reconnecting to Internet...",
      "+Connecting to Internet (7)", "+Connected to Internet",
      "-Connected to Internet"};
  EXPECT_EQ(lines, want);
}

TEST_F(MainAppTest, OnlyTheExactRunAtTimeHandOverLogsIn) {
  StoreAccount();
  auto manager = std::make_unique<ScriptedConnectionManager>();
  ScriptedConnectionManager* script = manager.get();
  for (int i = 0; i < 10; ++i) script->Script(Outcome::kFailed);
  windows_.start_login = false;
  struct Case {
    const char* text;
    int logins;
  };
  const std::vector<Case> cases = {{"AppRunAtTime", 1},  {"apprunattime", 0},
                                   {"AppRunAtTime ", 0}, {"", 0},
                                   {"--AppRunAtTime", 0}, {"AppRunAtTime AppRunAtTime", 0}};
  windows_.scenario = [&](CMainApp* hub) {
    for (const Case& c : cases) {
      const int before = script->establish_count();
      hub->OnCommandLineHandOver(QString::fromUtf8(c.text));
      EXPECT_EQ(script->establish_count() - before, c.logins) << '"' << c.text << '"';
    }
    EXPECT_EQ(windows_.main_window->fronts, static_cast<int>(cases.size()));
  };
  CMainApp hub(MakeOptions(std::move(manager), 1.0));
  // Before the main window exists a hand-over is ignored.
  hub.OnCommandLineHandOver(QStringLiteral("AppRunAtTime"));
  EXPECT_EQ(script->establish_count(), 0);
  hub.Run();
}

}  // namespace
