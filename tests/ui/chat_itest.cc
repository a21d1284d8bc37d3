// Chatting against a real Prosody with slixmpp buddies: presences reorder
// the buddy list and change its icons, a line from a buddy raises a
// notification row and shows in the open conversation, and a line typed in
// the chat reaches the buddy; typed while the account is not signed in, it
// waits for the next sign-in or says why it was not sent.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_appearance.h"
#include "app/chat_line_state.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/message.h"
#include "app/registry_settings.h"
#include "platform/ui/shell.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/prosody_server.h"
#include "tests/support/qt_events.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/screenshots.h"
#include "tests/support/script_peer.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/multiline_list.h"

namespace {

using testing_support::ScriptPeer;

class ChatTest : public XmppWindowTest {
 protected:
  // Alice's roster holds bob and carol, and she sees their presence.
  void BuildRoster() {
    ScriptPeer setup;
    StartPeer(&setup, "alice@localhost/setup");
    for (auto* buddy : {&bob_, &carol_}) {
      const std::string user = buddy == &bob_ ? "bob" : "carol";
      setup.Send("<iq type='set' id='add-" + user + "'><query xmlns='jabber:iq:roster'><item jid='" +
                 user + "@localhost'/></query></iq>");
      setup.Send("<presence to='" + user + "@localhost' type='subscribe'/>");
      ASSERT_TRUE(buddy->WaitForLine("RECV <presence[^>]*type=\"subscribe\"")) << buddy->Transcript();
      buddy->Send("<presence to='alice@localhost' type='subscribed'/>");
      ASSERT_TRUE(setup.WaitForLine("RECV <iq.*<item (?=[^>]*jid=\"" + user +
                                        "@localhost\")(?=[^>]*subscription=\"to\")"))
          << setup.Transcript();
      // Offline when alice signs in.
      buddy->Send("<presence type='unavailable'/>");
    }
  }

  // The users of the buddy rows, top to bottom.
  static std::vector<std::string> Order(CBuddyListDialog* page) {
    std::vector<std::string> users;
    for (int row = 0; row < page->buddy_list()->GetItemCount(); ++row) {
      CBuddy* buddy = page->BuddyOfRow(row);
      users.push_back(buddy ? buddy->GetJid().node() : "?");
    }
    return users;
  }

  // The status icon of |user|'s row, -1 without a row.
  int IconOf(CBuddyListDialog* page, const std::string& user) {
    for (int row = 0; row < page->buddy_list()->GetItemCount(); ++row) {
      CBuddy* buddy = page->BuddyOfRow(row);
      if (buddy && buddy->GetJid().node() == user) return BuddyIconIndex(*buddy);
    }
    return -1;
  }

  // The lines of a conversation but its time stamps.
  static std::vector<QString> Lines(const std::vector<QString>& texts) {
    std::vector<QString> lines;
    for (const QString& text : texts) {
      if (!text.startsWith(QStringLiteral("Received at ")) &&
          !text.startsWith(QStringLiteral("Sent at ")) &&
          !text.startsWith(QStringLiteral("Typed at ")))
        lines.push_back(text);
    }
    return lines;
  }

  ScriptPeer bob_;
  ScriptPeer carol_;
  testing_support::ScratchFolder scratch_;
};

using testing_support::SaveShot;

TEST_F(ChatTest, PresenceReordersTheListAndALineComesAndGoes) {
  testing_support::RunWithDeadline([&] {
    StartPeer(&bob_, "bob@localhost/peer");
    StartPeer(&carol_, "carol@localhost/peer");
    BuildRoster();
    StoreAccount();
    using Users = std::vector<std::string>;
    Users offline_order, carol_order, both_order, away_order, gone_order;
    int online_icon = -1, away_icon = -1, offline_icon = -1, first_icon = -1;
    QString notification;
    std::vector<QString> conversation;
    bool delivered = false;
    std::vector<QString> opened;
    platform_ui::SetShellHandler([&](platform_ui::ShellAction, const QString& target) {
      opened.push_back(target);
      return true;
    });
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
      ASSERT_NE(page, nullptr);
      auto order_is = [&](const Users& want) {
        return ProcessEventsUntil([&] { return Order(page) == want; });
      };
      EXPECT_TRUE(order_is({"bob", "carol"})) << "first rows";
      offline_order = Order(page);
      first_icon = IconOf(page, "bob");

      carol_.Send("<presence/>");
      EXPECT_TRUE(order_is({"carol", "bob"})) << "carol online";
      carol_order = Order(page);

      bob_.Send("<presence/>");
      EXPECT_TRUE(order_is({"bob", "carol"}) &&
                  ProcessEventsUntil([&] { return IconOf(page, "bob") != first_icon; }))
          << "bob online";
      both_order = Order(page);
      online_icon = IconOf(page, "bob");

      bob_.Send("<presence><show>away</show></presence>");
      EXPECT_TRUE(ProcessEventsUntil([&] { return IconOf(page, "bob") != online_icon; })) << "away icon";
      away_icon = IconOf(page, "bob");
      away_order = Order(page);
      SaveShot(window, "buddy-list.png");

      bob_.Send("<presence type='unavailable'/>");
      EXPECT_TRUE(order_is({"carol", "bob"})) << "bob offline";
      gone_order = Order(page);
      offline_icon = IconOf(page, "bob");

      // A line from bob raises a notification row.
      bob_.Send("<presence/>");
      EXPECT_TRUE(order_is({"bob", "carol"})) << "bob back";
      bob_.Send(
          "<message to='alice@localhost' type='chat'><body>Hello alice, a line longer than "
          "thirty characters</body></message>");
      // (The connection's own entry may be listed too.)
      auto bob_row = [&] {
        for (int row = 0; row < page->notification_list()->GetItemCount(); ++row) {
          QString text = page->notification_list()->GetItemText(row, 0);
          if (text.startsWith(QStringLiteral("bob:"))) return text;
        }
        return QString();
      };
      EXPECT_TRUE(ProcessEventsUntil([&] { return !bob_row().isEmpty(); })) << "notification";
      notification = bob_row();

      // With the chat open, the next line shows in the conversation.
      CBuddy* bob = page->BuddyOfRow(0);
      ASSERT_NE(bob, nullptr);
      window->OpenChatWithBuddy(bob, 1);
      CChatDialog* chat = window->tab_strip()->chat_page();
      ASSERT_NE(chat, nullptr);
      bob_.Send("<message to='alice@localhost' type='chat'><body>second line</body></message>");
      EXPECT_TRUE(ProcessEventsUntil([&] {
        auto texts = chat->message_list()->ItemTexts();
        return !texts.empty() && texts.back().endsWith(QStringLiteral("second line"));
      })) << "second line";
      conversation = chat->message_list()->ItemTexts();

      // A line from carol meanwhile is listed on the chat page.
      carol_.Send("<message to='alice@localhost' type='chat'><body>lunch?</body></message>");
      EXPECT_TRUE(ProcessEventsUntil([&] {
        platform_ui::ListCtrl* rows = chat->notification_list();
        return rows->GetItemCount() == 1 && rows->isVisible() &&
               rows->GetItemText(0, 0) == QStringLiteral("carol: lunch?");
      })) << "carol's notice on the chat page";

      // A link in bob's next line opens through the shell, as one address.
      bob_.Send(
          "<message to='alice@localhost' type='chat'><body>notes: www.example.com/a,b</body></message>");
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return chat->message_list()->ItemTexts().size() == conversation.size() + 1;
      })) << "link line";
      CMultilineList* list = chat->message_list();
      list->repaint();
      const int last_top = list->GetTotalHeight() - ChatAppearance::Get().line_height -
                           list->scroll_position();
      const int x = 2 + CStringMessage::MeasureText(QStringLiteral("notes: www.ex"), 0, 13);
      QTest::mouseDClick(list, Qt::LeftButton, {}, QPoint(x, last_top + 2));
      EXPECT_TRUE(ProcessEventsUntil([&] { return !opened.empty(); })) << "link opened";
      const size_t before_own = chat->message_list()->ItemTexts().size();

      // Typing a line, an emoticon tapped in the picker and Enter deliver it.
      chat->entry_field()->setFocus();
      QTest::keyClicks(chat->entry_field(), QStringLiteral("hi "));
      chat->ShowEmoticonPicker();
      EXPECT_NE(chat->emoticon_picker(), nullptr);
      if (chat->emoticon_picker())
        QTest::mouseClick(chat->emoticon_picker(), Qt::LeftButton, {},
                          chat->emoticon_picker()->CellRect(0).center());
      EXPECT_TRUE(ProcessEventsUntil([&] { return chat->emoticon_picker() == nullptr; }));
      EXPECT_EQ(chat->entry_field()->toPlainText(), QStringLiteral("hi :)"));
      chat->entry_field()->setFocus();
      QTest::keyClick(chat->entry_field(), Qt::Key_Return);
      delivered = ProcessEventsUntil(
          [&] { return bob_.Find("^RECV <message[^>]*>.*<body>hi :\\)</body>") >= 0; });
      EXPECT_TRUE(ProcessEventsUntil(
          [&] { return chat->message_list()->ItemTexts().size() > before_own; }))
          << "own line";
      EXPECT_TRUE(chat->entry_field()->toPlainText().isEmpty());
      SaveShot(window, "conversation.png");
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_EQ(offline_order, (Users{"bob", "carol"}));
    EXPECT_EQ(carol_order, (Users{"carol", "bob"}));
    EXPECT_EQ(both_order, (Users{"bob", "carol"}));
    EXPECT_EQ(away_order, (Users{"bob", "carol"}));
    EXPECT_EQ(gone_order, (Users{"carol", "bob"}));
    EXPECT_NE(online_icon, first_icon);
    EXPECT_NE(away_icon, online_icon);
    EXPECT_NE(offline_icon, away_icon);
    EXPECT_EQ(offline_icon, first_icon);
    EXPECT_EQ(notification, QStringLiteral("bob: Hello alice, a line longer than thirty").left(29) + QChar(0x2026));
    ASSERT_FALSE(conversation.empty());
    // A run of the buddy's lines names the buddy once.
    EXPECT_EQ(conversation.back(), QStringLiteral("second line"));
    EXPECT_EQ(conversation.front(),
              QStringLiteral("bob: Hello alice, a line longer than thirty characters"));
    EXPECT_TRUE(delivered) << bob_.Transcript();
    platform_ui::SetShellHandler(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QStringLiteral("http://www.example.com/a,b"));
  });
}

// Lines of only blanks typed in the chat and sent with Enter say nothing:
// bob gets none of them, and the conversation shows none; the line typed
// after them reaches him as the first.
TEST_F(ChatTest, ALineOfOnlyBlanksIsNotSent) {
  testing_support::RunWithDeadline([&] {
    StartPeer(&bob_, "bob@localhost/peer");
    StartPeer(&carol_, "carol@localhost/peer");
    BuildRoster();
    StoreAccount();
    std::vector<std::string> conversation;
    bool delivered = false;
    int bodies = -1;
    std::vector<QString> entries_left;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CBuddy* bob = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] {
        bob = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
        return hub_->GetFirstAccount()->GetState() == 3 && bob;
      })) << "roster";
      bob_.Send("<presence/>");
      const size_t mark = bob_.lines().size();
      window->OpenChatForUser(bob);
      CChatDialog* chat = window->tab_strip()->chat_page();
      ASSERT_NE(chat, nullptr);
      QPlainTextEdit* entry = chat->entry_field();
      ASSERT_EQ(QApplication::focusWidget(), entry);
      const QString blanks[] = {QStringLiteral(" "), QStringLiteral("    ")};
      for (const QString& blank : blanks) {
        QTest::keyClicks(entry, blank);
        QTest::keyClick(entry, Qt::Key_Return);
        entries_left.push_back(entry->toPlainText());
      }
      QTest::keyClicks(entry, QStringLiteral("after the blanks"));
      QTest::keyClick(entry, Qt::Key_Return);
      delivered = ProcessEventsUntil([&] {
        return bob_.Find("^RECV <message[^>]*>.*<body>after the blanks</body>", mark) >= 0;
      });
      bodies = 0;
      for (size_t i = mark; i < bob_.lines().size(); ++i) {
        if (bob_.lines()[i].find("<body>") != std::string::npos) ++bodies;
      }
      // bob's own presence may reach the conversation as status lines at
      // any moment; only what was said is judged here.
      for (const QString& line : Lines(chat->message_list()->ItemTexts())) {
        if (!line.startsWith(QStringLiteral("Status Changed to ")))
          conversation.push_back(line.toStdString());
      }
      SaveShot(window, "chat-blank-lines-not-sent.png");
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(delivered) << bob_.Transcript();
    EXPECT_EQ(bodies, 1) << "messages bob got:\n" << bob_.Transcript();
    EXPECT_EQ(conversation, (std::vector<std::string>{"alice: after the blanks"}));
    for (const QString& left : entries_left) EXPECT_TRUE(left.isEmpty()) << left.toStdString();
  });
}

// With a folder shared, bob's lines go to the file-share bot, and each one
// stays in the conversation all the same, quietly: no notification row, no
// tab of its own. A line to an address the server does not know comes back
// as a system line saying what failed.
TEST_F(ChatTest, ALineTheBotAnswersStaysQuietlyAndABounceSaysWhatFailed) {
  testing_support::RunWithDeadline([&] {
    StartPeer(&bob_, "bob@localhost/peer");
    StartPeer(&carol_, "carol@localhost/peer");
    BuildRoster();
    {
      ScriptPeer setup;
      StartPeer(&setup, "alice@localhost/setup2");
      setup.Send(
          "<iq type='set' id='add-nobody'><query xmlns='jabber:iq:roster'>"
          "<item jid='nobody@localhost' name='nobody'/></query></iq>");
      ASSERT_TRUE(setup.WaitForLine("^RECV <iq[^>]*id=\"add-nobody\"")) << setup.Transcript();
    }
    StoreAccount();
    const std::string share = scratch_.path() + "/shared";
    std::filesystem::create_directories(share);
    std::vector<QString> bob_lines, nobody_lines;
    int notification_rows = -1, tabs_after_line = -1, tabs_before_line = -1;
    bool bot_answered = false;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
      ASSERT_NE(page, nullptr);
      CBuddy* bob = nullptr;
      CBuddy* nobody = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] {
        bob = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
        nobody = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("nobody@localhost"));
        return hub_->GetFirstAccount()->GetState() == 3 && bob && nobody;
      })) << "roster";
      hub_->SetGlobalFileSharePath(false, QString::fromStdString(share));
      hub_->SetFileShareOn(true);
      bob_.Send(
          "<presence><c xmlns='http://jabber.org/protocol/caps' "
          "node='http://www.google.com/xmpp/client/caps' ver='1.0' ext='share-v1'/></presence>");
      ASSERT_TRUE(ProcessEventsUntil([&] { return bob->GetFirstStatus().share_capable; }))
          << "caps";
      tabs_before_line = window->tab_strip()->GetItemCount();

      const size_t mark = bob_.lines().size();
      bob_.Send(
          "<message to='alice@localhost' type='chat'><body>hello alice, are you "
          "there?</body></message>");
      bot_answered =
          ProcessEventsUntil([&] { return bob_.Find("^RECV <message[^>]*>.*<bot", mark) >= 0; });
      testing_support::ProcessEventsFor(200);
      // (The connection's own entry may be listed; none may be bob's.)
      notification_rows = 0;
      for (int row = 0; row < page->notification_list()->GetItemCount(); ++row) {
        if (page->notification_list()->GetItemText(row, 0).startsWith(QStringLiteral("bob")))
          ++notification_rows;
      }
      tabs_after_line = window->tab_strip()->GetItemCount();
      window->OpenChatWithBuddy(bob, 1);
      CChatDialog* chat = window->tab_strip()->chat_page();
      ASSERT_NE(chat, nullptr);
      bob_lines = Lines(chat->message_list()->ItemTexts());
      SaveShot(window, "chat-bot-line-kept.png");

      hub_->SendTextToBuddy(nobody, QStringLiteral("are you there?"));
      window->OpenChatWithBuddy(nobody, 1);
      EXPECT_TRUE(ProcessEventsUntil([&] {
        for (const auto& held : nobody->GetHistory()) {
          if (held->text.contains(QStringLiteral("could not be delivered"))) return true;
        }
        return false;
      })) << "bounce";
      std::vector<QString> texts;
      for (const auto& held : nobody->GetHistory()) texts.push_back(held->text);
      nobody_lines = Lines(texts);
      window->tab_strip()->chat_page()->message_list()->repaint();
      SaveShot(window, "chat-bounce-line.png");
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(bot_answered) << bob_.Transcript();
    EXPECT_EQ(bob_lines,
              (std::vector<QString>{QStringLiteral("bob: hello alice, are you there?")}));
    EXPECT_EQ(notification_rows, 0);
    EXPECT_EQ(tabs_after_line, tabs_before_line);
    EXPECT_EQ(
        nobody_lines,
        (std::vector<QString>{
            QStringLiteral("alice: are you there?"),
            QStringLiteral("The message to nobody could not be delivered: service unavailable")}));
  });
}

}  // namespace

namespace {

// A server that keeps a chat line for a buddy who is not signed in, so that
// a line that went out while the buddy's own client was reconnecting too
// still reaches him.
testing_support::ProsodyOptions WithOfflineMessages() {
  testing_support::ProsodyOptions options;
  options.modules = {"offline"};
  return options;
}

class ChatOutageTest : public XmppWindowTest {
 protected:
  static constexpr char kRoom[] = "lounge@conference.localhost";

  ChatOutageTest() : XmppWindowTest(WithOfflineMessages()) {}

  // A new incarnation of bob, available; the older ones went with their
  // server.
  ScriptPeer* StartBob() {
    bobs_.push_back(std::make_unique<ScriptPeer>());
    StartPeer(bobs_.back().get(), "bob@localhost/peer" + std::to_string(bobs_.size()));
    return bobs_.back().get();
  }
  // Carol in the room.
  ScriptPeer* StartCarol() {
    carols_.push_back(std::make_unique<ScriptPeer>());
    ScriptPeer* carol = carols_.back().get();
    StartPeer(carol, "carol@localhost/peer" + std::to_string(carols_.size()));
    carol->Send(std::string("<presence to='") + kRoom +
                "/Carol'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    EXPECT_TRUE(
        carol->WaitForLine("^RECV <presence[^>]*from=\"lounge@conference\\.localhost/Carol\""))
        << carol->Transcript();
    return carol;
  }

  // Whether any incarnation of |peers| received a message with |text| as
  // its body.
  static bool Received(const std::vector<std::unique_ptr<ScriptPeer>>& peers,
                       const std::string& text) {
    for (const auto& peer : peers) {
      if (peer->Find("^RECV <message[^>]*>.*<body>" + text + "</body>") >= 0) return true;
    }
    return false;
  }

  // The item of the user's own line ending in |text| that its account
  // tells the steps of; null when there is none.
  static const CMessage* OwnLine(const CBuddy* buddy, const QString& text) {
    if (!buddy) return nullptr;
    for (auto it = buddy->GetHistory().rbegin(); it != buddy->GetHistory().rend(); ++it) {
      if ((*it)->message_type == CMessage::kSent && (*it)->text.endsWith(text)) return it->get();
    }
    return nullptr;
  }
  static bool LineIs(const CBuddy* buddy, const QString& text, ChatLineState state) {
    const CMessage* line = OwnLine(buddy, text);
    return line && line->line_state == state;
  }
  // The room's echo of the own line |text|.
  static bool Echoed(const CBuddy* room, const QString& text) {
    for (const auto& item : room->GetHistory()) {
      if (item->line_id == 0 && item->text == QStringLiteral("Al: ") + text) return true;
    }
    return false;
  }
  static std::string HistoryOf(const CBuddy* buddy) {
    std::string told;
    for (const auto& item : buddy->GetHistory()) {
      told += "\n" + item->text.toStdString() + " [" + std::to_string(item->line_id) + " " +
              std::to_string(static_cast<int>(item->line_state)) + "]";
    }
    return told;
  }
  static QString NoteOf(const CMessage* item) {
    const auto* line = dynamic_cast<const CStringMessage*>(item);
    return line ? line->note_lines().join(QLatin1Char(' ')) : QString();
  }

  std::vector<std::unique_ptr<ScriptPeer>> bobs_;
  std::vector<std::unique_ptr<ScriptPeer>> carols_;
};

// A line typed in the chat page and one typed in a room, in each state of
// the account: signed in they go at once; signed out they stay in the
// conversation marked "not sent" with the reason; while the account
// reconnects after a server restart they wait, marked so, and go once it is
// signed in again; waiting when the user signs out, they end as not sent.
TEST_F(ChatOutageTest, ALineTypedInEachAccountStateGoesWaitsOrSaysWhyItDidNot) {
  testing_support::RunWithDeadline([&] {
    tune_options_ = [](CMainApp::Options* options) { options->time_scale = 0.1; };
    BuildRoster();
    StartBob();
    StoreAccount();
    // Keep the rooms over a sign-out.
    answer_ = platform_ui::IDYES;

    enum class Step { kSignOut, kSignIn, kStopServer, kStartServer };
    struct Row {
      const char* name;
      std::vector<Step> before;
      // What the line shows once its account has answered, and at the end.
      ChatLineState typed;
      std::vector<Step> after;
      ChatLineState end;
      const char* note;
    } rows[] = {
        {"signed in", {}, ChatLineState::kSent, {}, ChatLineState::kSent, ""},
        {"signed out",
         {Step::kSignOut},
         ChatLineState::kNotSignedIn,
         {Step::kSignIn},
         ChatLineState::kNotSignedIn,
         "not sent: not signed in"},
        {"reconnecting after a server restart",
         {Step::kStopServer},
         ChatLineState::kWaiting,
         {Step::kStartServer},
         ChatLineState::kSent,
         ""},
        {"reconnecting, then signed out",
         {Step::kStopServer},
         ChatLineState::kWaiting,
         {Step::kSignOut, Step::kStartServer, Step::kSignIn},
         ChatLineState::kSignedOut,
         "not sent: signed out before it could go"},
    };
    struct Seen {
      std::optional<ChatLineState> chat_typed, chat_end, room_typed, room_end;
      QString chat_note, room_note, waiting_note;
      bool echoed = false;
    };
    std::vector<Seen> seen(std::size(rows));
    size_t rows_run = 0;
    QString last_line_note;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) return;
      ASSERT_TRUE(ProcessEventsUntil([&] { return hub_->SignInsHandled() >= 1; }));
      CJabber* account = hub_->GetFirstAccount();
      CBuddyCollection* buddies = hub_->GetBuddyCollection();
      auto bob = [&] { return buddies->FindByJid(buzz::Jid("bob@localhost")); };
      auto room = [&] { return buddies->FindByJid(buzz::Jid(kRoom)); };
      ASSERT_TRUE(ProcessEventsUntil([&] { return bob() != nullptr; }));
      hub_->SetNickname(QStringLiteral("Al"));
      buddies->JoinChatRoom(QString::fromLatin1(kRoom), QStringLiteral("Al"), QString());
      ASSERT_TRUE(ProcessEventsUntil(
          [&] { return room() && room()->FindParticipant(QStringLiteral("Al")).IsValid(); }));
      StartCarol();

      // Types |text| into the conversation with |buddy| and presses Enter.
      auto type = [&](CBuddy* buddy, const QString& text) {
        window->OpenChatWithBuddy(buddy, 1);
        CChatDialog* chat = window->tab_strip()->chat_page();
        ASSERT_NE(chat, nullptr);
        ASSERT_EQ(chat->GetBuddy(), buddy);
        chat->entry_field()->setFocus();
        QTest::keyClicks(chat->entry_field(), text);
        QTest::keyClick(chat->entry_field(), Qt::Key_Return);
        EXPECT_TRUE(chat->entry_field()->toPlainText().isEmpty());
      };
      auto run = [&](Step step) {
        switch (step) {
          case Step::kSignOut:
            window->OnCommand(menu_ids::kLogout);
            EXPECT_TRUE(ProcessEventsUntil([&] {
              return !account->HasThread() && !account->IsSuspended() && account->GetState() == 0;
            }));
            return;
          case Step::kSignIn: {
            const int before = hub_->SignInsHandled();
            window->OnCommand(menu_ids::kLogin);
            EXPECT_TRUE(ProcessEventsUntil([&] { return hub_->SignInsHandled() > before; }));
            return;
          }
          case Step::kStopServer:
            server_.Stop();
            EXPECT_TRUE(
                ProcessEventsUntil([&] { return account->GetState() != kAccountSignedIn; }));
            return;
          case Step::kStartServer:
            ASSERT_TRUE(server_.Start());
            StartBob();
            return;
        }
      };
      auto state_of = [](const CMessage* item) -> std::optional<ChatLineState> {
        if (!item) return std::nullopt;
        return item->line_state;
      };

      for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        rows_run = i + 1;
        for (Step step : row.before) run(step);
        const QString chat_text = QString::fromLatin1(row.name) + QStringLiteral(": to bob");
        const QString room_text = QString::fromLatin1(row.name) + QStringLiteral(": to the room");
        type(bob(), chat_text);
        type(room(), room_text);
        // Settled once the account has answered.
        EXPECT_TRUE(ProcessEventsUntil([&] { return LineIs(bob(), chat_text, row.typed); }))
            << "chat line";
        EXPECT_TRUE(ProcessEventsUntil([&] {
          if (row.typed == ChatLineState::kSent) return Echoed(room(), room_text);
          return LineIs(room(), room_text, row.typed);
        })) << "room line";
        seen[i].chat_typed = state_of(OwnLine(bob(), chat_text));
        seen[i].room_typed = row.typed == ChatLineState::kSent && Echoed(room(), room_text)
                                 ? std::optional<ChatLineState>(ChatLineState::kSent)
                                 : state_of(OwnLine(room(), room_text));
        if (row.typed == ChatLineState::kWaiting)
          seen[i].waiting_note = NoteOf(OwnLine(bob(), chat_text));
        if (i + 1 == std::size(rows)) {
          // A waiting line under one that was not sent, in both.
          window->OpenChatWithBuddy(bob(), 1);
          window->tab_strip()->chat_page()->message_list()->repaint();
          SaveShot(window, "chat-line-waiting-under-not-sent.png");
          window->OpenChatWithBuddy(room(), 1);
          window->tab_strip()->chat_page()->message_list()->repaint();
          SaveShot(window, "room-line-waiting-under-not-sent.png");
        }
        for (Step step : row.after) run(step);
        EXPECT_TRUE(ProcessEventsUntil([&] { return LineIs(bob(), chat_text, row.end); }))
            << "chat line at the end";
        const CMessage* chat_line = OwnLine(bob(), chat_text);
        seen[i].chat_end = state_of(chat_line);
        seen[i].chat_note = NoteOf(chat_line);
        if (row.end == ChatLineState::kSent) {
          // The waiting item goes; the room's echo shows the line.
          EXPECT_TRUE(ProcessEventsUntil([&] {
            return !OwnLine(room(), room_text) && Echoed(room(), room_text);
          })) << "room echo"
              << HistoryOf(room()) << server_.log();
          seen[i].echoed = Echoed(room(), room_text);
          seen[i].room_end = OwnLine(room(), room_text)
                                 ? state_of(OwnLine(room(), room_text))
                                 : std::optional<ChatLineState>(ChatLineState::kSent);
          // Carol comes back once alice has made the room anew: the line
          // is in what the room tells her.
          if (carols_.size() < bobs_.size()) StartCarol();
        } else {
          EXPECT_TRUE(ProcessEventsUntil([&] { return LineIs(room(), room_text, row.end); }))
              << "room line at the end";
          seen[i].room_end = state_of(OwnLine(room(), room_text));
          seen[i].room_note = NoteOf(OwnLine(room(), room_text));
        }
        // The rows after a failed one would start from a state nobody
        // meant: the table ends here, and the checks below tell the rows
        // run so far.
        if (::testing::Test::HasFailure()) break;
      }
      if (::testing::Test::HasFailure()) {
        window->OnCommand(menu_ids::kExit);
        return;
      }
      // Signed in again: a new line goes, and nothing given up follows it.
      type(bob(), QStringLiteral("back again"));
      EXPECT_TRUE(ProcessEventsUntil([&] {
        for (const auto& peer : bobs_) {
          if (peer->Find("^RECV <message[^>]*>.*<body>back again</body>") >= 0) return true;
        }
        return false;
      }));
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return std::all_of(carols_.begin(), carols_.end(),
                           [](const auto& carol) { return carol->Find("^RECV <message") >= 0; });
      }));
      EXPECT_TRUE(ProcessEventsUntil(
          [&] { return LineIs(bob(), QStringLiteral("back again"), ChatLineState::kSent); }));
      last_line_note = NoteOf(OwnLine(bob(), QStringLiteral("back again")));
      window->OpenChatWithBuddy(bob(), 1);
      window->tab_strip()->chat_page()->message_list()->repaint();
      SaveShot(window, "chat-lines-after-the-outages.png");
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_EQ(rows_run, std::size(rows)) << "rows run";
    for (size_t i = 0; i < rows_run; ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE(row.name);
      EXPECT_EQ(seen[i].chat_typed, row.typed);
      EXPECT_EQ(seen[i].room_typed, row.typed);
      EXPECT_EQ(seen[i].chat_end, row.end);
      EXPECT_EQ(seen[i].room_end, row.end);
      EXPECT_EQ(seen[i].chat_note, QString::fromLatin1(row.note));
      if (row.end == ChatLineState::kSent) {
        EXPECT_TRUE(seen[i].echoed);
      } else {
        EXPECT_EQ(seen[i].room_note, QString::fromLatin1(row.note));
      }
      if (row.typed == ChatLineState::kWaiting) {
        EXPECT_EQ(seen[i].waiting_note, QStringLiteral("waiting to be sent"));
      }
      const bool delivered = row.end == ChatLineState::kSent;
      const std::string name = row.name;
      EXPECT_EQ(Received(bobs_, name + ": to bob"), delivered);
      EXPECT_EQ(Received(carols_, name + ": to the room"), delivered);
    }
    if (rows_run == std::size(rows)) {
      EXPECT_TRUE(last_line_note.isEmpty());
    }
  });
}

// Rooms that keep what happens in them over a server restart, and that
// give a member the nickname reserved for her whatever one she joins with.
testing_support::ProsodyOptions WithLastingRooms() {
  testing_support::ProsodyOptions options;
  options.muc_config =
      "  muc_room_default_persistent = true\n"
      "  enforce_registered_nickname = true\n"
      "  allow_unaffiliated_register = true\n";
  return options;
}

class ChatRoomRejoinTest : public XmppWindowTest {
 protected:
  ChatRoomRejoinTest() : XmppWindowTest(WithLastingRooms()) {}

  // Carol, owner of each room she makes.
  void StartCarol(ScriptPeer* carol, const std::string& resource) {
    StartPeer(carol, "carol@localhost/" + resource);
  }
  // Carol makes |room| (with the default configuration) and stays in it.
  static void MakeRoom(ScriptPeer* carol, const std::string& room) {
    carol->Send("<presence to='" + room +
                "/Carol'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    ASSERT_TRUE(carol->WaitForLine("^RECV <presence[^>]*from=\"" + Escaped(room) + "/Carol\""))
        << carol->Transcript();
    Ask(carol, room, "make",
        "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
        "type='submit'/></query>");
  }
  // Sends an iq set to |to| and waits for its result.
  static void Ask(ScriptPeer* peer, const std::string& to, const std::string& id,
                  const std::string& query) {
    peer->Send("<iq type='set' to='" + to + "' id='" + id + "'>" + query + "</iq>");
    ASSERT_TRUE(peer->WaitForLine("^RECV <iq(?=[^>]*id=\"" + id + "\")(?=[^>]*type=\"result\")"))
        << peer->Transcript();
  }
  static std::string Escaped(const std::string& jid) {
    std::string out;
    for (char c : jid) {
      if (c == '.') out += '\\';
      out += c;
    }
    return out;
  }
  // The user's own line ending in |text| in |buddy|'s conversation that its
  // account tells the steps of.
  static const CMessage* OwnLine(const CBuddy* buddy, const QString& text) {
    if (!buddy) return nullptr;
    for (const auto& item : buddy->GetHistory()) {
      if (item->line_id != 0 && item->text.endsWith(text)) return item.get();
    }
    return nullptr;
  }
  static QString NoteOf(const CMessage* item) {
    const auto* line = dynamic_cast<const CStringMessage*>(item);
    return line ? line->note_lines().join(QLatin1Char(' ')) : QString();
  }
  // The room's echo of a line the user typed, under |nickname|, shown as
  // her own line.
  static bool Echoed(const CBuddy* room, const QString& nickname, const QString& text) {
    if (!room) return false;
    for (const auto& item : room->GetHistory()) {
      if (item->line_id == 0 && item->own_echo &&
          item->text == nickname + QStringLiteral(": ") + text)
        return true;
    }
    return false;
  }
};

// A line typed in each of four rooms waits while the server is away; while
// the user is away from it, one room bans her, one becomes members-only, one
// is destroyed, and one reserves her a nickname of her own. Once the server is
// back the refused rooms end their lines with the room's own reason, before
// the refusal is told, and the room that renames her takes its line.
TEST_F(ChatRoomRejoinTest, AWaitingRoomLineEndsWithTheRoomsReasonOrGoesUnderTheNameItGives) {
  testing_support::RunWithDeadline(
      [&] {
        tune_options_ = [](CMainApp::Options* options) { options->time_scale = 0.1; };
        StoreAccount();
        enum class Away { kBanned, kMembersOnly, kDestroyed, kNicknameReserved };
        struct Row {
          const char* name;
          const char* room;
          Away away;
          // What the line's item says when the room's refusal is told; empty
          // for a line that went.
          const char* note;
          // The line reached the room: its echo, under |echo_name|.
          bool delivered;
          const char* echo_name;
        } rows[] = {
            {"banned while away", "ban@conference.localhost", Away::kBanned, "not sent: forbidden",
             false, ""},
            {"made members-only while away", "members@conference.localhost", Away::kMembersOnly,
             "not sent: registration-required", false, ""},
            {"destroyed while away", "gone@conference.localhost", Away::kDestroyed,
             "not sent: gone", false, ""},
            {"a nickname reserved for her while away", "named@conference.localhost",
             Away::kNicknameReserved, "", true, "Alice"},
        };
        struct Seen {
          std::optional<ChatLineState> typed;
          // What the line said at the last box shown while its room was
          // open: the room's own refusal, which closes it.
          std::string note_at_box;
          bool room_closed = false;
          bool echoed = false;
          std::string state_at_end;
        };
        std::vector<Seen> seen(std::size(rows));
        ScriptPeer carol, carol_back, alice_elsewhere;
        StartCarol(&carol, "before");
        for (const Row& row : rows) MakeRoom(&carol, row.room);

        CMainDialog* shown_window = nullptr;
        bool shot_refused = false;
        auto room_of = [&](const Row& row) {
          return hub_->GetBuddyCollection()->FindByJid(buzz::Jid(row.room));
        };
        auto line_text = [](const Row& row) {
          return QString::fromLatin1(row.name) + QStringLiteral(": waiting");
        };
        // Each refusal is a box, after which its room closes; what the
        // lines of the rooms still open say then.
        platform_ui::SetMessageBoxResponder([&](const platform_ui::MessageBoxRequest& request) {
          messages_.push_back(request.text);
          for (size_t i = 0; i < std::size(rows); ++i) {
            if (const CMessage* line = OwnLine(room_of(rows[i]), line_text(rows[i])))
              seen[i].note_at_box = NoteOf(line).toStdString();
          }
          // The first refused room's conversation as the box comes.
          for (size_t i = 0; i < std::size(rows) && shown_window && !shot_refused; ++i) {
            const CMessage* line = OwnLine(room_of(rows[i]), line_text(rows[i]));
            if (!line || line->line_state == ChatLineState::kWaiting) continue;
            shown_window->OpenChatWithBuddy(room_of(rows[i]), 1);
            shown_window->tab_strip()->chat_page()->message_list()->repaint();
            SaveShot(shown_window, "room-line-refused.png");
            shot_refused = true;
          }
          return platform_ui::IDOK;
        });
        platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
          auto* window = dynamic_cast<CMainDialog*>(shown);
          if (!window) return;
          shown_window = window;
          ASSERT_TRUE(ProcessEventsUntil([&] { return hub_->SignInsHandled() >= 1; }));
          CJabber* account = hub_->GetFirstAccount();
          hub_->SetNickname(QStringLiteral("Al"));
          for (const Row& row : rows) {
            hub_->GetBuddyCollection()->JoinChatRoom(QString::fromLatin1(row.room),
                                                     QStringLiteral("Al"), QString());
            ASSERT_TRUE(
                carol.WaitForLine("^RECV <presence[^>]*from=\"" + Escaped(row.room) + "/Al\""))
                << row.name << carol.Transcript();
          }
          ASSERT_TRUE(ProcessEventsUntil([&] {
            return std::all_of(std::begin(rows), std::end(rows),
                               [&](const Row& row) { return room_of(row) != nullptr; });
          }));

          // The server goes; a line typed in each room waits.
          server_.Stop();
          ASSERT_TRUE(ProcessEventsUntil([&] { return account->GetState() != kAccountSignedIn; }));
          for (size_t i = 0; i < std::size(rows); ++i) {
            window->OpenChatWithBuddy(room_of(rows[i]), 1);
            CChatDialog* chat = window->tab_strip()->chat_page();
            ASSERT_NE(chat, nullptr);
            chat->entry_field()->setFocus();
            QTest::keyClicks(chat->entry_field(), line_text(rows[i]));
            QTest::keyClick(chat->entry_field(), Qt::Key_Return);
            EXPECT_TRUE(ProcessEventsUntil([&] {
              const CMessage* line = OwnLine(room_of(rows[i]), line_text(rows[i]));
              return line && line->line_state == ChatLineState::kWaiting;
            })) << rows[i].name;
            const CMessage* line = OwnLine(room_of(rows[i]), line_text(rows[i]));
            if (line) seen[i].typed = line->line_state;
          }

          // Back where only those told reach it, the rooms change.
          ASSERT_TRUE(server_.StartAway());
          StartCarol(&carol_back, "away");
          StartPeer(&alice_elsewhere, "alice@localhost/elsewhere");
          for (const Row& row : rows) {
            const std::string room = row.room;
            switch (row.away) {
              case Away::kBanned:
                Ask(&carol_back, room, "ban",
                    "<query xmlns='http://jabber.org/protocol/muc#admin'><item "
                    "affiliation='outcast' jid='alice@localhost'/></query>");
                break;
              case Away::kMembersOnly:
                Ask(&carol_back, room, "members",
                    "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                    "type='submit'><field var='FORM_TYPE'><value>http://jabber.org/protocol/"
                    "muc#roomconfig</value></field><field var='muc#roomconfig_membersonly'>"
                    "<value>1</value></field></x></query>");
                break;
              case Away::kDestroyed:
                Ask(&carol_back, room, "destroy",
                    "<query xmlns='http://jabber.org/protocol/muc#owner'><destroy/></query>");
                break;
              case Away::kNicknameReserved:
                Ask(&alice_elsewhere, room, "reserve",
                    "<query xmlns='jabber:iq:register'><x xmlns='jabber:x:data' type='submit'>"
                    "<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#register</value>"
                    "</field><field var='muc#register_roomnick'><value>Alice</value></field>"
                    "</x></query>");
                break;
            }
          }
          server_.Stop();
          // Back where the user finds it.
          ASSERT_TRUE(server_.Start());

          // Settled once every line has ended and the renamed room echoed.
          auto settled = [&] {
            for (size_t i = 0; i < std::size(rows); ++i) {
              if (rows[i].delivered) {
                if (!Echoed(room_of(rows[i]), QString::fromLatin1(rows[i].echo_name),
                            line_text(rows[i])))
                  return false;
              } else if (room_of(rows[i])) {
                return false;
              }
            }
            return true;
          };
          EXPECT_TRUE(ProcessEventsUntil(settled)) << server_.log();
          for (size_t i = 0; i < std::size(rows); ++i) {
            seen[i].room_closed = room_of(rows[i]) == nullptr;
            seen[i].echoed = Echoed(room_of(rows[i]), QString::fromLatin1(rows[i].echo_name),
                                    line_text(rows[i]));
            const CMessage* line = OwnLine(room_of(rows[i]), line_text(rows[i]));
            seen[i].state_at_end =
                line ? NoteOf(line).toStdString() + " (item stands)" : std::string("(no item)");
          }
          window->OpenChatWithBuddy(room_of(rows[3]), 1);
          window->tab_strip()->chat_page()->message_list()->repaint();
          SaveShot(window, "room-line-under-a-given-nickname.png");
          window->OnCommand(menu_ids::kExit);
        });
        hub_->Run();
        for (size_t i = 0; i < std::size(rows); ++i) {
          const Row& row = rows[i];
          SCOPED_TRACE(row.name);
          EXPECT_EQ(seen[i].typed, std::optional<ChatLineState>(ChatLineState::kWaiting))
              << "typed while the server was away";
          EXPECT_EQ(seen[i].room_closed, !row.delivered) << "room closed by its refusal";
          if (!row.delivered) {
            EXPECT_EQ(seen[i].note_at_box, std::string(row.note))
                << "note when the refusal was told";
          }
          EXPECT_EQ(seen[i].echoed, row.delivered) << "echoed as her own under " << row.echo_name;
          if (row.delivered) {
            EXPECT_EQ(seen[i].state_at_end, "(no item)") << "line at the end";
          }
        }
      });
}

}  // namespace
