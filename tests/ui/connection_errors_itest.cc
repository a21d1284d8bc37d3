// Connection errors as the user is told them: a server that cannot be
// reached (real sockets) or whose name is not found is one notice, with the
// host and the system's reason, while the retries go on, and Logout stays
// open during the retries and stops them; a server that shuts down is one
// calm notice, taken back once signed in again, with the buddy list in
// view; Login pressed while a close is on its way signs in again; a stream
// error from a real Prosody names its condition (a domain the server does
// not serve is no connection problem); a sign-in of the same account and
// resource elsewhere ends the session for good, said once, and the newer
// sign-in keeps its connection; in a room at the time, alice is told why
// before she is asked about her rooms.
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/registry_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/loopback_port.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/qt_events.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/script_peer.h"
#include "tests/support/wait_until.h"
#include "tests/support/witness_relay.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/file_select_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

namespace {

using UnreachableServerItest = WindowTest;

// Stores alice's account on a port nothing listens on (one just given
// back) and returns that port.
int StoreAccountOnADeadPort() {
  const int port = testing_support::PickFreePort();
  std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
  auto settings = std::make_unique<buzz::XmppClientSettings>();
  settings->set_user("alice");
  settings->set_host("localhost");
  settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("pw")));
  settings->set_server(talk_base::SocketAddress("127.0.0.1", port, false));
  accounts.push_back(std::move(settings));
  CRegistrySettings registry;
  registry.SaveAccounts(accounts);
  registry.Flush();
  return port;
}

TEST_F(UnreachableServerItest, SaidOnceWithHostPortAndReasonAndLogoutStopsTheRetries) {
  testing_support::RunWithDeadline([&] {
    const int port = StoreAccountOnADeadPort();
    NewHub();
    bool retried = false, logout_open = false, still_pending = true, notice_up = false;
    std::vector<QString> told;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      // Two failed attempts, the second one after the back-off.
      retried = ProcessEventsUntil([&] {
        return hub_->services()->reconnector->GetReconnectCounter() >= 2 &&
               hub_->services()->reconnector->IsReconnectPending();
      });
      if (factory_.notice()) told.push_back(factory_.notice()->text());
      platform_ui::CommandUi logout;
      logout.id = menu_ids::kLogout;
      window->UpdateCommandUi(&logout);
      logout_open = logout.enabled;
      window->OnCommand(menu_ids::kLogout);
      still_pending = hub_->services()->reconnector->IsReconnectPending();
      notice_up = factory_.notice() != nullptr;
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(retried);
    EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
    EXPECT_EQ(factory_.notices_shown(), 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains(QStringLiteral("127.0.0.1"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("port %1").arg(port))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << told[0].toStdString();
    EXPECT_TRUE(logout_open);
    EXPECT_FALSE(still_pending);
    // The user stopped the retries: what the notice said holds no more.
    EXPECT_FALSE(notice_up);
  });
}

// While the retries go on, the account's entry under the buddy list says
// "logged out...(will retry)"; the left soft key's Logout stops them, and
// from then on neither that entry nor the tab strip promises a retry.
TEST_F(UnreachableServerItest, ALogoutDuringTheRetriesTakesBackTheirPromise) {
  testing_support::RunWithDeadline([&] {
    StoreAccountOnADeadPort();
    NewHub();
    const QString retrying = QStringLiteral("logged out...(will retry)");
    bool promised = false, still_pending = true;
    QStringList rows_after;
    QString tab_after;
    auto rows_of = [](CBuddyListDialog* page) {
      QStringList rows;
      for (int row = 0; row < page->notification_list()->GetItemCount(); ++row)
        rows << page->notification_list()->GetItemText(row, 0);
      return rows;
    };
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
      ASSERT_NE(page, nullptr);
      promised = ProcessEventsUntil([&] {
        return rows_of(page).contains(retrying) &&
               hub_->services()->reconnector->IsReconnectPending();
      });
      QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
      const QString shots = QString::fromStdString(testing_support::BuildPath("screenshots/"));
      window->grab().save(shots + QStringLiteral("logout-during-retries-before.png"));
      {
        ModalPlayer player;
        player.PickCommand(menu_ids::kLogout);
        QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
        EXPECT_TRUE(ProcessEventsUntil([] { return ModalPlayer::Idle(); }));
        EXPECT_EQ(player.log(),
                  std::vector<std::string>{"pick " + std::to_string(menu_ids::kLogout)});
      }
      QCoreApplication::processEvents();
      rows_after = rows_of(page);
      tab_after = window->tab_strip()->GetItem(0).text;
      still_pending = hub_->services()->reconnector->IsReconnectPending();
      window->grab().save(shots + QStringLiteral("logout-during-retries-after.png"));
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(promised) << "the entry while retrying";
    EXPECT_FALSE(still_pending) << "the retries stopped";
    EXPECT_TRUE(rows_after.contains(QStringLiteral("logged out...")))
        << "entries after Logout: \"" << rows_after.join(QStringLiteral("\" | \"")).toStdString()
        << "\"";
    for (const QString& row : rows_after) {
      EXPECT_FALSE(row.contains(QStringLiteral("will retry")))
          << "entry after Logout: \"" << row.toStdString() << "\"";
    }
    EXPECT_FALSE(tab_after.contains(QStringLiteral("will retry")))
        << "tab strip after Logout: \"" << tab_after.toStdString() << "\"";
  });
}

TEST_F(UnreachableServerItest, AServerNameThatIsNotFoundIsSaidAtOnce) {
  testing_support::RunWithDeadline([&] {
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("pw")));
    // A name in the domain reserved for names that exist nowhere: found
    // by no one, and asked of no one.
    settings->set_server(talk_base::SocketAddress("no-such-host.invalid", 5222, false));
    accounts.push_back(std::move(settings));
    {
      CRegistrySettings registry;
      registry.SaveAccounts(accounts);
      registry.Flush();
    }
    NewHub();
    QString told;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      // Said by the first attempt, before any retry.
      ProcessEventsUntil([&] { return factory_.notice() != nullptr; });
      if (factory_.notice()) told = factory_.notice()->text();
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(
        told.startsWith(QStringLiteral("The server name \"no-such-host.invalid\" cannot be found")))
        << told.toStdString();
    EXPECT_TRUE(messages_.empty());
  });
}

using ServerOutageItest = XmppWindowTest;

// The server shuts down (SIGTERM: its stream error "system-shutdown") and
// comes back: the close is acted on as it arrives (the account's own poll
// is put far off), one calm notice says what happened and goes once signed
// in again; no box to answer, no account editor; the buddy list is in view.
// The server goes once nothing is on its way: Prosody, stopped while a
// connection still has something for it to read (the requests a sign-in
// makes: roster, presence, the gateways' disco, the pings; or a sign-out
// under way), now and then closes TLS without its last words (its
// close_notify alone reaches the socket, though its log says the stream
// error was sent), and the client then rightly tells of a lost connection.
// So alice's roster holds bob, online: a line to him goes after every
// request of the sign-in, and once he has it the server has read them all;
// his new status (not a sign-out) is then the last thing the server writes
// to her, and once her window shows it nothing is on its way either way.
// Even so Prosody, stopped right after a write, still drops them now and
// then: a relay keeps what the server sent, and the notice is judged
// against what reached the wire, as the login test does.
TEST_F(ServerOutageItest, AShutdownIsOneCalmNoticeTakenBackOnceSignedInAgain) {
  BuildRoster();
  testing_support::ScriptPeer bob;
  StartPeer(&bob, "bob@localhost/peer");
  testing_support::WitnessRelay relay(server_.port());
  ASSERT_NE(relay.port(), 0);
  testing_support::RunWithDeadline([&] {
    tune_options_ = [](CMainApp::Options* options) {
      options->account_poll_ms = 10 * 60 * 1000;
      options->time_scale = 0.1;
    };
    testing_support::StoreLoopbackAccounts({"alice"}, relay.port(), kPassword);
    NewHub();
    // The TLS records the server sent after it was told to stop: its
    // close_notify alone, or its last words before it.
    int last_records = 0;
    bool signed_in = false, settled = false, told = false, back = false, notice_gone = false;
    int other_dialogs = 0;
    QString offline_caption, notice_text;
    // The log of the server that shut down (a restart starts a new one).
    std::string shutdown_log;
    int selected_tab = -1;
    bool buddy_list_visible = false;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) {
        ++other_dialogs;
        return;
      }
      const CBuddy* buddy = nullptr;
      signed_in = ProcessEventsUntil([&] {
        buddy = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
        return hub_->SignInsHandled() >= 1 && buddy && !buddy->GetPresences().empty();
      });
      if (signed_in) {
        hub_->GetFirstAccount()->SendChatMessage(buzz::Jid("bob@localhost"), "after the sign-in");
        settled = ProcessEventsUntil([&] { return bob.Find("^RECV <message") >= 0; });
        bob.Send("<presence><status>Back at six</status></presence>");
        const bool seen = ProcessEventsUntil(
            [&] { return buddy->GetStatusText() == QStringLiteral("Back at six"); });
        settled = settled && seen;
      }
      const size_t before_stop = relay.from_server().size();
      server_.Stop();
      told =
          ProcessEventsUntil([&] { return factory_.notice() && factory_.notice()->isVisible(); });
      if (ProcessEventsUntil([&] { return relay.server_ended(); })) {
        last_records = testing_support::CountTlsRecords(relay.from_server().substr(before_stop));
      }
      offline_caption = window->tab_strip()->GetItem(0).text;
      if (told) {
        notice_text = factory_.notice()->text();
        QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
        factory_.notice()->grab().save(QString::fromStdString(
            testing_support::BuildPath("screenshots/server-outage-notice.png")));
      }
      shutdown_log = server_.log();
      ASSERT_TRUE(server_.Start());
      back = ProcessEventsUntil([&] { return hub_->SignInsHandled() >= 2; });
      notice_gone = factory_.notice() == nullptr;
      selected_tab = window->tab_strip()->GetCurSel();
      buddy_list_visible = window->tab_strip()->buddy_list_page() &&
                           window->tab_strip()->buddy_list_page()->isVisible();
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(signed_in) << "signed in, bob online";
    EXPECT_TRUE(settled) << "bob had the line and his new status was seen\n" << bob.Transcript();
    ASSERT_TRUE(told);
    EXPECT_EQ(offline_caption, QStringLiteral("Offline"));
    // The server says it shuts down, and that is what the user is told:
    // its last words are read before the connection's end. Without them
    // the connection was lost, and that is told.
    ASSERT_GE(last_records, 1) << "the server hung up without closing TLS";
    const QString said =
        last_records > 1 ? QStringLiteral("The server 127.0.0.1 is shutting down or restarting.")
                         : QStringLiteral("The connection to the server 127.0.0.1 was lost.");
    EXPECT_TRUE(notice_text.startsWith(said))
        << notice_text.toStdString() << "\nTLS records after the stop: " << last_records
        << "\nthe log of the server that shut down:\n"
        << shutdown_log;
    if (last_records == 1) std::printf("the server closed TLS without its last words\n");
    EXPECT_FALSE(notice_text.contains(QStringLiteral("cannot be reached")));
    EXPECT_FALSE(notice_text.contains(QStringLiteral("Settings"), Qt::CaseInsensitive));
    EXPECT_TRUE(back) << server_.log();
    EXPECT_TRUE(notice_gone);
    // One notice for the whole outage, the refused attempts while the
    // server was down among it; nothing to answer, no editor.
    EXPECT_EQ(factory_.notices_shown(), 1);
    EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
    EXPECT_EQ(other_dialogs, 0);
    EXPECT_EQ(selected_tab, 0);
    EXPECT_TRUE(buddy_list_visible);
  });
}

// The user's Logout closes the stream; Login pressed before the close has
// reached the window signs in once the account has stopped.
TEST_F(ServerOutageItest, LoginPressedWhileTheAccountIsClosingSignsInOnceStopped) {
  testing_support::RunWithDeadline([&] {
    StoreAccount();
    bool signed_in = false, closing = false, again = false;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      signed_in = ProcessEventsUntil([&] { return hub_->SignInsHandled() >= 1; });
      CJabber* account = hub_->GetFirstAccount();
      window->OnCommand(menu_ids::kLogout);
      // No events turned: the close has not reached the window yet.
      closing = testing_support::WaitUntil([&] { return account->GetState() == kAccountClosed; });
      window->OnCommand(menu_ids::kLogin);
      again = ProcessEventsUntil([&] { return hub_->SignInsHandled() >= 2; });
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(signed_in);
    ASSERT_TRUE(closing);
    EXPECT_TRUE(again) << "the server's log:\n" << server_.log();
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

// A second copy of the program signs in to alice's account (the same
// resource: every copy binds the same one) and the server throws this one
// off with "conflict". Signing in again would only throw the other off, and
// it back in turn: this copy stays signed out, says why once, and the
// other's connection stays up. 40 s of the program's clock cover its first
// four retries (after 2, 4, 8 and 16 s).
TEST_F(StreamErrorItest, ASignInElsewhereEndsTheSessionForGoodAndIsSaidOnce) {
  testing_support::RunWithDeadline([&] {
    constexpr double kTimeScale = 0.1;
    constexpr auto kProgramClockWait = std::chrono::seconds(40);
    tune_options_ = [&](CMainApp::Options* options) {
      options->account_poll_ms = 10 * 60 * 1000;
      options->time_scale = kTimeScale;
    };
    StoreAccount();
    testing_support::ScriptPeer other;
    bool signed_in = false, thrown_off = false, signed_in_again = false, other_thrown_off = false;
    bool retry_pending = true, other_answers = false, login_open = false;
    int other_dialogs = 0;
    QString entry;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) {
        ++other_dialogs;
        return;
      }
      signed_in = ProcessEventsUntil([&] { return hub_->SignInsHandled() >= 1; });
      ASSERT_TRUE(other.Start("xmpp_user_peer.py", {"alice@localhost/velmora", kPassword,
                                                    "127.0.0.1", std::to_string(server_.port())}));
      // Told: the close has been handled, and any retry is on its way.
      thrown_off =
          ProcessEventsUntil([&] { return other.Find("^READY ") >= 0 && !messages_.empty(); });
      const auto program_clock_wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(kProgramClockWait * kTimeScale);
      signed_in_again = testing_support::ProcessEventsUntil(
          [&] { return hub_->SignInsHandled() >= 2 || other.Find("conflict|^DISCONNECTED") >= 0; },
          program_clock_wait);
      other_thrown_off = other.Find("conflict|^DISCONNECTED") >= 0;
      retry_pending = hub_->services()->reconnector->IsReconnectPending();
      platform_ui::CommandUi login;
      login.id = menu_ids::kLogin;
      window->UpdateCommandUi(&login);
      login_open = login.enabled;
      entry = hub_->GetFirstAccount()->GetStateText();
      // A peer thrown off has gone: nothing to ask it.
      if (other_thrown_off) {
        window->OnCommand(menu_ids::kExit);
        return;
      }
      other.Send("<iq type='get' id='still-here'><query xmlns='jabber:iq:roster'/></iq>");
      other_answers = ProcessEventsUntil([&] {
        return other.Find("^RECV <iq(?=[^>]*id=\"still-here\")(?=[^>]*type=\"result\")") >= 0;
      });
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    ASSERT_TRUE(signed_in);
    ASSERT_TRUE(thrown_off) << other.Transcript();
    EXPECT_FALSE(signed_in_again) << "sign-ins: " << hub_->SignInsHandled() << "\n"
                                  << other.Transcript();
    EXPECT_FALSE(other_thrown_off) << other.Transcript();
    EXPECT_FALSE(retry_pending);
    // What the box offers: signing in here again is the user's choice.
    EXPECT_TRUE(login_open);
    EXPECT_FALSE(entry.contains(QStringLiteral("will retry"))) << entry.toStdString();
    EXPECT_TRUE(other_answers) << other.Transcript();
    // Said once, plainly, with nothing to answer or edit: the settings
    // are not at fault.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].contains(QStringLiteral("signed in from another place")))
        << messages_[0].toStdString();
    EXPECT_FALSE(messages_[0].contains(QStringLiteral("Settings"))) << messages_[0].toStdString();
    EXPECT_EQ(factory_.notices_shown(), 0);
    EXPECT_EQ(other_dialogs, 0);
  });
}

// Alice is in a room when a sign-in elsewhere throws her off: the box that
// says why comes first, then the question about her rooms, each once. The
// real boxes, answered with their keys; a picture of each goes to the build
// folder.
TEST_F(StreamErrorItest, InARoomASignInElsewhereIsExplainedBeforeTheRoomsQuestion) {
  testing_support::RunWithDeadline([&] {
    const std::string room = "lounge@conference.localhost";
    StoreAccount();
    platform_ui::SetMessageBoxResponder(nullptr);
    testing_support::ScriptPeer other;
    bool in_room = false, thrown_off = false;
    std::vector<QString> boxes;
    std::vector<std::string> answered;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) return;
      ASSERT_TRUE(ProcessEventsUntil([&] { return hub_->SignInsHandled() >= 1; }));
      hub_->GetBuddyCollection()->JoinChatRoom(QString::fromStdString(room), QStringLiteral("Al"),
                                               QString());
      in_room = ProcessEventsUntil([&] {
        CBuddy* joined = hub_->GetBuddyCollection()->FindByJid(buzz::Jid(room));
        return joined && joined->FindParticipant(QStringLiteral("Al")).IsValid();
      });
      ModalPlayer player;
      player.AnswerWith(ModalPlayer::Answer::kYes);
      player.LookAtBoxes([&](QMessageBox* box) {
        const std::string shot =
            "sign-in-elsewhere-in-a-room-box-" + std::to_string(player.boxes().size()) + ".png";
        QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
        box->grab().save(QString::fromStdString(testing_support::BuildPath("screenshots/" + shot)));
      });
      ASSERT_TRUE(other.Start("xmpp_user_peer.py", {"alice@localhost/velmora", kPassword,
                                                    "127.0.0.1", std::to_string(server_.port())}));
      thrown_off = ProcessEventsUntil([&] {
        return other.Find("^READY ") >= 0 && player.boxes().size() >= 2 && ModalPlayer::Idle();
      });
      boxes = player.boxes();
      answered = player.log();
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    ASSERT_TRUE(in_room);
    EXPECT_TRUE(thrown_off) << other.Transcript();
    QStringList told;
    for (const QString& text : boxes) told << text.left(60);
    const std::string order = told.join(QStringLiteral(" | ")).toStdString();
    ASSERT_EQ(boxes.size(), 2u) << "boxes in order: " << order;
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("signed in from another place")))
        << "first box: " << order;
    EXPECT_TRUE(boxes[1].startsWith(QStringLiteral("You are currently participating")))
        << "second box: " << order;
    EXPECT_EQ(answered, (std::vector<std::string>{"box: Enter", "question: Yes"}));
  });
}

// alice shares her folder with everyone ("File share on" from Menu >
// Status) when a sign-in elsewhere throws her off; the sign-in ended the
// sharing with it (her bot no longer answers bob). Signed in again with
// Login from the menu, what her tab and bob's list show of her is the
// status in force: the status a sign-in takes, not "File share on".
TEST_F(StreamErrorItest, SignedInAgainAfterASignInElsewhereTheStatusShownIsTheStatusInForce) {
  testing_support::ScratchFolder scratch;
  const std::string shared = scratch / "shared";
  std::filesystem::create_directories(shared);
  BuildRoster();
  // bob sees alice's status.
  testing_support::ScriptPeer bob;
  StartPeer(&bob, "bob@localhost/peer");
  ASSERT_NO_FATAL_FAILURE(AllowToSeeAlice(&bob, "bob"));
  // The status bob last saw of alice's program, from line |from| of his
  // transcript on; empty when none.
  auto seen_by_bob = [&](size_t from) {
    const std::regex status("<status>([^<]*)</status>");
    std::string last;
    for (int at =
             bob.Find("RECV <presence(?![^>]*type=)[^>]*from=\"alice@localhost/velmora\"", from);
         at >= 0; at = bob.Find("RECV <presence(?![^>]*type=)[^>]*from=\"alice@localhost/velmora\"",
                                at + 1)) {
      std::smatch said;
      const std::string& line = bob.lines()[at];
      last = std::regex_search(line, said, status) ? said[1].str() : std::string("(no status)");
    }
    return last;
  };
  StoreAccount();
  testing_support::RunWithDeadline([&] {
    QString tab_sharing, tab_again;
    std::string bob_saw_sharing, bob_saw_again;
    bool thrown_off = false, flag_after = true;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* chooser = dynamic_cast<CFileSelectDialog*>(shown)) {
        chooser->OpenTreeAlong(QString::fromStdString(shared));
        chooser->OnCommand(platform_ui::IDOK);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) return;
      auto signed_in = [&] {
        const CJabber* alice = hub_->GetFirstAccount();
        return alice != nullptr && alice->GetState() == kAccountSignedIn;
      };
      auto tab = [&] { return window->tab_strip()->GetItem(0).text; };
      auto menu = [&](int command, const QString& label) {
        window->ShowTab(0, nullptr);
        ModalPlayer player;
        player.PickCommand(command);
        if (!label.isEmpty()) player.PickLabel(label);
        QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
        EXPECT_TRUE(ProcessEventsUntil([&] { return ModalPlayer::Idle(); }));
      };
      ASSERT_TRUE(ProcessEventsUntil(signed_in)) << "signed in";
      // bob is seen online once the sign-in has settled: the status alice
      // picks from then on is her own, kept over a close that is retried.
      ASSERT_TRUE(ProcessEventsUntil([&] {
        const CBuddy* buddy = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
        return buddy != nullptr && !buddy->GetPresences().empty();
      })) << "bob online";
      menu(menu_ids::kStatus, QStringLiteral("File share on"));
      ASSERT_TRUE(hub_->IsFileShareOn()) << "File share on";
      ASSERT_TRUE(ProcessEventsUntil([&] { return seen_by_bob(0) == "File share on"; }))
          << bob.Transcript();
      bob_saw_sharing = seen_by_bob(0);
      tab_sharing = tab();
      {
        testing_support::ScriptPeer other;
        ASSERT_TRUE(other.Start(
            "xmpp_user_peer.py",
            {"alice@localhost/velmora", kPassword, "127.0.0.1", std::to_string(server_.port())}));
        thrown_off = ProcessEventsUntil(
            [&] { return other.Find("^READY ") >= 0 && !messages_.empty() && !signed_in(); });
      }
      ASSERT_TRUE(thrown_off);
      const size_t from = bob.lines().size();
      menu(menu_ids::kLogin, QString());
      ASSERT_TRUE(ProcessEventsUntil(signed_in)) << "signed in again";
      ASSERT_TRUE(ProcessEventsUntil([&] { return !seen_by_bob(from).empty(); }))
          << bob.Transcript();
      bob_saw_again = seen_by_bob(from);
      ASSERT_TRUE(ProcessEventsUntil([&] { return tab() != QStringLiteral("Offline"); }));
      tab_again = tab();
      flag_after = hub_->IsFileShareOn();
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_EQ(tab_sharing.toStdString(), "File share on");
    EXPECT_EQ(bob_saw_sharing, "File share on");
    // The sign-in elsewhere ended the sharing; what is shown follows it.
    EXPECT_FALSE(flag_after) << "sharing after the sign-in elsewhere";
    EXPECT_EQ(tab_again.toStdString(), "On Quorvane") << "alice's tab signed in again";
    EXPECT_EQ(bob_saw_again, "On Quorvane") << "alice's status in bob's list";
  });
}

}  // namespace
