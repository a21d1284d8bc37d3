// The join, create and browse room dialogs: what they refuse, the room JID
// and nickname they join with, the room list that fills as answers come in,
// and the already joined room that cannot be picked.
#include <QApplication>
#include <QDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/jabber.h"
#include "net/base/crypt_string.h"
#include "tests/support/build_paths.h"
#include "tests/support/screenshots.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/browse_room_dialog.h"
#include "ui/create_room_dialog.h"
#include "ui/join_conference_dialog.h"

namespace {

using platform_ui::DialogBase;

using testing_support::SaveShot;

// Drives the join, create and browse dialogs through a modal hook: DoModal hands the shown dialog
// to the hook, which fills fields, sends commands or presses keys, and the test checks what is
// left once DoModal returns. Browse opens a second modal dialog from inside the first, so the same
// hook is then entered again while its outer call is still waiting. The hooks capture test locals
// by reference and must be cleared or replaced before those go out of scope. The layout test needs
// no hook and shows the dialogs side by side instead.
class RoomDialogsTest : public WindowTest {
 protected:
  // An account that never signs in: rooms are entered into the collection
  // and the join requests are dropped for want of a connection.
  void AddAccount() {
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("example.org");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("pw")));
    // The hub takes ownership, so settings is null from here on. The tests reach the resulting
    // account through GetFirstAccount().
    hub_->AppendAccount(std::move(settings));
  }

  // Runs |T| with the fields filled as given and OK chosen; true when it
  // ended with OK.
  template <class T>
  bool RunAndConfirm(const QString& room, const QString& service, const QString* nickname, QString* focused = nullptr,
                     bool* nickname_enabled = nullptr) {
    // Installed before the dialog exists, because the hook runs inside DoModal below. It captures
    // the arguments and locals by reference, so it is only valid during this call.
    platform_ui::SetModalHook([&](DialogBase* shown) {
      // The cast is unchecked: it holds only while T is the one dialog shown under this hook. A
      // test whose dialog opens another needs its own hook with a dynamic_cast.
      auto* dialog = static_cast<T*>(shown);
      if (nickname_enabled) *nickname_enabled = dialog->nickname_field()->isEnabled();
      // Read before the field may be overwritten below, so it keeps what the dialog itself put
      // there.
      nickname_shown_ = dialog->nickname_field()->text();
      dialog->room_field()->setText(room);
      dialog->service_field()->setText(service);
      // Null and empty differ: null leaves the text the dialog started with, while a pointer to an
      // empty string clears the field.
      if (nickname) dialog->nickname_field()->setText(*nickname);
      dialog->OnCommand(platform_ui::IDOK);
      if (focused) {
        // Asks the dialog for its focus child, which works even when its window is not the active
        // one. It is read after OK because a refusal moves the focus to the field at fault.
        QWidget* focus = dialog->focusWidget();
        *focused = focus == dialog->room_field()       ? QStringLiteral("room")
                   : focus == dialog->service_field()  ? QStringLiteral("service")
                   : focus == dialog->nickname_field() ? QStringLiteral("nickname")
                                                       : QStringLiteral("other");
      }
    });
    T dialog(hub_->services());
    // A refused OK leaves the dialog open, yet DoModal still returns once the hook is done, with
    // something other than IDOK. That is how a refusal becomes false here.
    bool confirmed = dialog.DoModal() == platform_ui::IDOK;
    platform_ui::SetModalHook(nullptr);
    return confirmed;
  }

  // What the nickname field showed when the last RunAndConfirm opened its dialog, before any text
  // was set.
  QString nickname_shown_;

};

TEST_F(RoomDialogsTest, EmptyFieldsAreRefusedInOrderAndFocused) {
  AddAccount();
  const QString nick = QStringLiteral("Al");
  // Passed by address as the nickname: a null pointer would leave the account's name in the field,
  // and the empty nickname would never be tested.
  const QString empty;
  // Each case fills one field more than the one before, which pins the order of the checks: room,
  // then nickname, then service. With all three empty only the room is complained about; with
  // "lounge" given, the nickname is next although the service is empty too.
  struct Case {
    QString room, service;
    const QString* nickname;
    QString message, focus;
  } cases[] = {
      {empty, empty, &empty, QStringLiteral("Room name can not be empty"), QStringLiteral("room")},
      {QStringLiteral("lounge"), empty, &empty, QStringLiteral("Nick name can not be empty"),
       QStringLiteral("nickname")},
      {QStringLiteral("lounge"), empty, &nick, QStringLiteral("Sericve address can not be empty"),
       QStringLiteral("service")},
  };
  for (const Case& c : cases) {
    for (bool create : {false, true}) {
      // Messages pile up over the runs, so without this the count of one below would fail from the
      // second run on.
      messages_.clear();
      QString focused;
      bool confirmed = create ? RunAndConfirm<CCreateRoomDialog>(c.room, c.service, c.nickname, &focused)
                              : RunAndConfirm<CJoinConferenceDialog>(c.room, c.service, c.nickname, &focused);
      EXPECT_FALSE(confirmed);
      // Stops the test here on a wrong count, since the next line reads the first element.
      ASSERT_EQ(messages_.size(), 1u) << c.message.toStdString();
      EXPECT_EQ(messages_[0], c.message);
      EXPECT_EQ(focused, c.focus) << c.message.toStdString();
    }
  }
}

TEST_F(RoomDialogsTest, StartValuesAndTheRoomJidJoined) {
  AddAccount();
  // The service field starts with the configured service; the nickname with
  // the account's (its user name while none is set).
  QString service_shown, nickname_shown;
  platform_ui::SetModalHook([&](DialogBase* shown) {
    // Cast to the base that both dialogs share, so this one hook serves the join dialog and then
    // the create dialog.
    auto* dialog = static_cast<RoomEntryDialog*>(shown);
    service_shown = dialog->service_field()->text();
    nickname_shown = dialog->nickname_field()->text();
    EXPECT_EQ(dialog->menu_bar()->menu_id(), 138);
    EXPECT_EQ(dialog->focusWidget(), dialog->room_field());
  });
  CJoinConferenceDialog(hub_->services()).DoModal();
  EXPECT_EQ(service_shown, hub_->services()->preferences->service_address());
  // Keeps the comparison above from passing merely because both sides are empty.
  EXPECT_FALSE(service_shown.isEmpty());
  EXPECT_EQ(nickname_shown, QStringLiteral("alice"));
  // Runs under the same hook and overwrites nickname_shown, so the next check is about the create
  // dialog.
  CCreateRoomDialog(hub_->services()).DoModal();
  EXPECT_EQ(nickname_shown, QStringLiteral("alice"));

  // A name with an at sign is a whole room JID: the service is ignored.
  EXPECT_EQ(RoomEntryDialog::RoomJidText(QStringLiteral("lounge"), QStringLiteral("muc.example.org")),
            QStringLiteral("lounge@muc.example.org"));
  EXPECT_EQ(RoomEntryDialog::RoomJidText(QStringLiteral("den@other.example.net"), QStringLiteral("muc.example.org")),
            QStringLiteral("den@other.example.net"));

  // OK stores the nickname and hands it to the account.
  const QString nick = QStringLiteral("Al");
  // RunAndConfirm replaces the hook set above and clears it at the end, which also drops the
  // references to this test's locals.
  ASSERT_TRUE(RunAndConfirm<CJoinConferenceDialog>(QStringLiteral("lounge"), QStringLiteral("muc.example.org"), &nick));
  EXPECT_EQ(hub_->GetNickname(), nick);
  EXPECT_EQ(hub_->GetFirstAccount()->GetNickname(), "Al");
  EXPECT_TRUE(messages_.empty());
}

TEST_F(RoomDialogsTest, WithARoomJoinedTheNicknameIsFixedInBothDialogs) {
  AddAccount();
  hub_->SetNickname(QStringLiteral("Al"));
  // The collection now owns the room. Its JID carries the nickname as the resource, "/Al", as for
  // an occupant of that room.
  hub_->GetBuddyCollection()->AddBuddy(
      std::make_unique<CChatRoom>(hub_.get(), buzz::Jid("one@muc.example.org/Al"), hub_->GetFirstAccount()));
  for (bool create : {false, true}) {
    // Starts as true so that the check below fails if the hook never ran.
    bool enabled = true;
    // The disabled field cannot be typed into by the user; what it shows is
    // the joined nickname, and that is what the join uses.
    ASSERT_TRUE(create ? RunAndConfirm<CCreateRoomDialog>(QStringLiteral("two"), QStringLiteral("muc.example.org"),
                                                          nullptr, nullptr, &enabled)
                       : RunAndConfirm<CJoinConferenceDialog>(QStringLiteral("two"), QStringLiteral("muc.example.org"),
                                                              nullptr, nullptr, &enabled));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(nickname_shown_, QStringLiteral("Al"));
    EXPECT_EQ(hub_->GetNickname(), QStringLiteral("Al"));
  }
}

// A push button with the keyboard on it is pressed by Space and by Enter
// alike: Browse in the join dialog opens the room list either way.
TEST_F(RoomDialogsTest, EnterOrSpaceOnAFocusedButtonPressesIt) {
  AddAccount();
  struct Row {
    const char* name;
    Qt::Key key;
  };
  // Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter, so each needs its
  // own row.
  const Row rows[] = {
      {"Space", Qt::Key_Space}, {"Enter", Qt::Key_Return}, {"keypad Enter", Qt::Key_Enter}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool browsed = false;
    bool join_ended = false;
    platform_ui::SetModalHook([&](DialogBase* shown) {
      // Pressing Browse below enters this hook again for the room list, so the dialog's type has
      // to be tested first.
      if (auto* browse = dynamic_cast<CBrowseRoomDialog*>(shown)) {
        browsed = true;
        // Ends the inner dialog, letting the key press in the outer call return.
        browse->OnCommand(platform_ui::IDCANCEL);
        return;
      }
      auto* join = static_cast<CJoinConferenceDialog*>(shown);
      join->activateWindow();
      join->service_field()->setText(QStringLiteral("muc.example.org"));
      join->browse_button()->setFocus(Qt::TabFocusReason);
      // Lets the window activation take effect; hasFocus() is true only in the active window.
      QCoreApplication::processEvents();
      ASSERT_TRUE(join->browse_button()->hasFocus());
      QTest::keyClick(join->browse_button(), row.key);
      QCoreApplication::processEvents();
      // Noted before the cancel below, which ends the dialog itself and would hide an Enter that
      // had also triggered OK.
      join_ended = join->ended();
      if (!join->ended()) join->OnCommand(platform_ui::IDCANCEL);
    });
    CJoinConferenceDialog dialog(hub_->services());
    dialog.DoModal();
    platform_ui::SetModalHook(nullptr);
    EXPECT_TRUE(browsed) << row.name << " on Browse opened no room list";
    EXPECT_FALSE(join_ended) << row.name << " on Browse ended the join dialog";
  }
}

TEST_F(RoomDialogsTest, BrowseListsRoomsAsTheyArriveAndRefusesAJoinedOne) {
  AddAccount();
  hub_->GetBuddyCollection()->AddBuddy(
      std::make_unique<CChatRoom>(hub_.get(), buzz::Jid("joined@muc.example.org/Al"), hub_->GetFirstAccount()));

  // Set by the outer hook call before it presses Browse, and used by the inner calls to feed rooms
  // in.
  CJoinConferenceDialog* join = nullptr;
  int browse_runs = 0;
  bool retrieving_first = false, list_hidden_first = false, stayed_open = false;
  QString name_shown, plain_name_shown, room_after_cancel, room_after_pick;
  std::vector<QString> rows;
  platform_ui::SetModalHook([&](DialogBase* shown) {
    if (auto* browse = dynamic_cast<CBrowseRoomDialog*>(shown)) {
      ++browse_runs;
      // A failed ASSERT leaves only this lambda, not the test.
      ASSERT_EQ(join->browse_dialog(), browse);
      if (browse_runs == 1) {
        // Cancelled before anything came in.
        retrieving_first = browse->retrieving_label()->isVisible();
        list_hidden_first = !browse->room_list()->isVisible();
        browse->OnCommand(platform_ui::IDCANCEL);
        return;
      }
      // Rooms go in through the join dialog, which passes them to its open list. They arrive out
      // of alphabetical order, one name contains markup and two are empty, so sorting and name
      // display are both put to the test.
      join->AddRoom(buzz::Jid("zeta@muc.example.org"), "Last one");
      join->AddRoom(buzz::Jid("alpha@muc.example.org"), "<b>Bold</b> & co");
      join->AddRoom(buzz::Jid("joined@muc.example.org"), "");
      join->AddRoom(buzz::Jid("plain@muc.example.org"), "");
      EXPECT_FALSE(browse->retrieving_label()->isVisible());
      EXPECT_TRUE(browse->room_list()->isVisible());
      for (int i = 0; i < browse->room_list()->count(); ++i) rows.push_back(browse->room_list()->item(i)->text());
      // OK without a selection does nothing.
      browse->OnCommand(platform_ui::IDOK);
      EXPECT_FALSE(browse->ended());
      // The rows are sorted by JID: 0 is alpha, 1 joined, 2 plain and 3 zeta. The row numbers
      // below rely on that.
      browse->room_list()->setCurrentRow(0);
      name_shown = browse->name_label()->text();
      // As plain text the label shows "<b>Bold</b> & co" literally instead of rendering a name
      // supplied by the room as markup.
      EXPECT_EQ(browse->name_label()->textFormat(), Qt::PlainText);
      SaveShot(browse, "room-browser.png");
      // The plain room has no name, so the label must be empty, without even the "Name: " prefix.
      browse->room_list()->setCurrentRow(2);
      plain_name_shown = browse->name_label()->text();
      // The room joined at the top of the test: OK must give a message and keep the list open, so
      // that zeta can still be picked afterwards.
      browse->room_list()->setCurrentRow(1);
      browse->OnCommand(platform_ui::IDOK);
      stayed_open = !browse->ended();
      browse->room_list()->setCurrentRow(3);
      browse->OnCommand(platform_ui::IDOK);
      return;
    }
    join = static_cast<CJoinConferenceDialog*>(shown);
    join->room_field()->setText(QStringLiteral("typed"));
    join->service_field()->setText(QStringLiteral("muc.example.org"));
    // Returns only after the inner dialog has closed, so the room field can be read on the next
    // line. The first run is cancelled and must leave "typed" in place.
    QTest::mouseClick(join->browse_button(), Qt::LeftButton);
    room_after_cancel = join->room_field()->text();
    // The second run goes by command instead of a click, and ends with zeta picked.
    join->OnCommand(CJoinConferenceDialog::kBrowse);
    room_after_pick = join->room_field()->text();
    // Answers that come after the list closed go nowhere.
    EXPECT_EQ(join->browse_dialog(), nullptr);
    join->AddRoom(buzz::Jid("late@muc.example.org"), "Late");
    join->OnCommand(platform_ui::IDCANCEL);
  });
  CJoinConferenceDialog dialog(hub_->services());
  EXPECT_EQ(dialog.DoModal(), platform_ui::IDCANCEL);
  platform_ui::SetModalHook(nullptr);

  EXPECT_EQ(browse_runs, 2);
  EXPECT_TRUE(retrieving_first);
  EXPECT_TRUE(list_hidden_first);
  EXPECT_EQ(room_after_cancel, QStringLiteral("typed"));
  EXPECT_EQ(rows, (std::vector<QString>{QStringLiteral("alpha@muc.example.org"), QStringLiteral("joined@muc.example.org"),
                                        QStringLiteral("plain@muc.example.org"), QStringLiteral("zeta@muc.example.org")}));
  EXPECT_EQ(name_shown, QStringLiteral("Name: <b>Bold</b> & co"));
  EXPECT_EQ(plain_name_shown, QString());
  EXPECT_TRUE(stayed_open);
  // Exactly one message: it comes from the joined room, which also shows that OK without a
  // selection stayed silent.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromLatin1(CBrowseRoomDialog::kAlreadyJoined));
  EXPECT_EQ(room_after_pick, QStringLiteral("zeta@muc.example.org"));
}

TEST_F(RoomDialogsTest, TheKeyboardAloneBrowsesPicksAndJoinsARoom) {
  AddAccount();
  CJoinConferenceDialog* join = nullptr;
  QString picked;
  QWidget* focus_after_browse = nullptr;
  platform_ui::SetModalHook([&](DialogBase* shown) {
    if (auto* browse = dynamic_cast<CBrowseRoomDialog*>(shown)) {
      join->AddRoom(buzz::Jid("zeta@muc.example.org"), "");
      join->AddRoom(buzz::Jid("alpha@muc.example.org"), "");
      // Down selects the first room, Enter picks it: no click first.
      QWidget* keys = browse->focusWidget() ? browse->focusWidget() : browse;
      // The rooms came as zeta, alpha but are listed sorted, so the first one is alpha.
      QTest::keyClick(keys, Qt::Key_Down);
      // Looked up again because the Down key may have moved the focus.
      keys = browse->focusWidget() ? browse->focusWidget() : browse;
      QTest::keyClick(keys, Qt::Key_Return);
      return;
    }
    join = static_cast<CJoinConferenceDialog*>(shown);
    join->service_field()->setText(QStringLiteral("muc.example.org"));
    QTest::mouseClick(join->browse_button(), Qt::LeftButton);
    picked = join->room_field()->text();
    // Enter right after the list closed joins the room picked.
    focus_after_browse = join->focusWidget();
    // No nickname is typed: the field already holds the account's "alice", so OK has all it needs.
    QTest::keyClick(focus_after_browse ? focus_after_browse : join, Qt::Key_Return);
  });
  CJoinConferenceDialog dialog(hub_->services());
  EXPECT_EQ(dialog.DoModal(), platform_ui::IDOK);
  platform_ui::SetModalHook(nullptr);
  EXPECT_EQ(picked, QStringLiteral("alpha@muc.example.org"));
  // The dialog object outlives DoModal, so its fields can still be compared here.
  EXPECT_EQ(focus_after_browse, dialog.room_field());
  EXPECT_TRUE(messages_.empty());
}

// The room list takes the keyboard with the room under its cursor
// selected, also when the rooms came while another window had the
// keyboard: Enter picks that room, Down moves on first.
TEST_F(RoomDialogsTest, TheRoomUnderTheListsCursorIsTheOneEnterPicks) {
  AddAccount();
  struct Case {
    std::vector<const char*> rooms;
    std::vector<Qt::Key> keys;
    QString picked;
  };
  // With a single room Down has nowhere to go and Enter still picks it. With two, sorted as alpha,
  // zeta, Enter alone picks alpha and Down first moves to zeta.
  const Case cases[] = {
      {{"lounge"}, {Qt::Key_Return}, QStringLiteral("lounge@muc.example.org")},
      {{"lounge"}, {Qt::Key_Down, Qt::Key_Return}, QStringLiteral("lounge@muc.example.org")},
      {{"zeta", "alpha"}, {Qt::Key_Return}, QStringLiteral("alpha@muc.example.org")},
      {{"zeta", "alpha"}, {Qt::Key_Down, Qt::Key_Return}, QStringLiteral("zeta@muc.example.org")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked.toStdString() + " after " + std::to_string(c.keys.size()) + " keys");
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* browse = static_cast<CBrowseRoomDialog*>(shown);
      // Takes the activation away, so the rooms arrive while the list has no keyboard focus. It
      // lives until the hook ends.
      QWidget other;
      other.show();
      other.activateWindow();
      QCoreApplication::processEvents();
      for (const char* room : c.rooms)
        browse->AddRoom(buzz::Jid(std::string(room) + "@muc.example.org"), "");
      browse->activateWindow();
      QCoreApplication::processEvents();
      for (Qt::Key key : c.keys) {
        // Asked anew for each key, of the application rather than the dialog, so keys go where a
        // person's typing would.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : browse, key);
      }
    });
    CBrowseRoomDialog browse(hub_->services(), QStringLiteral("muc.example.org"));
    EXPECT_EQ(browse.DoModal(), platform_ui::IDOK);
    platform_ui::SetModalHook(nullptr);
    EXPECT_EQ(browse.chosen_room(), c.picked);
  }
  EXPECT_TRUE(messages_.empty());
}

TEST_F(RoomDialogsTest, LayoutsFollowTheScreenShape) {
  struct Case {
    QSize screen;
    // The layout template each dialog must choose for the screen. The rows are portrait, square
    // and landscape, and each dialog has a different one for each: join takes 10060, 10059 and
    // 10058.
    int join, create, browse;
  } cases[] = {
      {{240, 320}, 10060, 10057, 10063},
      {{240, 240}, 10059, 10056, 10062},
      {{320, 240}, 10058, 10055, 10061},
  };
  for (const Case& c : cases) {
    // Set before the dialogs are built, so that they choose their layout for this shape and not
    // for the previous case's.
    platform_ui::DeviceScreen::Get().SetFallbackSize(c.screen);
    CJoinConferenceDialog join(hub_->services());
    CCreateRoomDialog create(hub_->services());
    CBrowseRoomDialog browse(hub_->services(), QStringLiteral("muc.example.org"));
    for (DialogBase* dialog : {static_cast<DialogBase*>(&join), static_cast<DialogBase*>(&create),
                               static_cast<DialogBase*>(&browse)}) {
      // Called by hand because these dialogs are shown directly, without DoModal.
      dialog->EnsureInitialized();
      dialog->resize(c.screen);
      dialog->show();
    }
    EXPECT_EQ(join.current_template(), c.join);
    EXPECT_EQ(create.current_template(), c.create);
    EXPECT_EQ(browse.current_template(), c.browse);
    // Every field sits inside the dialog, above the menu bar.
    for (QWidget* field : {static_cast<QWidget*>(join.room_field()), static_cast<QWidget*>(join.browse_button()),
                           static_cast<QWidget*>(join.nickname_field()), static_cast<QWidget*>(create.nickname_field())}) {
      EXPECT_TRUE(join.DialogArea().contains(field->geometry())) << c.screen.width() << "x" << c.screen.height();
    }
    // Being inside the dialog is not enough: the room field and the Browse button must not cover
    // each other either.
    EXPECT_FALSE(join.room_field()->geometry().intersects(join.browse_button()->geometry()));
    if (c.screen == QSize(240, 320)) {
      SaveShot(&join, "join-room.png");
      SaveShot(&create, "create-room.png");
    }
    if (c.screen == QSize(320, 240)) SaveShot(&join, "join-room-landscape.png");
  }
}

}  // namespace
