// Every kind of entry the program adds to the notification list under the
// buddy list, as alice sees it against a real Prosody: the data connection
// being set up, a buddy's line, a call nobody answered (after a line, and
// with nothing said before), and the account once she logged out. Each
// entry reads what happened; a missed call never shows an older line in its
// place, and one that comes while the caller's chat is on screen waits
// under the buddy list once that chat is closed, until she opens it.
// Screenshots of the window go to the build folder.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTest>

#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_alerts.h"
#include "app/hub_notifications.h"
#include "app/hub_services.h"
#include "app/main_app.h"
#include "app/message.h"
#include "platform/connection_manager.h"
#include "platform/wave_device.h"
#include "platform/wave_file_backend.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/file_tree.h"
#include "tests/support/peer_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/screenshots.h"
#include "tests/support/script_peer.h"
#include "tests/support/wav_file.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/multiline_list.h"
#include "ui/my_text_dialog.h"
#include "voice/call.h"

namespace {

using testing_support::ScriptPeer;

using testing_support::SavePng;

class NotificationEntriesItest : public XmppWindowTest {
 protected:
  void SetUp() override {
    XmppWindowTest::SetUp();
    ASSERT_TRUE(testing_support::WriteWav(scratch_ / "caller-says.wav",
                                          testing_support::Tone(8000 * 10, 440, 0.316)));
  }

  // The test tool signed in as |user| calls alice and, by default, gives up
  // after 3 s (|how| says otherwise); it leaves once |seen| exists.
  bool StartCaller(testing_support::PeerProcess* tool, const std::string& user,
                   const std::string& seen,
                   const std::vector<std::string>& how = {"--no-answer-ms", "3000"}) {
    std::vector<std::string> argv = {
        "env", "QUORVANE_AUDIO_BACKEND=file",
        "QUORVANE_AUDIO_CAPTURE_FILE=" + (scratch_ / "caller-says.wav"),
        "QUORVANE_AUDIO_PLAYOUT_FILE=" + (scratch_ / (user + "-heard.wav")),
        "QUORVANE_HOME=" + (scratch_ / (user + "-home"))};
    const std::vector<std::string> command = {testing_support::JinglePeerPath(),
                                              "--server",
                                              "127.0.0.1:" + std::to_string(server_.port()),
                                              "--user",
                                              user,
                                              "--password",
                                              kPassword,
                                              "--role",
                                              "voice-call",
                                              "--peer",
                                              "alice@localhost/velmora",
                                              "--unheard",
                                              "yes",
                                              "--leave-when",
                                              seen};
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), how.begin(), how.end());
    return tool->Start(argv);
  }

  // Runs |with_window| on the main window and its buddy-list page once the
  // program shows them. A call's question is left unanswered until the
  // caller gives up, and counted in |questions|.
  void OnMainWindow(int* questions,
                    const std::function<void(CMainDialog*, CBuddyListDialog*)>& with_window) {
    platform_ui::SetModalHook([with_window, questions](platform_ui::DialogBase* shown) {
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        ++*questions;
        EXPECT_TRUE(ProcessEventsUntil([&] { return question->ended(); }));
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) return;
      auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
      ASSERT_NE(page, nullptr);
      with_window(window, page);
    });
  }

  // The rows of the buddy list's notification list, top to bottom.
  static QStringList Rows(CBuddyListDialog* page) {
    QStringList rows;
    for (int row = 0; row < page->notification_list()->GetItemCount(); ++row)
      rows << page->notification_list()->GetItemText(row, 0);
    return rows;
  }

  testing_support::ScratchFolder scratch_;
};

// Each row does what brings its entry, then the entry must read |text|;
// |not_text|, when given, is what the entry must no longer read.
TEST_F(NotificationEntriesItest, EveryKindOfEntryReadsWhatHappened) {
  testing_support::RunWithDeadline(
      [&] {
        BuildRoster({"bob", "carol"});
        ScriptPeer bob;
        StartPeer(&bob, "bob@localhost/peer");
        platform::ScriptedConnectionManager* connection = nullptr;
        tune_options_ = [&](CMainApp::Options* options) {
          auto scripted = std::make_unique<platform::ScriptedConnectionManager>();
          // Held while being set up, until the test lets it come.
          scripted->Script(platform::ScriptedConnectionManager::Outcome::kPending);
          connection = scripted.get();
          options->connection_manager = std::move(scripted);
        };
        StoreAccount();

        struct Row {
          std::string name;
          std::function<void(CMainDialog*)> act;
          QString text;
          QString not_text;
        };
        struct Seen {
          std::string name;
          QString text, not_text;
          QStringList rows;
          bool found = false, stale = false;
        };
        std::vector<Seen> seen;
        int questions = 0;
        testing_support::PeerProcess bob_caller, carol_caller;

        // A call left ringing until the caller gives up; the question goes
        // with it.
        auto missed_call = [&](testing_support::PeerProcess* tool, const std::string& user) {
          const std::string left = scratch_ / (user + "-may-leave");
          ASSERT_TRUE(StartCaller(tool, user, left));
          EXPECT_TRUE(ProcessEventsUntil([&] {
            return tool->WaitForOutputLine("^(CALL-ENDED .*)$", nullptr, 10);
          })) << tool->out()
              << tool->err();
          testing_support::WriteWholeFile(left, "");
          EXPECT_EQ(0, tool->Wait(60000)) << tool->out() << tool->err();
        };
        const Row rows[] = {
            {"the data connection being set up", [](CMainDialog*) {},
             QStringLiteral("Connecting to Internet (0)"), QString()},
            {"a line from bob",
             [&](CMainDialog*) {
               connection->Report(platform::ConnectionManager::kConnected);
               ASSERT_TRUE(ProcessEventsUntil([&] {
                 CBuddyCollection* buddies = hub_->GetBuddyCollection();
                 return hub_->SignInsHandled() >= 1 &&
                        buddies->FindByJid(buzz::Jid("bob@localhost")) &&
                        buddies->FindByJid(buzz::Jid("carol@localhost"));
               }));
               bob.Send(
                   "<message to='alice@localhost' type='chat'><body>are you there?</body>"
                   "</message>");
             },
             QStringLiteral("bob: are you there?"), QString()},
            {"a call from bob nobody answered, after his line",
             [&](CMainDialog*) { missed_call(&bob_caller, "bob"); },
             QStringLiteral("Missed call from bob"), QStringLiteral("bob: are you there?")},
            {"a call from carol nobody answered, nothing said before",
             [&](CMainDialog*) { missed_call(&carol_caller, "carol"); },
             QStringLiteral("Missed call from carol"), QString()},
            {"the account after Logout",
             [&](CMainDialog* window) {
               ModalPlayer player;
               player.PickCommand(menu_ids::kLogout);
               QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
               EXPECT_TRUE(ProcessEventsUntil([] { return ModalPlayer::Idle(); }));
             },
             QStringLiteral("logged out..."), QString()},
        };

        OnMainWindow(&questions, [&](CMainDialog* window, CBuddyListDialog* page) {
          for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            row.act(window);
            Seen result;
            result.name = row.name;
            result.text = row.text;
            result.not_text = row.not_text;
            result.found = ProcessEventsUntil([&] { return Rows(page).contains(row.text); });
            result.rows = Rows(page);
            result.stale = !row.not_text.isEmpty() && result.rows.contains(row.not_text);
            seen.push_back(result);
            std::string slug = row.name;
            for (char& c : slug) c = c == ' ' || c == ',' ? '-' : c;
            SavePng(window, "notification-entry-" + slug);
          }
          window->OnCommand(menu_ids::kExit);
        });
        hub_->Run();
        platform_ui::SetModalHook(nullptr);
        EXPECT_EQ(questions, 2) << "one question per call";
        ASSERT_EQ(seen.size(), std::size(rows));
        for (const Seen& row : seen) {
          EXPECT_TRUE(row.found) << row.name << ": wanted entry \"" << row.text.toStdString()
                                 << "\", rows shown: \""
                                 << row.rows.join(QStringLiteral("\" | \"")).toStdString() << "\"";
          EXPECT_FALSE(row.stale) << row.name << ": an entry still reads \""
                                  << row.not_text.toStdString() << "\"";
        }
      });
}

// Bob's chat is on screen when his call goes unanswered: nobody may have
// been there. Closed with its own soft key, the chat leaves the call listed
// under the buddy list; Enter on that row opens bob's chat, and with that
// the entry goes.
TEST_F(NotificationEntriesItest, AMissedCallWhileTheCallersChatIsShownWaitsUnderTheBuddyList) {
  testing_support::RunWithDeadline(
      [&] {
        BuildRoster({"bob"});
        StoreAccount();
        const QString missed = QStringLiteral("Missed call from bob");
        bool chat_shown = false, line_in_chat = false, listed_after_close = false;
        bool list_in_view = false, reopened = false, gone_once_seen = false;
        QStringList rows_after_close, rows_once_seen;
        testing_support::PeerProcess caller;
        int questions = 0;
        OnMainWindow(&questions, [&](CMainDialog* window, CBuddyListDialog* page) {
          // The keyboard is in the window, as the desktop gives it a window
          // that opens.
          window->activateWindow();
          ASSERT_TRUE(ProcessEventsUntil([&] { return window->isActiveWindow(); }));
          CBuddy* bob = nullptr;
          int bob_row = -1;
          ASSERT_TRUE(ProcessEventsUntil([&] {
            bob = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
            for (int row = 0; bob && row < page->buddy_list()->GetItemCount(); ++row) {
              if (page->BuddyOfRow(row) == bob) bob_row = row;
            }
            return hub_->SignInsHandled() >= 1 && bob_row >= 0;
          }));
          // Enter on bob's row opens his chat.
          page->FocusList();
          page->buddy_list()->SetSelectionMark(bob_row);
          QTest::keyClick(page->buddy_list(), Qt::Key_Return);
          CChatDialog* chat = window->tab_strip()->chat_page();
          chat_shown = chat && chat->isVisible() && chat->GetBuddy() == bob;
          ASSERT_TRUE(chat_shown);

          const std::string left = scratch_ / "bob-may-leave";
          ASSERT_TRUE(StartCaller(&caller, "bob", left));
          EXPECT_TRUE(ProcessEventsUntil([&] {
            return caller.WaitForOutputLine("^(CALL-ENDED .*)$", nullptr, 10);
          })) << caller.out()
              << caller.err();
          line_in_chat = ProcessEventsUntil([&] {
            const auto texts = chat->message_list()->ItemTexts();
            return !texts.empty() && texts.back() == missed;
          });
          SavePng(window, "missed-call-in-the-shown-chat");
          // The question went with the call: the keyboard is back in the
          // window.
          EXPECT_TRUE(ProcessEventsUntil([&] { return window->isActiveWindow(); }));

          // Menu > Close Session, as a person closes the chat.
          ModalPlayer player;
          player.PickCommand(menu_ids::kCloseSession);
          QTest::mouseClick(window->menu_bar()->right_key(), Qt::LeftButton);
          EXPECT_TRUE(ProcessEventsUntil([] { return ModalPlayer::Idle(); }));
          list_in_view = ProcessEventsUntil([&] { return page->isVisible(); });
          listed_after_close = ProcessEventsUntil([&] { return Rows(page).contains(missed); });
          rows_after_close = Rows(page);
          SavePng(window, "missed-call-after-the-chat-closed");

          // Enter on the row: bob's chat again, and the entry has been seen.
          page->FocusList();
          QTest::keyClick(page->buddy_list(), Qt::Key_Right);
          EXPECT_EQ(QApplication::focusWidget(), page->notification_list())
              << "Right goes to the row";
          QTest::keyClick(page->notification_list(), Qt::Key_Return);
          reopened = ProcessEventsUntil([&] {
            CChatDialog* again = window->tab_strip()->chat_page();
            return again && again->isVisible() && again->GetBuddy() == bob;
          });
          window->OnCommand(menu_ids::kGotoBuddyList);
          gone_once_seen = ProcessEventsUntil([&] {
            return page->isVisible() && !Rows(page).contains(missed) &&
                   hub_->services()->notifications->Find(bob) == nullptr;
          });
          rows_once_seen = Rows(page);
          SavePng(window, "missed-call-once-seen");
          testing_support::WriteWholeFile(left, "");
          window->OnCommand(menu_ids::kExit);
        });
        hub_->Run();
        platform_ui::SetModalHook(nullptr);
        EXPECT_EQ(0, caller.Wait(60000)) << caller.out() << caller.err();
        EXPECT_EQ(questions, 1) << "one question for the call";
        ASSERT_TRUE(chat_shown);
        EXPECT_TRUE(line_in_chat) << "the missed call's line in the chat on screen";
        EXPECT_TRUE(list_in_view) << "the buddy list in view once the chat closed";
        EXPECT_TRUE(listed_after_close)
            << "rows under the buddy list after the chat closed: \""
            << rows_after_close.join(QStringLiteral("\" | \"")).toStdString() << "\"";
        EXPECT_TRUE(reopened) << "Enter on the row opens bob's chat";
        EXPECT_TRUE(gone_once_seen)
            << "rows once the chat was opened from it: \""
            << rows_once_seen.join(QStringLiteral("\" | \"")).toStdString() << "\"";
      });
}

// Bob's program is killed while his call rings at alice's: her server
// says he is gone, the ring stops, and his call is listed as a missed one,
// in his chat and under the buddy list, as when a caller gives up: no box,
// no call told as lost. Sooner than the caller's own no-answer bound, which
// a caller's hang-up would come by at the latest.
TEST_F(NotificationEntriesItest, ACallerKilledWhileItRingsIsListedAsAMissedCall) {
  testing_support::RunWithDeadline([&] {
    BuildRoster({"bob"});
    // The ring plays, from the file beside the program, into a file.
    ASSERT_TRUE(testing_support::WriteWav(scratch_ / "quorvane_phone.wav",
                                          testing_support::Tone(4000, 700, 0.2)));
    tune_options_ = [&](CMainApp::Options* options) {
      options->executable_path = scratch_ / "quorvane";
    };
    platform::SetWaveBackendFactoryForTesting([&](platform::WaveDirection direction, int,
                                                  int* result) {
      platform::WaveFileBackend::Options options;
      options.path =
          scratch_ /
          (direction == platform::WaveDirection::kCapture ? "caller-says.wav" : "alice-heard.wav");
      return platform::WaveFileBackend::Create(direction, options, result);
    });
    StoreAccount();
    const QString missed = QStringLiteral("Missed call from bob");
    const std::string call_now = scratch_ / "bob-may-call";
    testing_support::PeerProcess caller;
    using Clock = std::chrono::steady_clock;
    int questions = 0;
    bool rang = false, ring_stopped = false, listed = false, entry = false;
    long long stopped_after_ms = -1;
    std::vector<std::string> lines;
    QStringList rows;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      const HubAlerts* alerts = hub_->services()->alerts;
      if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
        ++questions;
        rang = ProcessEventsUntil([&] { return alerts->IsRinging(); });
        const Clock::time_point killed = Clock::now();
        kill(caller.pid(), SIGKILL);
        ring_stopped =
            ProcessEventsUntil([&] { return question->ended() && !alerts->IsRinging(); });
        stopped_after_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
        SavePng(question, "call-from-a-killed-caller");
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) return;
      auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
      ASSERT_NE(page, nullptr);
      ASSERT_TRUE(StartCaller(&caller, "bob", scratch_ / "never", {"--call-when", call_now}));
      ASSERT_TRUE(caller.WaitForOutputLine("^(SIGNED-IN)$", nullptr))
          << caller.out() << caller.err();
      // Alice sees bob online before he calls: his going is news to her.
      CBuddy* bob = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] {
        bob = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
        return bob && !bob->GetPresences().empty();
      }));
      testing_support::WriteWholeFile(call_now, "");
      EXPECT_TRUE(ProcessEventsUntil([&] { return questions == 1 && ring_stopped; }))
          << caller.out() << caller.err();
      listed = ProcessEventsUntil([&] { return Rows(page).contains(missed); });
      rows = Rows(page);
      entry = hub_->services()->notifications->Find(bob) != nullptr;
      SavePng(window, "missed-call-from-a-killed-caller");
      for (const auto& held : bob->GetHistory()) {
        if (held->message_type == CMessage::kStatus) lines.push_back(held->text.toStdString());
      }
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    platform_ui::SetModalHook(nullptr);
    hub_.reset();
    platform::SetWaveBackendFactoryForTesting(nullptr);
    caller.Wait(60000);
    EXPECT_EQ(questions, 1) << "one question for the call";
    EXPECT_TRUE(rang) << "the call rang";
    EXPECT_TRUE(ring_stopped) << "the ring went on once bob was gone";
    EXPECT_LT(stopped_after_ms, cricket::Call::kNoAnswerTimeoutMs)
        << "the ring stopped only " << stopped_after_ms << " ms after bob was killed";
    EXPECT_TRUE(listed) << "rows under the buddy list: \""
                        << rows.join(QStringLiteral("\" | \"")).toStdString() << "\"";
    EXPECT_TRUE(entry) << "bob's notification entry";
    EXPECT_EQ(lines, std::vector<std::string>{missed.toStdString()}) << "bob's conversation";
    std::vector<std::string> boxes;
    for (const QString& box : messages_) boxes.push_back(box.toStdString());
    EXPECT_EQ(boxes, std::vector<std::string>{}) << "boxes shown";
  });
}

}  // namespace
