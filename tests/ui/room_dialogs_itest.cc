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
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/loopback_port.h"
#include "tests/support/prosody_server.h"
#include "tests/support/qt_events.h"
#include "tests/support/screenshots.h"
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

// Alice and bob share this password: SetUp registers both with it, StartBob signs in with it and
// RunSignedIn stores it in alice's account.
constexpr char kPassword[] = "pw-secret";
// The gateway's domain has to be the same in the server's Component section, in the gateway
// script's arguments and in the transport field of the legacy dialog, since it is also the JID the
// contact is looked up by.
constexpr char kGateway[] = "gateway.localhost";
constexpr char kGatewaySecret[] = "gateway-secret";
// This child turns a presence sent to room@service/nick into a request to enter the room. Bob uses
// it both to make a room and to enter one that exists.
constexpr char kMucX[] = "<x xmlns='http://jabber.org/protocol/muc'/>";

using testing_support::ProcessEventsUntil;

using testing_support::SaveShot;

// A received stanza line of a peer whose start tag has every attribute.
std::string Stanza(const std::string& name, const std::vector<std::string>& attributes) {
  // Every attribute becomes a lookahead from the same spot after the tag name, so their order in
  // the stanza does not matter. Stanza("iq", {"type=\"result\""}) gives ^RECV
  // <iq\b(?=[^>]*\btype="result"). The [^>]* keeps the search inside the start tag, so attributes
  // of child elements do not count. The attributes are regex text: a dot matches any character,
  // and a value without its closing quote matches as a prefix.
  std::string pattern = "^RECV <" + name + "\\b";
  for (const std::string& attribute : attributes) pattern += "(?=[^>]*\\b" + attribute + ")";
  return pattern;
}

class RoomDialogsItest : public WindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    WindowTest::SetUp();
    // The port is chosen before the server exists because it has to stand in the configuration the
    // server starts with. The gateway test later hands the same number to its script.
    component_port_ = testing_support::PickFreePort();
    ASSERT_NE(component_port_, 0);
    testing_support::ProsodyOptions options;
    options.global_config = "component_ports = { " + std::to_string(component_port_) +
                            " }\ncomponent_interfaces = { \"127.0.0.1\" }";
    // The Component section makes the server accept an external process for this domain, provided
    // that process presents the same secret.
    options.host_config = std::string("Component \"") + kGateway + "\"\n  component_secret = \"" +
                          kGatewaySecret + "\"";
    server_ = std::make_unique<testing_support::ProsodyServer>(std::move(options));
    // The accounts are added before the server starts, so both users can sign in as soon as it
    // runs.
    for (const char* user : {"alice", "bob"}) ASSERT_TRUE(server_->AddUser(user, kPassword));
    ASSERT_TRUE(server_->Start()) << server_->log();
  }

  void TearDown() override {
    // The server's log is printed for failed tests alone. The pointer is checked because SetUp can
    // fail before it makes the server.
    if (HasFailure() && server_) std::fprintf(stderr, "prosody log:\n%s\n", server_->log().c_str());
    // The hub goes first, while the server still runs: server_ is a member and is destroyed with
    // the fixture, after TearDown. The gateway JIDs are reset once no hub is left, before the base
    // class cleans up.
    hub_.reset();
    ResetGatewayJids();
    WindowTest::TearDown();
  }

  void StartBob() {
    ASSERT_TRUE(bob_.Start("xmpp_user_peer.py", {"bob@localhost/peer", kPassword, "127.0.0.1",
                                                 std::to_string(server_->port())}));
    // Nothing may be sent before the script reports READY, which is its sign that it can take
    // stanzas.
    ASSERT_TRUE(bob_.WaitForLine("^READY ")) << bob_.Transcript();
    // Bob asks for his roster and then announces himself, the usual order for an XMPP client. Once
    // available he can be sent the subscription request that the Add Buddy test waits for.
    bob_.Send("<iq type='get' id='roster-1'><query xmlns='jabber:iq:roster'/></iq>");
    bob_.Send("<presence/>");
  }

  // Bob makes |room| on the conference service and takes its default
  // configuration, which opens it to others and lists it.
  void BobCreatesRoom(const std::string& room) {
    const std::string jid = room + "@" + testing_support::ProsodyServer::kConferenceDomain;
    // Entering a room that does not exist creates it and makes the one who enters its owner, which
    // the configuration request below depends on.
    bob_.Send("<presence to='" + jid + "/Bob'>" + kMucX + "</presence>");
    // The service sends bob's own presence back to him once he is inside. Waiting for it keeps the
    // owner request from overtaking the room's creation.
    ASSERT_TRUE(bob_.WaitForLine(Stanza("presence", {"from=\"" + jid + "/Bob\""}))) << bob_.Transcript();
    // An empty submitted form accepts the defaults. The room name is part of the id, so the result
    // for lounge cannot be taken for the one for garden.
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
    // The account is saved and flushed before NewHub, so that the hub finds alice in the settings
    // when it runs and signs her in without a login dialog being filled in.
    CRegistrySettings registry;
    registry.SaveAccounts(accounts);
    registry.Flush();
    NewHub();
    bool ran = false;
    // The hook receives the dialogs shown modally, nested ones included. It captures this
    // function's locals by reference, which holds because Run below does not return until the main
    // window has been through it.
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) {
        // A dialog that appears while no handler is set is left as it is.
        if (dialogs) dialogs(shown);
        return;
      }
      ran = true;
      // Sign-in runs through the event loop, so events are processed while waiting. The account
      // may not exist at first, hence the null check, and the hub must also have handled the
      // sign-in, which the account's state alone does not show.
      EXPECT_TRUE(ProcessEventsUntil([&] {
        CJabber* first = hub_->GetFirstAccount();
        return first && first->GetState() == 3 && hub_->SignInsHandled() > 0;
      })) << "alice signs in";
      if (!HasFatalFailure()) scenario();
      // The exit command is sent even if the scenario was skipped or an assertion left it early;
      // otherwise Run would go on with the main window open.
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    // The handler captures locals of the scenario by reference, and those are gone by now.
    dialogs = nullptr;
    // Without this check a run in which the main window was not shown would pass with none of the
    // scenario's expectations tried.
    EXPECT_TRUE(ran);
  }

  // Each step of a scenario replaces this handler before it opens its dialog. A handler can be
  // entered again while it runs, when a dialog it drives opens another one.
  std::function<void(DialogBase*)> dialogs;
  std::unique_ptr<testing_support::ProsodyServer> server_;
  int component_port_ = 0;
  // Bob is offline unless a test calls StartBob, and the test of the empty room list relies on
  // that.
  ScriptPeer bob_;
};

TEST_F(RoomDialogsItest, BrowseJoinCreateAndTheJoinedRoomRefused) {
  testing_support::RunWithDeadline([&] {
    StartBob();
    BobCreatesRoom("lounge");
    BobCreatesRoom("garden");
    RunSignedIn([&] {
      const std::string conference = testing_support::ProsodyServer::kConferenceDomain;

      // Join room -> Browse lists bob's rooms; the pick fills the room name.
      std::vector<QString> listed;
      // This handler runs nested: DoModal brings it the join dialog, the click on Browse brings it
      // the room browser, and when the browser ends control returns to the join part. The browser
      // is tested for first because the cast to the join dialog is unchecked.
      dialogs = [&](DialogBase* shown) {
        if (auto* browse = dynamic_cast<CBrowseRoomDialog*>(shown)) {
          // The rooms arrive from the server after the browser opens, so picking a row has to wait
          // until both of bob's are there.
          EXPECT_TRUE(ProcessEventsUntil([&] { return browse->room_list()->count() >= 2; })) << "rooms listed";
          for (int i = 0; i < browse->room_list()->count(); ++i) listed.push_back(browse->room_list()->item(i)->text());
          auto rows = browse->room_list()->findItems(QStringLiteral("lounge@conference.localhost"), Qt::MatchExactly);
          if (!rows.isEmpty()) browse->room_list()->setCurrentItem(rows[0]);
          SaveShot(browse, "room-browser-prosody.png");
          browse->OnCommand(platform_ui::IDOK);
          return;
        }
        auto* join = static_cast<CJoinConferenceDialog*>(shown);
        join->service_field()->setText(QString::fromStdString(conference));
        join->nickname_field()->setText(QStringLiteral("Al"));
        // The click returns only after the nested browser has closed with OK, so the room field
        // can be checked on the next line.
        QTest::mouseClick(join->browse_button(), Qt::LeftButton);
        EXPECT_EQ(join->room_field()->text(), QStringLiteral("lounge@conference.localhost"));
        join->OnCommand(platform_ui::IDOK);
      };
      EXPECT_EQ(CJoinConferenceDialog(hub_->services()).DoModal(), platform_ui::IDOK);
      // Garden is expected first although lounge was made first, so this pins the order of the
      // list as well as its contents.
      EXPECT_EQ(listed, (std::vector<QString>{QStringLiteral("garden@conference.localhost"),
                                              QStringLiteral("lounge@conference.localhost")}));
      // Bob is still in the lounge and is told of newcomers. His transcript shows that the join
      // reached the service and was not merely recorded in alice's program.
      EXPECT_TRUE(bob_.WaitForLine(Stanza("presence", {"from=\"lounge@conference.localhost/Al\""})))
          << bob_.Transcript();
      // The dialog closes before the join is complete. The next step needs the room to count as
      // joined, or the browser would have no reason to refuse it.
      EXPECT_TRUE(ProcessEventsUntil([&] { return hub_->GetBuddyCollection()->CountChatRooms() == 1; }));

      // The joined room cannot be picked again.
      bool stayed_open = false;
      dialogs = [&](DialogBase* shown) {
        if (auto* browse = dynamic_cast<CBrowseRoomDialog*>(shown)) {
          EXPECT_TRUE(ProcessEventsUntil([&] { return browse->room_list()->count() >= 2; }));
          auto rows = browse->room_list()->findItems(QStringLiteral("lounge@conference.localhost"), Qt::MatchExactly);
          if (!rows.isEmpty()) browse->room_list()->setCurrentItem(rows[0]);
          browse->OnCommand(platform_ui::IDOK);
          // This is read between OK and Cancel: OK on a joined room must leave the browser open,
          // and Cancel then closes it, so a later reading would always find it ended.
          stayed_open = !browse->ended();
          browse->OnCommand(platform_ui::IDCANCEL);
          return;
        }
        auto* join = static_cast<CJoinConferenceDialog*>(shown);
        // Once alice is in a room her nickname is fixed, so this time the handler does not type
        // one.
        EXPECT_FALSE(join->nickname_field()->isEnabled());
        join->service_field()->setText(QString::fromStdString(conference));
        join->OnCommand(CJoinConferenceDialog::kBrowse);
        join->OnCommand(platform_ui::IDCANCEL);
      };
      // Messages from earlier steps are dropped so that the comparison below proves the refusal
      // was shown exactly once and nothing else was.
      messages_.clear();
      CJoinConferenceDialog(hub_->services()).DoModal();
      EXPECT_TRUE(stayed_open);
      EXPECT_EQ(messages_, std::vector<QString>{QString::fromLatin1(CBrowseRoomDialog::kAlreadyJoined)});

      // Create room: the room appears on the service, and bob can enter it.
      dialogs = [&](DialogBase* shown) {
        auto* create = static_cast<CCreateRoomDialog*>(shown);
        EXPECT_FALSE(create->nickname_field()->isEnabled());
        // The nickname was not typed here; it carries over from the lounge joined above.
        EXPECT_EQ(create->nickname_field()->text(), QStringLiteral("Al"));
        create->service_field()->setText(QString::fromStdString(conference));
        create->room_field()->setText(QStringLiteral("fresh"));
        SaveShot(create, "create-room-joined.png");
        create->OnCommand(platform_ui::IDOK);
      };
      EXPECT_EQ(CCreateRoomDialog(hub_->services()).DoModal(), platform_ui::IDOK);
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return hub_->GetBuddyCollection()->FindByJid(buzz::Jid("fresh@conference.localhost")) != nullptr;
      }));
      // The service may not list the new room at once, so bob repeats the query, waiting up to a
      // second for an answer in each round.
      bool listed_fresh = testing_support::WaitUntil([&] {
        bob_.Send("<iq type='get' id='items' to='conference.localhost'><query "
                  "xmlns='http://jabber.org/protocol/disco#items'/></iq>");
        // The room's jid stands on an item inside the iq, beyond its start tag, so Stanza could
        // not match it and the pattern is written out.
        return bob_.WaitForLine("^RECV <iq.*jid=\"fresh@conference\\.localhost\"", nullptr, 1000);
      });
      EXPECT_TRUE(listed_fresh) << bob_.Transcript();
      // Entering as another user shows that the room was configured and not left locked to its
      // creator. The service then tells bob who is inside, which must include Al.
      bob_.Send("<presence to='fresh@conference.localhost/Bob'>" + std::string(kMucX) + "</presence>");
      EXPECT_TRUE(bob_.WaitForLine(Stanza("presence", {"from=\"fresh@conference.localhost/Al\""})))
          << bob_.Transcript();
    });
  });
}

TEST_F(RoomDialogsItest, BrowsingEndsWithATextOnAnEmptyListOrAnError) {
  testing_support::RunWithDeadline([&] {
    // Bob is not started and no room is made, so the conference service really has nothing to
    // list.
    RunSignedIn([&] {
      const std::string conference = testing_support::ProsodyServer::kConferenceDomain;
      struct Case {
        std::string service;  // browsed
        QString want;         // the start of the text shown instead of "Retrieving"
      };
      const Case cases[] = {
          // A service without rooms answers with an empty list.
          {conference, QStringLiteral("No chatrooms were found on ")},
          // A room that does not exist refuses the query.
          {"nowhere@" + conference, QStringLiteral("The server could not list the chatrooms of ")},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        QString shown;
        dialogs = [&](DialogBase* dialog) {
          if (auto* browse = dynamic_cast<CBrowseRoomDialog*>(dialog)) {
            // The outcome of the wait is not checked here. The text is copied either way and
            // compared after the dialogs close, so a failure prints what was actually shown.
            ProcessEventsUntil([&] { return browse->status_text().startsWith(c.want); });
            shown = browse->status_text();
            SaveShot(browse, "room-browser-ended.png");
            browse->OnCommand(platform_ui::IDCANCEL);
            return;
          }
          auto* join = static_cast<CJoinConferenceDialog*>(dialog);
          join->service_field()->setText(QString::fromStdString(c.service));
          join->nickname_field()->setText(QStringLiteral("Al"));
          join->OnCommand(CJoinConferenceDialog::kBrowse);
          join->OnCommand(platform_ui::IDCANCEL);
        };
        hub_->GetMainWindow();
        auto* window = dynamic_cast<CMainDialog*>(hub_->GetMainWindow());
        ASSERT_NE(window, nullptr);
        // This step goes through the main window's menu command. It returns after the join dialog
        // and the browser inside it have closed, so the text has been captured by the next line.
        window->OnCommand(menu_ids::kJoinRoom);
        EXPECT_TRUE(shown.startsWith(c.want)) << shown.toStdString();
        // The text must name the service as typed, for example "No chatrooms were found on
        // conference.localhost".
        EXPECT_TRUE(shown.contains(QString::fromStdString(c.service))) << shown.toStdString();
      }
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
      EXPECT_EQ(CAddBuddyDialog(hub_->services()).DoModal(), platform_ui::IDOK);
      // The from value has no closing quote on purpose: it matches alice's bare JID and also one
      // followed by a resource.
      EXPECT_TRUE(bob_.WaitForLine(Stanza("presence", {"type=\"subscribe\"", "from=\"alice@localhost"})))
          << bob_.Transcript();
    });
  });
}

TEST_F(RoomDialogsItest, LegacyDialogRegistersAndTheGatewayTranslatesAnId) {
  testing_support::RunWithDeadline([&] {
    ScriptPeer gateway;
    // The gateway connects to the component port, not the one for users, and is ready before alice
    // signs in, so that her registration finds it.
    ASSERT_TRUE(gateway.Start("gateway_component.py",
                              {kGateway, kGatewaySecret, "127.0.0.1", std::to_string(component_port_)}));
    ASSERT_TRUE(gateway.WaitForLine("^READY ")) << gateway.Transcript();
    RunSignedIn([&] {
      dialogs = [&](DialogBase* shown) {
        auto* dialog = static_cast<CLegacyTabDialog*>(shown);
        CLegacyAccountDialog* msn = dialog->tab_control()->page(kNetworkMsn);
        msn->user_field()->setText(QStringLiteral("msn-user"));
        msn->password_field()->setText(QStringLiteral("msn-pw"));
        QTest::mouseClick(msn->edit_button(), Qt::LeftButton);
        // The address typed here is what sends the MSN registration to the test's own component.
        msn->transport_field()->setText(QString::fromLatin1(kGateway));
        SaveShot(dialog, "legacy-accounts-gateway.png");
        dialog->OnCommand(platform_ui::IDOK);
      };
      EXPECT_EQ(CLegacyTabDialog(hub_->services()).DoModal(), platform_ui::IDOK);
      // The gateway is asked for its form, then registered with.
      EXPECT_TRUE(ProcessEventsUntil([&] { return gateway.Find("^REGISTERED alice@localhost msn-user$") >= 0; }))
          << gateway.Transcript();
      // Registered, it is a contact. The test gateway never announces
      // itself, so the presence a gateway sends once it has logged the user
      // in to the legacy network is filed here.
      EXPECT_TRUE(ProcessEventsUntil([&] {
        // The lookup is by the bare domain, while the presence filed below comes from a resource
        // of it.
        return hub_->GetBuddyCollection()->FindByJid(buzz::Jid(kGateway)) != nullptr;
      })) << gateway.Transcript();
      buzz::Status online;
      online.jid = buzz::Jid(std::string(kGateway) + "/registered");
      online.available = true;
      online.show = buzz::Status::SHOW_ONLINE;
      hub_->GetBuddyCollection()->UpdatePresence(online, hub_->GetFirstAccount());
      // The gateway has to count as online before the next dialog opens, since that dialog is
      // expected to offer an MSN row.
      EXPECT_EQ(hub_->services()->gateway_accounts->CountOnline(), 1);

      // Add Buddy on the MSN row: the gateway translates the id, and the JID
      // it gives enters the roster.
      QString row_text;
      dialogs = [&](DialogBase* shown) {
        auto* dialog = static_cast<CAddMultipleBuddyDialog*>(shown);
        // The row is found by its network id, so the test does not depend on the order of the
        // list.
        const int row = dialog->network_list()->FindItemByData(kNetworkMsn);
        ASSERT_GE(row, 0);
        // The text is copied while the dialog exists and compared after it has closed. It is the
        // user name registered above, not the network's name.
        row_text = dialog->network_list()->GetItemText(row, 0);
        // The marked row decides which network the typed id belongs to, and so that it goes to the
        // gateway for translation.
        dialog->network_list()->SetSelectionMark(row);
        dialog->id_field()->setText(QStringLiteral("friend@legacy.example"));
        SaveShot(dialog, "add-multiple-buddy-gateway.png");
        dialog->OnCommand(menu_ids::kAddToRoster);
      };
      // The handler sends the add command and no OK; the dialog itself ends with IDOK when the id
      // is accepted.
      EXPECT_EQ(CAddMultipleBuddyDialog(hub_->services()).DoModal(), platform_ui::IDOK);
      EXPECT_EQ(row_text, QStringLiteral("msn-user"));
      EXPECT_TRUE(ProcessEventsUntil([&] { return gateway.Find("^PROMPT friend@legacy.example$") >= 0; }))
          << gateway.Transcript();
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return hub_->GetBuddyCollection()->FindByJid(buzz::Jid("friend%legacy.example@gateway.localhost")) != nullptr;
      }));
    });
  });
}

}  // namespace
