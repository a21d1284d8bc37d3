// Connection errors as the user is told them: a server that cannot be
// reached (real sockets) is told once, with the host, the port and the
// system's reason, while the retries go on, and Logout stays open during
// the retries and stops them; a stream error from a real Prosody names its
// condition (a domain the server does not serve is no connection problem).
#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "app/jabber.h"
#include "app/main_app.h"
#include "app/registry_settings.h"
#include "tests/support/deadline.h"
#include "tests/support/loopback_port.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

namespace {

using UnreachableServerItest = WindowTest;

TEST_F(UnreachableServerItest, SaidOnceWithHostPortAndReasonAndLogoutStopsTheRetries) {
  testing_support::RunWithDeadline([&] {
    // Nothing listens on a port just given back.
    const int port = testing_support::PickFreePort();
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("pw")));
    settings->set_server(talk_base::SocketAddress("127.0.0.1", port, false));
    accounts.push_back(std::move(settings));
    {
      CRegistrySettings registry;
      registry.SaveAccounts(accounts);
      registry.Flush();
    }
    NewHub();
    bool retried = false, logout_open = false, still_pending = true;
    std::vector<QString> told;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      // Two failed attempts, the second one after the back-off.
      retried = ProcessEventsUntil([&] { return hub_->GetReconnectCounter() >= 2 && hub_->IsReconnectPending(); });
      for (const QString& text : messages_) {
        if (text.contains(QStringLiteral("cannot be reached"))) told.push_back(text);
      }
      platform_ui::CommandUi logout;
      logout.id = menu_ids::kLogout;
      window->UpdateCommandUi(&logout);
      logout_open = logout.enabled;
      window->OnCommand(menu_ids::kLogout);
      still_pending = hub_->IsReconnectPending();
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(retried);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains(QStringLiteral("127.0.0.1"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("port %1").arg(port))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << told[0].toStdString();
    EXPECT_TRUE(logout_open);
    EXPECT_FALSE(still_pending);
  });
}

using StreamErrorItest = XmppWindowTest;

TEST_F(StreamErrorItest, ADomainTheServerDoesNotServeIsNamedAsSuch) {
  testing_support::RunWithDeadline([&] {
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("nosuch.example");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl(kPassword)));
    settings->set_server(talk_base::SocketAddress("127.0.0.1", server_.port(), false));
    accounts.push_back(std::move(settings));
    {
      CRegistrySettings registry;
      registry.SaveAccounts(accounts);
      registry.Flush();
    }
    NewHub();
    bool told = false, editor_opened = false;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) {
        // The account's settings open for a fix: left as they are.
        editor_opened = true;
        return;
      }
      told = ProcessEventsUntil([&] {
        for (const QString& text : messages_) {
          if (text.contains(QStringLiteral("host-unknown"))) return true;
        }
        return false;
      });
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(told);
    ASSERT_FALSE(messages_.empty());
    QString text;
    for (const QString& m : messages_) {
      if (m.contains(QStringLiteral("host-unknown"))) text = m;
    }
    EXPECT_TRUE(text.startsWith(QStringLiteral("The server does not serve the domain \"nosuch.example\"")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Unable to connect"))) << text.toStdString();
    EXPECT_TRUE(editor_opened);
  });
}

}  // namespace
