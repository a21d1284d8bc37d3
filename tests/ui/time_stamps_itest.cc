// The time stamp that follows two minutes of silence in a conversation, as
// alice reads it in the chat page against a real Prosody: it dates the line
// before it with the minute that line was received or left, and says which
// it was. The hub's clock is the test's; its timers run a hundred times
// faster, so the stamp comes 1.2 s after the line. Screenshots of each
// conversation go to the build folder.
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_line_state.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/message.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/screenshots.h"
#include "tests/support/script_peer.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/multiline_list.h"

namespace {

using testing_support::ScriptPeer;

constexpr char kRoom[] = "lounge@conference.localhost";

using testing_support::SavePng;

// Wednesday 16 December 2026, |hour|:|minute|:|second| local time.
time_t Wednesday(int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 16;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

bool IsStamp(const QString& text) {
  for (const char* word : {"Received at ", "Sent at ", "Typed at "}) {
    if (text.startsWith(QLatin1String(word))) return true;
  }
  return false;
}

class TimeStampsItest : public XmppWindowTest {
 protected:
  // The first stamp the chat page shows after the line ending in |line|;
  // empty while there is none.
  static QString StampAfter(CChatDialog* chat, const QString& line) {
    const std::vector<QString> texts = chat->message_list()->ItemTexts();
    bool after = false;
    for (const QString& text : texts) {
      if (after && IsStamp(text)) return text;
      if (text.endsWith(line)) after = true;
    }
    return QString();
  }

  std::atomic<time_t> now_{0};
};

// Each row says its line at minute :MM and the silence runs past :MM+2;
// the stamp must carry the row's word and minute :MM.
TEST_F(TimeStampsItest, AStampSaysWhatBecameOfTheLineAndWhen) {
  testing_support::RunWithDeadline(
      [&] {
        BuildRoster({"bob", "carol"});
        ScriptPeer bob, carol;
        StartPeer(&bob, "bob@localhost/peer");
        StartPeer(&carol, "carol@localhost/peer");
        now_ = Wednesday(10, 20, 0);
        tune_options_ = [&](CMainApp::Options* options) {
          options->clock = [this] { return now_.load(); };
          options->time_scale = 0.01;
        };
        StoreAccount();
        // Keep the room over the sign-out.
        answer_ = platform_ui::IDYES;

        enum class Said { kReceived, kTyped };
        struct Row {
          std::string name;
          const char* conversation;
          Said said;
          QString line;
          int minute;
          QString stamp;
        };
        const Row rows[] = {
            {"a line received", "bob@localhost", Said::kReceived, QStringLiteral("stamp probe"), 26,
             QStringLiteral("Received at 10:26 AM on Wednesday")},
            {"a line sent", "carol@localhost", Said::kTyped, QStringLiteral("sent probe"), 31,
             QStringLiteral("Sent at 10:31 AM on Wednesday")},
            {"one's own room line", kRoom, Said::kTyped, QStringLiteral("room probe"), 36,
             QStringLiteral("Sent at 10:36 AM on Wednesday")},
            {"a line not sent (signed out)", "bob@localhost", Said::kTyped,
             QStringLiteral("unsent probe"), 41, QStringLiteral("Typed at 10:41 AM on Wednesday")},
        };
        std::vector<QString> seen(std::size(rows));

        platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
          auto* window = dynamic_cast<CMainDialog*>(shown);
          if (!window) return;
          ASSERT_TRUE(ProcessEventsUntil([&] { return hub_->SignInsHandled() >= 1; }));
          CBuddyCollection* buddies = hub_->GetBuddyCollection();
          ASSERT_TRUE(ProcessEventsUntil([&] {
            return buddies->FindByJid(buzz::Jid("bob@localhost")) &&
                   buddies->FindByJid(buzz::Jid("carol@localhost"));
          }));
          hub_->SetNickname(QStringLiteral("Al"));
          buddies->JoinChatRoom(QString::fromLatin1(kRoom), QStringLiteral("Al"), QString());
          ASSERT_TRUE(ProcessEventsUntil([&] {
            CBuddy* room = buddies->FindByJid(buzz::Jid(kRoom));
            return room && room->FindParticipant(QStringLiteral("Al")).IsValid();
          }));

          for (size_t i = 0; i < std::size(rows); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.name);
            if (row.stamp.startsWith(QStringLiteral("Typed"))) {
              // Signed out through the left soft key's Logout, from the
              // buddy list.
              window->ShowTab(0, nullptr);
              ModalPlayer player;
              player.PickCommand(menu_ids::kLogout);
              QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
              CJabber* account = hub_->GetFirstAccount();
              ASSERT_TRUE(ProcessEventsUntil([&] {
                return ModalPlayer::Idle() && !account->HasThread() && account->GetState() == 0;
              }));
            }
            CBuddy* buddy = buddies->FindByJid(buzz::Jid(row.conversation));
            ASSERT_NE(buddy, nullptr);
            window->OpenChatWithBuddy(buddy, 1);
            CChatDialog* chat = window->tab_strip()->chat_page();
            ASSERT_NE(chat, nullptr);
            ASSERT_EQ(chat->GetBuddy(), buddy);
            now_ = Wednesday(10, row.minute, 5);
            if (row.said == Said::kReceived) {
              bob.Send("<message to='alice@localhost' type='chat'><body>" + row.line.toStdString() +
                       "</body></message>");
            } else {
              chat->entry_field()->setFocus();
              QTest::keyClicks(chat->entry_field(), row.line);
              QTest::keyClick(chat->entry_field(), Qt::Key_Return);
            }
            // The line is shown, and what became of it is settled: it
            // left (a room's line shows once the room echoes it), or it
            // says why not.
            EXPECT_TRUE(ProcessEventsUntil([&] {
              for (const auto& item : buddy->GetHistory()) {
                if (!item->text.endsWith(row.line)) continue;
                if (buddy->IsChatRoom()) return item->line_id == 0;
                return IsFinal(item->line_state);
              }
              return false;
            })) << "the line";
            // The silence runs past two minutes.
            now_ = Wednesday(10, row.minute + 2, 40);
            EXPECT_TRUE(ProcessEventsUntil([&] { return !StampAfter(chat, row.line).isEmpty(); }))
                << "a stamp";
            seen[i] = StampAfter(chat, row.line);
            std::string slug = row.name;
            for (char& c : slug) c = c == ' ' || c == '(' || c == ')' || c == '\'' ? '-' : c;
            SavePng(window, "time-stamp-" + slug);
          }
          window->OnCommand(menu_ids::kExit);
        });
        hub_->Run();
        platform_ui::SetModalHook(nullptr);
        for (size_t i = 0; i < std::size(rows); ++i) {
          EXPECT_EQ(seen[i].toStdString(), rows[i].stamp.toStdString())
              << rows[i].name << ": line \"" << rows[i].line.toStdString()
              << "\" said at 10:" << rows[i].minute << ", stamp read \"" << seen[i].toStdString()
              << "\"";
        }
        EXPECT_FALSE(seen.back().startsWith(QStringLiteral("Sent at")))
            << "a line not sent is never called sent";
      });
}

}  // namespace
