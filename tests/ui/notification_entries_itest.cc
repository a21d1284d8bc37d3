// Every kind of entry the program adds to the notification list under the
// buddy list, as alice sees it against a real Prosody: the data connection
// being set up, a buddy's line, a call nobody answered (after a line, and
// with nothing said before), and the account once she logged out. Each
// entry reads what happened; a missed call never shows an older line in its
// place. Screenshots of the window go to the build folder.
#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/main_app.h"
#include "platform/connection_manager.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/file_tree.h"
#include "tests/support/peer_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/script_peer.h"
#include "tests/support/wav_file.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/my_text_dialog.h"

namespace {

using testing_support::ScriptPeer;

void SaveShot(QWidget* widget, const std::string& name) {
  QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
  widget->grab().save(
      QString::fromStdString(testing_support::BuildPath("screenshots/" + name + ".png")));
}

class NotificationEntriesItest : public XmppWindowTest {
 protected:
  void SetUp() override {
    XmppWindowTest::SetUp();
    ASSERT_TRUE(testing_support::WriteWav(scratch_ / "caller-says.wav",
                                          testing_support::Tone(8000 * 10, 440, 0.316)));
  }

  // The test tool signed in as |user| calls alice and gives up after 3 s;
  // it leaves once |seen| exists.
  bool StartCaller(testing_support::PeerProcess* tool, const std::string& user,
                   const std::string& seen) {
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
                                              "--no-answer-ms",
                                              "3000",
                                              "--unheard",
                                              "yes",
                                              "--leave-when",
                                              seen};
    argv.insert(argv.end(), command.begin(), command.end());
    return tool->Start(argv);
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

        platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
          if (auto* question = dynamic_cast<CMyTextDialog*>(shown)) {
            ++questions;
            EXPECT_TRUE(ProcessEventsUntil([&] { return question->ended(); }));
            return;
          }
          auto* window = dynamic_cast<CMainDialog*>(shown);
          if (!window) return;
          auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
          ASSERT_NE(page, nullptr);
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
            SaveShot(window, "notification-entry-" + slug);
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
      },
      std::chrono::seconds(180));
}

}  // namespace
