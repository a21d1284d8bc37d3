// A server that cannot be reached, over real sockets: the user is told once,
// with the host, the port and the system's reason, while the retries go on;
// Logout stays open during the retries and stops them.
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

}  // namespace
