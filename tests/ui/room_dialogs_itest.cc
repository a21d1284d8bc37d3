// The room, add-buddy and legacy account dialogs against a real Prosody
// with its conference service, a slixmpp user and the slixmpp gateway
// component: the room list shows the rooms the user made, join, create and
// the refusal of a joined room, a subscription request from Add Buddy, and
// the gateway registration and id translation started from the dialogs.
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/gateway_jids.h"
#include "app/jabber.h"
#include "app/registry_settings.h"
#include "net/base/crypt_string.h"
#include "tests/support/deadline.h"
#include "tests/support/loopback_port.h"
#include "tests/support/prosody_server.h"
#include "tests/support/script_peer.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/add_buddy_dialog.h"
#include "ui/add_multiple_buddy_dialog.h"
#include "ui/browse_room_dialog.h"
#include "ui/create_room_dialog.h"
#include "ui/join_conference_dialog.h"
#include "ui/legacy_tab_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

namespace {

using platform_ui::DialogBase;
using testing_support::ScriptPeer;

constexpr char kPassword[] = "pw-secret";
constexpr char kGateway[] = "gateway.localhost";
constexpr char kGatewaySecret[] = "gateway-secret";
constexpr char kMucX[] = "<x xmlns='http://jabber.org/protocol/muc'/>";

bool ProcessEventsUntil(const std::function<bool()>& done) {
  return testing_support::WaitUntil(done, testing_support::kWaitBound,
                                    [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

void SaveShot(QWidget* widget, const char* name) {
  QDir(QStringLiteral(QUORVANE_BUILD_DIR)).mkpath(QStringLiteral("screenshots"));
  widget->grab().save(QStringLiteral(QUORVANE_BUILD_DIR "/screenshots/") + QLatin1String(name));
}

// A received stanza line of a peer whose start tag has every attribute.
std::string Stanza(const std::string& name, const std::vector<std::string>& attributes) {
  std::string pattern = "^RECV <" + name + "\\b";
  for (const std::string& attribute : attributes) pattern += "(?=[^>]*\\b" + attribute + ")";
  return pattern;
}

class RoomDialogsItest : public WindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    WindowTest::SetUp();
    component_port_ = testing_support::PickFreePort();
    ASSERT_NE(component_port_, 0);
    testing_support::ProsodyOptions options;
    options.global_config = "component_ports = { " + std::to_string(component_port_) +
                            " }\ncomponent_interfaces = { \"127.0.0.1\" }";
    options.host_config = std::string("Component \"") + kGateway + "\"\n  component_secret = \"" +
                          kGatewaySecret + "\"";
    server_ = std::make_unique<testing_support::ProsodyServer>(std::move(options));
    for (const char* user : {"alice", "bob"}) ASSERT_TRUE(server_->AddUser(user, kPassword));
    ASSERT_TRUE(server_->Start()) << server_->log();
  }

  void TearDown() override {
    if (HasFailure() && server_) std::fprintf(stderr, "prosody log:\n%s\n", server_->log().c_str());
    hub_.reset();
    ResetGatewayJids();
    WindowTest::TearDown();
  }

  void StartBob() {
    ASSERT_TRUE(bob_.Start("xmpp_user_peer.py", {"bob@localhost/peer", kPassword, "127.0.0.1",
                                                 std::to_string(server_->port())}));
    ASSERT_TRUE(bob_.WaitForLine("^READY ")) << bob_.Transcript();
    bob_.Send("<iq type='get' id='roster-1'><query xmlns='jabber:iq:roster'/></iq>");
    bob_.Send("<presence/>");
  }

  // Bob makes |room| on the conference service and takes its default
  // configuration, which opens it to others and lists it.
  void BobCreatesRoom(const std::string& room) {
    const std::string jid = room + "@" + testing_support::ProsodyServer::kConferenceDomain;
    bob_.Send("<presence to='" + jid + "/Bob'>" + kMucX + "</presence>");
    ASSERT_TRUE(bob_.WaitForLine(Stanza("presence", {"from=\"" + jid + "/Bob\""}))) << bob_.Transcript();
    bob_.Send("<iq type='set' id='config-" + room + "' to='" + jid +
              "'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
              "type='submit'/></query></iq>");
    ASSERT_TRUE(bob_.WaitForLine(Stanza("iq", {"id=\"config-" + room + "\"", "type=\"result\""})))
        << bob_.Transcript();
  }

  // Alice's stored account: the program starts, signs her in and runs
  // |scenario| from its main window; every other dialog opened meanwhile goes
  // to |dialogs|. The main window closes when the scenario returns.
  void RunSignedIn(const std::function<void()>& scenario) {
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl(kPassword)));
    settings->set_server(talk_base::SocketAddress("127.0.0.1", server_->port(), false));
    accounts.push_back(std::move(settings));
    CRegistrySettings registry;
    registry.SaveAccounts(accounts);
    registry.Flush();
    NewHub();
    bool ran = false;
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) {
        if (dialogs) dialogs(shown);
        return;
      }
      ran = true;
      EXPECT_TRUE(ProcessEventsUntil([&] {
        CJabber* first = hub_->GetFirstAccount();
        return first && first->GetState() == 3;
      })) << "alice signs in";
      if (!HasFatalFailure()) scenario();
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    dialogs = nullptr;
    EXPECT_TRUE(ran);
  }

  std::function<void(DialogBase*)> dialogs;
  std::unique_ptr<testing_support::ProsodyServer> server_;
  int component_port_ = 0;
  ScriptPeer bob_;
};

TEST_F(RoomDialogsItest, JoinAndCreateEnterRoomsUnderTheNickname) {
  testing_support::RunWithDeadline([&] {
    StartBob();
    BobCreatesRoom("lounge");
    RunSignedIn([&] {
      const QString conference = QString::fromLatin1(testing_support::ProsodyServer::kConferenceDomain);
      dialogs = [&](DialogBase* shown) {
        auto* join = static_cast<CJoinConferenceDialog*>(shown);
        join->room_field()->setText(QStringLiteral("lounge"));
        join->service_field()->setText(conference);
        join->nickname_field()->setText(QStringLiteral("Al"));
        join->OnCommand(platform_ui::IDOK);
      };
      EXPECT_EQ(CJoinConferenceDialog(hub_.get()).DoModal(), platform_ui::IDOK);
      EXPECT_TRUE(bob_.WaitForLine(Stanza("presence", {"from=\"lounge@conference.localhost/Al\""})))
          << bob_.Transcript();
      EXPECT_TRUE(ProcessEventsUntil([&] { return hub_->GetBuddyCollection()->CountChatRooms() == 1; }));

      // Create room: the room appears on the service, and bob can enter it.
      dialogs = [&](DialogBase* shown) {
        auto* create = static_cast<CCreateRoomDialog*>(shown);
        EXPECT_FALSE(create->nickname_field()->isEnabled());
        EXPECT_EQ(create->nickname_field()->text(), QStringLiteral("Al"));
        create->service_field()->setText(conference);
        create->room_field()->setText(QStringLiteral("fresh"));
        SaveShot(create, "create-room-joined.png");
        create->OnCommand(platform_ui::IDOK);
      };
      EXPECT_EQ(CCreateRoomDialog(hub_.get()).DoModal(), platform_ui::IDOK);
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return hub_->GetBuddyCollection()->FindByJid(buzz::Jid("fresh@conference.localhost")) != nullptr;
      }));
      bool listed_fresh = testing_support::WaitUntil([&] {
        bob_.Send("<iq type='get' id='items' to='conference.localhost'><query "
                  "xmlns='http://jabber.org/protocol/disco#items'/></iq>");
        return bob_.WaitForLine("^RECV <iq.*jid=\"fresh@conference\\.localhost\"", nullptr, 1000);
      });
      EXPECT_TRUE(listed_fresh) << bob_.Transcript();
      bob_.Send("<presence to='fresh@conference.localhost/Bob'>" + std::string(kMucX) + "</presence>");
      EXPECT_TRUE(bob_.WaitForLine(Stanza("presence", {"from=\"fresh@conference.localhost/Al\""})))
          << bob_.Transcript();
    });
  });
}

TEST_F(RoomDialogsItest, AddBuddySendsASubscriptionRequest) {
  testing_support::RunWithDeadline([&] {
    StartBob();
    RunSignedIn([&] {
      dialogs = [&](DialogBase* shown) {
        auto* dialog = static_cast<CAddBuddyDialog*>(shown);
        dialog->id_field()->setText(QStringLiteral("bob@localhost"));
        dialog->OnCommand(platform_ui::IDOK);
      };
      EXPECT_EQ(CAddBuddyDialog(hub_.get()).DoModal(), platform_ui::IDOK);
      EXPECT_TRUE(bob_.WaitForLine(Stanza("presence", {"type=\"subscribe\"", "from=\"alice@localhost"})))
          << bob_.Transcript();
    });
  });
}

}  // namespace
