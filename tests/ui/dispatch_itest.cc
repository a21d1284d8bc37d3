// What the hub's window does around chats, against a real Prosody (with its
// conference component) and slixmpp users: subscription requests answered
// in their dialog make the subscription mutual on both rosters; a local name
// given to a buddy is shown and kept; a room that refuses the nickname asks
// for another one, which joins; the room's history comes in as delayed; a
// private line reaches the participant as a chat to room/nick.
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <algorithm>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/notification_info.h"
#include "app/registry_settings.h"
#include "platform/ui/soft_key_bar.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/file_tree.h"
#include "tests/support/prosody_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/screenshots.h"
#include "tests/support/script_peer.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/change_nick_dialog.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/multiline_list.h"
#include "ui/private_message_dialog.h"
#include "ui/rename_buddy_dialog.h"
#include "ui/subscription_received_dialog.h"

namespace {

using testing_support::ScriptPeer;

// Goes unescaped both into stanzas and into the patterns matched against a peer's transcript. In a
// pattern its dots match any character, which is loose enough for the one room these tests use it
// for.
constexpr char kRoom[] = "lobby@conference.localhost";

using testing_support::SaveShot;

// Fixture for tests that script the window from inside a modal hook. A test signs its peers in,
// stores the account, installs the hook and calls hub_->Run(). The hook receives the main window
// and plays the script there, pumping events until a peer or the hub shows the expected state.
// Dialogs opened meanwhile come through the same hook, nested in that wait, and report back
// through captured variables. The script ends with kExit, which lets Run() return, and the
// outcomes are then checked.
class DispatchTest : public XmppWindowTest {
 protected:
  // Signed in as this window knows it: the hub has rejoined its rooms, so
  // a room joined now is not taken for one to rejoin.
  bool LoggedIn() {
    // The account is fetched anew at each poll and a null one counts as not yet, so this may be
    // called before the account is there.
    return ProcessEventsUntil([&] {
      CJabber* account = hub_->GetFirstAccount();
      return account && account->GetState() == 3 && hub_->SignInsHandled() > 0;
    });
  }

  // Whether |peer|'s roster lists |jid| with |subscription|.
  bool RosterSays(ScriptPeer* peer, const std::string& jid, const std::string& subscription) {
    // Shared by all calls, so no two queries carry the same id: the first is check-1, the next
    // check-2. Without that, an older roster reply still in a transcript could satisfy a later
    // check.
    static int query = 0;
    const std::string id = "check-" + std::to_string(++query);
    peer->Send("<iq type='get' id='" + id + "'><query xmlns='jabber:iq:roster'/></iq>");
    // Two lookaheads, since the order of the attributes in the item is the server's choice. [^>]*
    // keeps both inside one tag, so the jid of one buddy is not paired with the subscription of
    // another.
    const std::string item = "<item (?=[^>]*jid=\"" + jid + "\")(?=[^>]*subscription=\"" +
                             subscription + "\")";
    // The roster is asked for once and only its reply is awaited. A change that reaches the server
    // after the query is not seen, so callers must cause the change first.
    return ProcessEventsUntil([&] { return peer->Find("^RECV <iq[^>]*id=\"" + id + "\".*" + item) >= 0; });
  }

  // Idle until a test passes them to StartPeer; a test starts just the ones it needs. They are
  // members so that they outlive the hook's lambda, which captures them through this.
  ScriptPeer bob_;
  ScriptPeer carol_;
};

// The main window's branch sends bob's request and waits for answered. The request dialog opens
// during that wait and is played by the first branch of the hook, which sets it. Renaming works
// the same way, through DoModal().
TEST_F(DispatchTest, RequestsAreAnsweredInTheirDialogAndAllowMakesTheSubscriptionMutual) {
  // A failed ASSERT leaves just the lambda it stands in, not the whole test. The code after
  // hub_->Run() therefore judges results that an aborted hook may never have filled in.
  testing_support::RunWithDeadline([&] {
    StartPeer(&bob_, "bob@localhost/peer");
    StartPeer(&carol_, "carol@localhost/peer");
    StoreAccount();
    std::vector<QString> rows;
    // All start at the failing value, so a step that was never reached shows up as a failure after
    // Run().
    bool stayed_open_unchecked = false, stayed_open_after_deny = false, answered = false;
    bool bob_mutual = false, alice_mutual = false, carol_denied = false;
    QString old_name, shown_name, name_after_nickname, stored_name;
    // Called again while the main window's call is still waiting, so the branches are told apart
    // by the dialog's type. The main window comes last and is asserted, which makes a dialog
    // nobody expected fail the test.
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* requests = dynamic_cast<CSubscriptionReceivedDialog*>(shown)) {
        // A request that comes while the dialog is open joins it, at the
        // top.
        carol_.Send("<presence to='alice@localhost' type='subscribe'/>");
        // The row numbers below count on both requests being listed: carol, the later one, is row
        // 0 and bob is row 1.
        EXPECT_TRUE(ProcessEventsUntil([&] { return requests->request_list()->GetItemCount() == 2; }));
        for (int row = 0; row < requests->request_list()->GetItemCount(); ++row) {
          rows.push_back(requests->RowText(row));
        }
        SaveShot(requests, "subscription-dialog.png");
        // Ok with nothing checked must answer nobody: the dialog stays and both rows remain.
        requests->OnCommand(platform_ui::IDOK);
        stayed_open_unchecked = !requests->ended() && requests->request_list()->GetItemCount() == 2;
        // Deny carol: bob stays listed.
        requests->SetChecked(0, true);
        // IDCANCEL is the Deny key here, not a way out: it answers the checked row and leaves the
        // dialog open while a request remains.
        requests->OnCommand(platform_ui::IDCANCEL);
        stayed_open_after_deny = !requests->ended() && requests->request_list()->GetItemCount() == 1;
        // Row 0 again, but now it is bob: carol's row has gone and his moved up from 1. Allowing
        // him empties the list, and that ends the dialog.
        requests->SetChecked(0, true);
        requests->OnCommand(platform_ui::IDOK);
        // Releases the main window's branch, which waits for this flag.
        answered = requests->ended();
        return;
      }
      if (auto* rename = dynamic_cast<CRenameBuddyDialog*>(shown)) {
        old_name = rename->old_name_field()->text();
        // The angle brackets look like markup on purpose: the name has to come back unchanged from
        // the buddy and from the settings.
        rename->new_name_field()->setText(QStringLiteral("Bobby <b>"));
        SaveShot(rename, "rename-dialog.png");
        rename->OnCommand(platform_ui::IDOK);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(LoggedIn());
      // Sent after sign-in, from the main window's branch. Carol's request waits until the dialog
      // is up, which fixes the order in which the two arrive.
      bob_.Send("<presence to='alice@localhost' type='subscribe'/>");
      ASSERT_TRUE(ProcessEventsUntil([&] { return answered; }));
      carol_denied = ProcessEventsUntil(
          [&] { return carol_.Find("^RECV <presence[^>]*type=\"unsubscribed\"") >= 0; });
      // Allow answers bob and asks for his presence in turn.
      ASSERT_TRUE(ProcessEventsUntil([&] {
        // The closing quote in the second pattern matters: without it "subscribe" would match
        // inside "subscribed" and the single answer would satisfy both conditions.
        return bob_.Find("^RECV <presence[^>]*type=\"subscribed\"") >= 0 &&
               bob_.Find("^RECV <presence[^>]*type=\"subscribe\"") >= 0;
      })) << bob_.Transcript();
      // Alice's answer alone leaves her at "to" on bob's roster. His answer to her request opens
      // the other direction and makes it "both".
      bob_.Send("<presence to='alice@localhost' type='subscribed'/>");
      bob_mutual = RosterSays(&bob_, "alice@localhost", "both");
      // A second resource of alice's account, so her roster is read from the server rather than
      // from what the hub believes.
      ScriptPeer check;
      StartPeer(&check, "alice@localhost/check");
      // Asked after bob's own roster was read, because RosterSays does not repeat its query.
      alice_mutual = RosterSays(&check, "bob@localhost", "both");

      CBuddy* bob = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] {
        bob = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
        return bob != nullptr;
      }));
      // The id is kept because events are pumped again below. The buddy is then looked up by it
      // instead of relying on the old pointer.
      const int32_t bob_id = bob->GetId();
      CRenameBuddyDialog rename(hub_->services(), bob);
      // Runs the rename branch of the hook and returns once Ok has ended the dialog, so the new
      // name can be read on the next line.
      rename.DoModal();
      shown_name = bob->GetDisplayName();
      // A nickname bob announces does not replace the user's own name.
      bob_.Send(
          "<presence><x xmlns='vcard-temp:x:update'><nickname>Robert</nickname></x></presence>");
      ProcessEventsUntil([&] { return !bob->GetPresences().empty(); });
      bob = hub_->GetBuddyCollection()->FindById(bob_id);
      ASSERT_NE(bob, nullptr);
      name_after_nickname = bob->GetDisplayName();
      // Reads the name from the settings, under the account's user name and the bare jid, so
      // keeping it is checked apart from showing it.
      hub_->GetRegistrySettings()->GetBuddyRename(QStringLiteral("alice"), buzz::Jid("bob@localhost"),
                                                  &stored_name);
      SaveShot(window, "buddy-renamed.png");
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    // Newest first: carol asked while bob's request was already on show.
    EXPECT_EQ(rows, (std::vector<QString>{QStringLiteral("carol@localhost"),
                                          QStringLiteral("bob@localhost")}));
    EXPECT_TRUE(stayed_open_unchecked);
    EXPECT_TRUE(stayed_open_after_deny);
    EXPECT_TRUE(carol_denied) << carol_.Transcript();
    EXPECT_TRUE(bob_mutual) << bob_.Transcript();
    EXPECT_TRUE(alice_mutual);
    EXPECT_EQ(old_name, QStringLiteral("bob"));
    EXPECT_EQ(shown_name, QStringLiteral("Bobby <b>"));
    EXPECT_EQ(name_after_nickname, QStringLiteral("Bobby <b>"));
    EXPECT_EQ(stored_name, QStringLiteral("Bobby <b>"));
  });
}

// Carol holds the nickname "Al" that alice joins with, so the room's refusal opens the nickname
// dialog, nested in the wait for nick_done. The private message dialog comes through the hook in
// the same way when the menu item is picked.
TEST_F(DispatchTest, ATakenNicknameAsksForAnotherAndAPrivateLineReachesTheParticipant) {
  testing_support::RunWithDeadline([&] {
    // Carol opens the room as "Al" and says something before alice comes.
    StartPeer(&carol_, "carol@localhost/peer");
    carol_.Send(std::string("<presence to='") + kRoom +
                "/Al'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    // Her own presence coming back from the room shows that she is in it; the configuration and
    // the message below need that.
    ASSERT_TRUE(carol_.WaitForLine(std::string("^RECV <presence[^>]*from=\"") + kRoom + "/Al\""))
        << carol_.Transcript();
    // A room just created can stay locked to others until its owner submits a configuration. An
    // empty submitted form accepts the defaults and opens it for alice.
    carol_.Send(std::string("<iq type='set' id='own-1' to='") + kRoom +
                "'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                "type='submit'/></query></iq>");
    ASSERT_TRUE(carol_.WaitForLine("^RECV <iq[^>]*id=\"own-1\"")) << carol_.Transcript();
    carol_.Send(std::string("<message to='") + kRoom +
                "' type='groupchat'><body>earlier line</body></message>");
    // The room echoes the line to its sender. Waiting for the echo makes sure the line is in the
    // room before alice joins and is sent the history.
    ASSERT_TRUE(carol_.WaitForLine("^RECV <message[^>]*type=\"groupchat\".*earlier line"))
        << carol_.Transcript();
    StoreAccount();

    QString proposed;
    bool empty_kept_open = false, nick_done = false, private_done = false;
    bool history_in = false, history_unnotified = false, live_notified = false, renamed = false;
    bool own_line_echoed = false, own_line_unnotified = false;
    std::vector<QString> conversation;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* nick = dynamic_cast<CChangeNickDialog*>(shown)) {
        // Read before the field is touched: the dialog should start from the refused name, "Al".
        proposed = nick->nickname_field()->text();
        SaveShot(nick, "nickname-dialog.png");
        // An empty name must be refused by the dialog itself, which stays open for the second try
        // with "Alice2".
        nick->nickname_field()->clear();
        nick->OnCommand(platform_ui::IDOK);
        empty_kept_open = !nick->ended();
        nick->nickname_field()->setText(QStringLiteral("Alice2"));
        nick->OnCommand(platform_ui::IDOK);
        nick_done = nick->ended();
        return;
      }
      if (auto* whisper = dynamic_cast<CPrivateMessageDialog*>(shown)) {
        whisper->text_field()->setText(QStringLiteral("psst"));
        SaveShot(whisper, "private-message-dialog.png");
        whisper->OnCommand(platform_ui::IDOK);
        private_done = whisper->ended();
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(LoggedIn());
      // The same nickname carol has, so the join below is bound to meet a conflict.
      hub_->SetNickname(QStringLiteral("Al"));
      hub_->GetBuddyCollection()->JoinChatRoom(QString::fromLatin1(kRoom), QStringLiteral("Al"),
                                               QString());
      ASSERT_TRUE(ProcessEventsUntil([&] { return nick_done; }));
      CBuddy* room = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] {
        room = hub_->GetBuddyCollection()->FindByJid(buzz::Jid(kRoom));
        // Both names must be there: "Alice2" shows that alice is in under the new nickname, and
        // "Al" that carol's presence has been taken in, which the private line below needs.
        return room && room->IsChatRoom() && room->FindParticipant(QStringLiteral("Alice2")).IsValid() &&
               room->FindParticipant(QStringLiteral("Al")).IsValid();
      }));
      CChatDialog* chat = window->tab_strip()->chat_page();
      ASSERT_NE(chat, nullptr);
      EXPECT_EQ(chat->GetBuddy(), room);
      history_in = ProcessEventsUntil([&] {
        for (const QString& text : chat->message_list()->ItemTexts()) {
          // Just the end is compared, because the item carries more than the message text, such as
          // who said it.
          if (text.endsWith(QStringLiteral("earlier line"))) return true;
        }
        return false;
      });
      // History is delayed: no notification entry; a live line raises one.
      history_unnotified = hub_->services()->notifications->Find(room) == nullptr;
      carol_.Send(std::string("<message to='") + kRoom +
                  "' type='groupchat'><body>live line</body></message>");
      // The counterpart of the check before it: it shows that the room does raise entries, so the
      // missing one for the history means something.
      live_notified = ProcessEventsUntil(
          [&] { return hub_->services()->notifications->Find(room) != nullptr; });

      // A line typed in the room goes to everyone; its echo is no news.
      if (NotificationInfoStruct* entry = hub_->services()->notifications->Find(room))
        hub_->services()->notifications->Remove(entry);
      chat->entry_field()->setPlainText(QStringLiteral("hello all"));
      chat->SendEnteredText();
      own_line_echoed = ProcessEventsUntil([&] {
        const auto texts = chat->message_list()->ItemTexts();
        // The newest item has to be the line as the room returned it, under the nickname that was
        // accepted and not the "Al" first asked for.
        return !texts.empty() && texts.back() == QStringLiteral("Alice2: hello all");
      });
      // Looked at after the echo is in the list, when it has had its chance to raise an entry.
      own_line_unnotified = hub_->services()->notifications->Find(room) == nullptr;
      EXPECT_TRUE(ProcessEventsUntil([&] {
        return carol_.Find("^RECV <message(?=[^>]*type=\"groupchat\").*<body>hello all</body>") >= 0;
      }));

      // A private line to "Al" from the participants menu.
      window->OnMessagesMenuItem(QStringLiteral("Al"));
      EXPECT_TRUE(ProcessEventsUntil([&] {
        // The sender must be alice's address in the room, room/Alice2, and the type chat, so a
        // line said to the whole room does not match.
        return carol_.Find(std::string("^RECV <message(?=[^>]*type=\"chat\")(?=[^>]*from=\"") + kRoom +
                           "/Alice2\").*<body>psst</body>") >= 0;
      })) << carol_.Transcript();
      // Carol takes another nickname.
      carol_.Send(std::string("<presence to='") + kRoom + "/Ally'/>");
      renamed = ProcessEventsUntil([&] {
        for (const QString& text : chat->message_list()->ItemTexts()) {
          if (text == QStringLiteral("Al is now known as Ally")) return true;
        }
        return false;
      });
      // Copied out while the window is still up, since the check after Run() needs the texts.
      conversation = chat->message_list()->ItemTexts();
      SaveShot(window, "room.png");
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_EQ(proposed, QStringLiteral("Al"));
    EXPECT_TRUE(empty_kept_open);
    EXPECT_TRUE(private_done);
    EXPECT_TRUE(history_in);
    EXPECT_TRUE(history_unnotified);
    EXPECT_TRUE(live_notified);
    ASSERT_FALSE(conversation.empty());
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(own_line_echoed);
    EXPECT_TRUE(own_line_unnotified);
    // The sender sees her private line in the room's conversation too, with the name carol had
    // when it was sent.
    EXPECT_NE(std::find(conversation.begin(), conversation.end(), QStringLiteral("You say to Al: psst")),
              conversation.end());
  });
}

// The dialog a taken nickname opens, used with its keys: a nickname of
// blanks, by the Ok key or by Enter, is refused there with a word why and
// the dialog stays open (sent, the room would refuse it and close); a name
// typed with blanks around it joins without them; and a name becomes the
// user's conference nickname only once the room took it, never when the
// room refuses it again.
TEST_F(DispatchTest, TheTakenNicknameDialogRefusesBlanksTrimsAndKeepsOnlyANameTheRoomTook) {
  testing_support::RunWithDeadline([&] {
    const std::string room = "hall@conference.localhost";
    // The address for use in patterns, with its dot escaped; the plain form above goes into
    // stanzas.
    const std::string room_re = "hall@conference\\.localhost";
    const std::string muc_x = "<x xmlns='http://jabber.org/protocol/muc'/>";
    // Carol opens the room as "Al"; bob is in it as "Bob".
    StartPeer(&carol_, "carol@localhost/peer");
    carol_.Send("<presence to='" + room + "/Al'>" + muc_x + "</presence>");
    ASSERT_TRUE(carol_.WaitForLine("^RECV <presence[^>]*from=\"" + room_re + "/Al\""))
        << carol_.Transcript();
    carol_.Send("<iq type='set' id='own-3' to='" + room +
                "'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                "type='submit'/></query></iq>");
    ASSERT_TRUE(carol_.WaitForLine("^RECV <iq(?=[^>]*id=\"own-3\")(?=[^>]*type=\"result\")"))
        << carol_.Transcript();
    // Bob is the witness: the room sends its occupants the presence of whoever enters, so his
    // transcript shows which names got in. His own name also serves as the second one to be
    // refused.
    StartPeer(&bob_, "bob@localhost/peer");
    bob_.Send("<presence to='" + room + "/Bob'>" + muc_x + "</presence>");
    ASSERT_TRUE(bob_.WaitForLine("^RECV <presence[^>]*from=\"" + room_re + "/Bob\""))
        << bob_.Transcript();
    StoreAccount();

    enum class Press { kOkSoftKey, kEnter };
    // Ended without an answer from the room, ended and refused there, or ended and accepted:
    // kStaysOpen never sends a name, the other two do.
    enum class After { kStaysOpen, kRefusedAgain, kJoined };
    const struct Row {
      const char* name;
      const char* typed;  // over the proposed name, which starts selected
      Press press;
      After after;
    } rows[] = {
        {"a name another occupant has", "Bob", Press::kOkSoftKey, After::kRefusedAgain},
        {"blanks in place of the name, Ok", "   ", Press::kOkSoftKey, After::kStaysOpen},
        {"blanks in place of the name, Enter", "  ", Press::kEnter, After::kStaysOpen},
        {"a name with blanks around it", "  Alice2 ", Press::kEnter, After::kJoined},
    };
    struct Seen {
      bool ended = false;
      std::string kept_at_press;      // the conference nickname right after the press
      std::string kept_after_answer;  // ... once the room answered
      bool asked_again = false;
      std::string proposed_again;
      std::vector<std::string> told;  // the boxes the press raised
      bool field_has_keyboard = false;
    };
    // One entry for each row, at the same index.
    std::vector<Seen> seen(std::size(rows));
    // Index of the next row to play. It lives outside the hook so that the second dialog carries
    // on where the first one stopped.
    size_t next = 0;
    bool joined = false;
    QString stored_at_end;
    auto kept = [&] { return hub_->GetNickname().toStdString(); };
    messages_.clear();
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* nick = dynamic_cast<CChangeNickDialog*>(shown)) {
        // A dialog opened after a row that expects a refusal is the room's answer to that row, so
        // its findings belong to the previous entry: with next at 1 they go to seen[0].
        if (next > 0 && rows[next - 1].after == After::kRefusedAgain) {
          seen[next - 1].asked_again = true;
          seen[next - 1].proposed_again = nick->nickname_field()->text().toStdString();
          seen[next - 1].kept_after_answer = kept();
        }
        // A widget has the keyboard focus only in the active window, and hasFocus() is checked
        // below.
        shown->activateWindow();
        QCoreApplication::processEvents();
        // Leaves as soon as a press ends the dialog; the remaining rows wait for the next one.
        while (next < std::size(rows) && !nick->ended()) {
          const Row& row = rows[next];
          // Advanced before the press, so that the dialog which follows a refusal finds this row
          // at next - 1.
          Seen& now = seen[next++];
          QLineEdit* field = nick->nickname_field();
          field->setFocus();
          // Typing replaces the selection. Without it the blanks would be added to the proposed
          // name, or to what the previous row left, and the field would not be blank.
          field->selectAll();
          QTest::keyClicks(field, QString::fromLatin1(row.typed));
          const bool enter = row.press == Press::kEnter;
          {
            // A box the press raises is the real one, pictured and closed
            // with Enter; the player goes with the press, before the
            // dialog's own loop turns again.
            platform_ui::SetMessageBoxResponder(nullptr);
            // Has to exist before the press, because a message box runs its own loop and the press
            // does not return until it is closed.
            ModalPlayer player;
            player.LookAtBoxes([&](QMessageBox* box) {
              SaveShot(box, enter ? "nickname-dialog-blanks-box-enter.png"
                                  : "nickname-dialog-blanks-box-ok.png");
            });
            if (enter) {
              QTest::keyClick(field, Qt::Key_Return);
            } else {
              QTest::mouseClick(nick->menu_bar()->left_key(), Qt::LeftButton);
            }
            for (const QString& box : player.boxes()) now.told.push_back(box.toStdString());
            // Puts back the recording of boxes that the null responder switched off for this
            // press.
            RecordMessageBoxes();
          }
          now.ended = nick->ended();
          // Read right after the press, before more events are pumped, so the room's answer cannot
          // have changed it yet.
          now.kept_at_press = kept();
          // An ended dialog has no field to return to and counts as good. Otherwise the focus
          // comes back with later events once the box is closed, so it is awaited.
          now.field_has_keyboard =
              now.ended || ProcessEventsUntil([&] { return field->hasFocus(); });
          if (row.after == After::kStaysOpen) {
            SaveShot(nick, enter ? "nickname-dialog-blanks-refused-enter.png"
                                 : "nickname-dialog-blanks-refused-ok.png");
          }
        }
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(LoggedIn());
      hub_->SetNickname(QStringLiteral("Al"));
      hub_->GetBuddyCollection()->JoinChatRoom(QString::fromStdString(room), QStringLiteral("Al"),
                                               QString());
      // In under the trimmed name: the other occupants see her come, and the
      // hub has heard the room's word.
      joined = ProcessEventsUntil([&] {
        // Two separate signs: bob's transcript shows what the room accepted, and the hub's
        // nickname shows that it has heard so. Either can come first.
        return bob_.Find("^RECV <presence[^>]*from=\"" + room_re + "/Alice2\"") >= 0 &&
               hub_->GetNickname() == QStringLiteral("Alice2");
      });
      // The last row is the one that joins; no further dialog opens after it to record this.
      seen[std::size(rows) - 1].kept_after_answer = kept();
      hub_->GetRegistrySettings()->GetNickname(&stored_at_end);
      EXPECT_NE(hub_->GetBuddyCollection()->FindByJid(buzz::Jid(room)), nullptr)
          << "the room stays open";
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    for (size_t i = 0; i < std::size(rows); ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE(row.name);
      EXPECT_LT(i, next) << "never reached";
      // A row never played holds default values, and comparing them would bury the one failure
      // that matters.
      if (i >= next) continue;
      EXPECT_EQ(seen[i].ended, row.after != After::kStaysOpen) << "dialog ended by the press";
      EXPECT_EQ(seen[i].kept_at_press, "Al") << "conference nickname before the room answered";
      switch (row.after) {
        case After::kRefusedAgain:
          EXPECT_TRUE(seen[i].asked_again) << "asked again";
          // The second dialog must offer "Bob", the name just refused, and not the "Al" that is
          // still the kept nickname.
          EXPECT_EQ(seen[i].proposed_again, row.typed) << "proposed again";
          EXPECT_EQ(seen[i].kept_after_answer, "Al") << "conference nickname after a refusal";
          break;
        case After::kJoined:
          EXPECT_TRUE(joined) << bob_.Transcript();
          EXPECT_EQ(seen[i].kept_after_answer, "Alice2") << "conference nickname once in";
          EXPECT_EQ(stored_at_end.toStdString(), "Alice2") << "stored nickname once in";
          break;
        case After::kStaysOpen:
          EXPECT_TRUE(seen[i].field_has_keyboard) << "the field keeps the keyboard";
          break;
      }
      const std::vector<std::string> told_why = {"Nick name can not be empty"};
      // Exactly one box for a blank name and none for the others; a refusal by the room asks again
      // through the dialog without a box.
      EXPECT_EQ(seen[i].told,
                row.after == After::kStaysOpen ? told_why : std::vector<std::string>{})
          << "boxes raised by the press";
    }
    // Neither the blanks nor the name with blanks around it reached the room.
    EXPECT_EQ(bob_.Find("^RECV <presence[^>]*from=\"" + room_re + "/ "), -1) << bob_.Transcript();
  });
}

// A refusal for another reason than the nickname must not ask for a new one. The hook knows the
// main window alone, so a nickname dialog would fail its assertion.
TEST_F(DispatchTest, AnyOtherRefusalIsShownAndTheRoomsSessionCloses) {
  testing_support::RunWithDeadline([&] {
    // Carol keeps the room behind a password.
    const std::string room = "secret@conference.localhost";
    StartPeer(&carol_, "carol@localhost/peer");
    carol_.Send("<presence to='" + room + "/owner'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
    ASSERT_TRUE(carol_.WaitForLine("^RECV <presence[^>]*from=\"" + room + "/owner\""))
        << carol_.Transcript();
    carol_.Send("<iq type='set' id='own-2' to='" + room +
                "'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                "type='submit'><field var='FORM_TYPE'><value>http://jabber.org/protocol/"
                "muc#roomconfig</value></field><field var='muc#roomconfig_passwordprotectedroom'>"
                "<value>1</value></field><field var='muc#roomconfig_roomsecret'><value>pw</value>"
                "</field></x></query></iq>");
    // The result means the password is in force; a join before that could be let in.
    ASSERT_TRUE(carol_.WaitForLine("^RECV <iq(?=[^>]*id=\"own-2\")(?=[^>]*type=\"result\")"))
        << carol_.Transcript();
    StoreAccount();
    bool closed = false;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(LoggedIn());
      hub_->GetBuddyCollection()->JoinChatRoom(QString::fromStdString(room), QStringLiteral("Al"),
                                               QString());
      // The refusal is shown; the room's session closes and the room goes.
      closed = ProcessEventsUntil([&] {
        // Both halves are awaited, because the message and the closing of the session need not
        // fall in the same turn of the loop.
        return !messages_.empty() && !hub_->GetBuddyCollection()->FindByJid(buzz::Jid(room));
      });
      EXPECT_TRUE(window->tab_strip()->chat_page() == nullptr ||
                  window->tab_strip()->chat_page()->GetBuddy() == nullptr);
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(closed);
    // Exactly one message, with the name of the error condition the room sent.
    EXPECT_EQ(messages_, (std::vector<QString>{QStringLiteral("not-authorized")}));
  });
}

TEST_F(DispatchTest, ABuddyRemovedByAnotherClientOfTheAccountGoesWithItsWindowsAndRights) {
  testing_support::RunWithDeadline([&] {
    testing_support::ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    // The one file in the folder, so a permitted listing has one entry and a refused one has none.
    testing_support::WriteWholeFile(scratch / "notes.txt", "n");
    // The scratch path less its last character, for instance /tmp/x/ becomes /tmp/x. The same
    // string is shared and later asked for, so the two agree.
    const std::string folder = scratch.path().substr(0, scratch.path().size() - 1);
    StartPeer(&bob_, "bob@localhost/peer");
    // The account's other client (a second resource) puts bob on the roster
    // before Quorvane signs in, and later takes him off it.
    ScriptPeer other;
    StartPeer(&other, "alice@localhost/other");
    other.Send(
        "<iq type='set' id='add-bob'><query xmlns='jabber:iq:roster'><item jid='bob@localhost'/>"
        "</query></iq>");
    // The roster change has to be answered before the hub signs in, so that bob is in the roster
    // it fetches.
    ASSERT_TRUE(other.WaitForLine("^RECV <iq[^>]*id=\"add-bob\"")) << other.Transcript();
    StoreAccount();
    hub_->SetGlobalFileSharePath(false, QString::fromStdString(folder));
    // The common folder is open to buddies while sharing is on.
    hub_->SetFileShareOn(true);

    // Asks for the folder as bob's client would, with his full jid, and counts what he gets. The
    // list is new at each call, so the counts before and after the removal do not add up.
    auto listed_for_bob = [&] {
      CJabber* account = hub_->GetFirstAccount();
      std::list<platform::FileFindData> entries;
      hub_->ListShare(account->GetAccountId(), buzz::Jid("bob@localhost/peer"), folder, &entries);
      return entries.size();
    };
    // listed_after starts at a count the folder cannot give: 0 is the expected result and would
    // pass without the step having run.
    size_t listed_before = 0, listed_after = 99;
    bool had_tab = false, had_notice = false, page_gone = false, tabs_gone = false;
    bool row_gone = false, notice_gone = false;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(LoggedIn());
      CBuddy* bob = nullptr;
      ASSERT_TRUE(ProcessEventsUntil([&] {
        bob = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost"));
        return bob != nullptr;
      }));
      // Once the buddy is removed the pointer must not be used, so the wait for his removal goes
      // by id.
      const int32_t bob_id = bob->GetId();
      listed_before = listed_for_bob();

      // bob's conversation is open in its tab, and a line of his waits on
      // the buddy list.
      window->OpenChatWithBuddy(bob, 1);
      CBuddyListTabCtrl* tabs = window->tab_strip();
      // Tab 0 is the buddy list, so a conversation's tab has index 1 or higher.
      had_tab = tabs->FindSessionTab(bob) >= 1 && tabs->chat_page() && window->GetChatPageBuddy() == bob;
      // With the buddy list in front, bob's next line is reported there as a notice instead of
      // being read in his open tab.
      window->ShowTab(0, nullptr);
      CBuddyListDialog* page = tabs->buddy_list_page();
      auto bob_notice = [&] {
        for (int row = 0; row < page->notification_list()->GetItemCount(); ++row) {
          if (page->notification_list()->GetItemText(row, 0).startsWith(QStringLiteral("bob:"))) return true;
        }
        return false;
      };
      bob_.Send("<message to='alice@localhost' type='chat'><body>still there?</body></message>");
      had_notice = ProcessEventsUntil(bob_notice);

      // Sent from the other resource; the server pushes roster changes to the account's signed-in
      // clients, which is how the hub learns of it.
      other.Send(
          "<iq type='set' id='drop-bob'><query xmlns='jabber:iq:roster'>"
          "<item jid='bob@localhost' subscription='remove'/></query></iq>");
      ASSERT_TRUE(ProcessEventsUntil([&] { return hub_->GetBuddyCollection()->FindById(bob_id) == nullptr; }));
      // From here on nothing is awaited: the page, tab, row, notice and rights must be gone by the
      // time the collection no longer has bob.
      page_gone = tabs->chat_page() == nullptr;
      // The one tab left is the buddy list.
      tabs_gone = tabs->GetItemCount() == 1;
      row_gone = page->buddy_list()->GetItemCount() == 0;
      notice_gone = !bob_notice();
      // Sharing is still on and the file still there, so a drop from 1 to 0 comes from bob no
      // longer being a buddy.
      listed_after = listed_for_bob();
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_EQ(listed_before, 1u);
    EXPECT_TRUE(had_tab);
    EXPECT_TRUE(had_notice);
    EXPECT_TRUE(page_gone);
    EXPECT_TRUE(tabs_gone);
    EXPECT_TRUE(row_gone);
    EXPECT_TRUE(notice_gone);
    EXPECT_EQ(listed_after, 0u);
  });
}

}  // namespace
