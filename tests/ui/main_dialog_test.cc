// The main window: templates by the window's shape, the exit path, the
// first-start defaults, its menus, and screenshots of it and of the account
// dialog in each orientation.
#include "ui/main_dialog.h"

#include <QDir>
#include <QTest>
#include <QTimer>

#include <string>

#include "app/registry_settings.h"
#include "platform/ui/dialog_units.h"
#include "tests/support/build_paths.h"
#include "tests/support/screenshots.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/configuration_dialog.h"
#include "ui/menu_resources.h"

namespace {

using platform_ui::DeviceScreen;

// One window size with the template numbers expected at that size, for the main window, the
// account dialog and the dialog's two tab pages. The name goes into failure messages and
// screenshot file names, so it has to stay fit for a file name.
struct Shape {
  const char* name;
  QSize size;
  int main_template;
  int dialog_template;
  int login_page_template;
  int advanced_page_template;
};

// Portrait has to stay the first row: the shape test ends by resizing to kShapes[0] and expects
// template 137 there.
constexpr Shape kShapes[] = {
    {"portrait", QSize(240, 320), 137, 57642, 134, 135},
    {"landscape", QSize(320, 240), 138, 140, 147, 149},
    {"square", QSize(240, 240), 104, 139, 148, 150},
};

using testing_support::ScreenshotPath;

class MainDialogTest : public WindowTest {
 protected:
  // The window is shown without RunModal(), so the test keeps control and sends events itself. The
  // size is set before EnsureInitialized(), so initialization already finds the final shape. The
  // services come from the current hub_, so a test that calls NewHub() must do that first.
  std::unique_ptr<CMainDialog> NewMainWindow(QSize size = DeviceScreen::kDefaultSize) {
    auto window = std::make_unique<CMainDialog>(hub_->services());
    window->resize(size);
    window->EnsureInitialized();
    window->show();
    return window;
  }
};

TEST_F(MainDialogTest, TemplatesFollowTheMainWindowsShape) {
  auto window = NewMainWindow();
  // One window goes through the shapes in turn, which tests the switch from one template to the
  // next as well as the numbers.
  for (const Shape& shape : kShapes) {
    window->resize(shape.size);
    EXPECT_EQ(window->current_template(), shape.main_template) << shape.name;
    // The tab strip fills the window above the menu bar.
    QRect strip = window->tab_strip()->geometry();
    EXPECT_EQ(strip.width(), shape.size.width()) << shape.name;
    // QRect::bottom() is top + height - 1. A strip at y 0 with height 294 has bottom 293, and a
    // menu bar touching it starts at 294, hence the - 1.
    EXPECT_EQ(strip.bottom(), window->menu_bar()->geometry().top() - 1) << shape.name;

    buzz::XmppClientSettings settings;
    // The dialog gets no size here. It has to come out in the main window's current shape, so a
    // new one is built after each resize. The settings are declared first because the dialog is
    // given their address.
    CConfigurationDialog dialog(hub_->services(), &settings, false);
    dialog.EnsureInitialized();
    EXPECT_EQ(dialog.size(), shape.size) << shape.name;
    EXPECT_EQ(dialog.current_template(), shape.dialog_template) << shape.name;
    EXPECT_EQ(dialog.tab_control()->login_page()->current_template(), shape.login_page_template);
    EXPECT_EQ(dialog.tab_control()->setting_page()->current_template(), shape.advanced_page_template);
  }
  // And back.
  window->resize(kShapes[0].size);
  EXPECT_EQ(window->current_template(), 137);
}

// A second Quorvane (two people on one machine) opens its account form and
// its window beside the first one's, and its dialogs over its own window,
// never over the other instance's.
TEST_F(MainDialogTest, ASecondInstanceOpensBesideTheFirstAndItsDialogsOverItsOwnWindow) {
  // Set ahead of NewHub(), so that the hub built there starts with one other instance present.
  tune_options_ = [](CMainApp::Options* options) { options->other_instances = 1; };
  NewHub();
  // The rectangle the first instance's window takes, index 0, which this instance has to keep
  // clear of.
  const QRect first(CMainDialog::InstancePlace(DeviceScreen::kDefaultSize, 0),
                    DeviceScreen::kDefaultSize);
  QRect form, window_place, dialog_place;
  // Called for each modal dialog shown. The main window's branch opens a second account dialog,
  // which enters this hook again while the outer call is still running.
  platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
    auto* window = dynamic_cast<CMainDialog*>(shown);
    // What isn't the main window is an account form. With no screen window yet it is the
    // first-start form; otherwise it is the one opened over the main window.
    if (window == nullptr) {
      (DeviceScreen::Get().screen_window() ? dialog_place : form) = shown->frameGeometry();
      return;
    }
    window_place = window->frameGeometry();
    buzz::XmppClientSettings settings;
    factory_.RunConfigurationDialog(hub_->services(), &settings, true);
    // Ends the RunModal() below, which would otherwise keep waiting.
    window->OnCommand(menu_ids::kExit);
  });
  // The first start: the account form comes before the window.
  buzz::XmppClientSettings settings;
  factory_.RunConfigurationDialog(hub_->services(), &settings, false);
  auto window = std::make_unique<CMainDialog>(hub_->services());
  window->RunModal();
  // A null rectangle intersects nothing, so without this check a form that was never shown would
  // pass the next one.
  EXPECT_FALSE(form.isEmpty());
  EXPECT_FALSE(form.intersects(first)) << form.x() << "," << form.y();
  EXPECT_FALSE(window_place.intersects(first)) << window_place.x() << "," << window_place.y();
  EXPECT_TRUE(window_place.contains(dialog_place.center()))
      << dialog_place.x() << "," << dialog_place.y();
}

TEST_F(MainDialogTest, EscapeAndCloseNeverEndTheProgramExitDoes) {
  auto window = NewMainWindow();
  bool survived = false;
  // The zero timer fires once RunModal() runs its event loop, so the keys and the close reach a
  // window that is already modal.
  QTimer::singleShot(0, window.get(), [&] {
    QTest::keyClick(window->tab_strip()->strip(), Qt::Key_Escape);
    window->close();
    window->OnCommand(platform_ui::IDCANCEL);
    QTest::keyClick(window->tab_strip()->buddy_list_page()->search_box(), Qt::Key_Escape);
    // Recorded before kExit, after which ended() is true whatever came earlier.
    survived = !window->ended() && window->isVisible();
    window->OnCommand(menu_ids::kExit);
  });
  int code = window->RunModal();
  EXPECT_TRUE(survived);
  EXPECT_TRUE(window->ended());
  EXPECT_EQ(code, platform_ui::IDOK);
}

TEST_F(MainDialogTest, BackspaceEditsTheSearchBoxEscapeNeverDoesNorHidesTheWindow) {
  auto window = NewMainWindow();
  CBuddyListDialog* page = window->tab_strip()->buddy_list_page();
  page->search_box()->setText(QStringLiteral("ab"));
  page->search_box()->setFocus();
  QTest::keyClick(page->search_box(), Qt::Key_Escape);
  EXPECT_EQ(page->search_box()->text(), QStringLiteral("ab"));
  // The cursor stands after the last character, so "ab" becomes "a". The Escape sent before it
  // must have left both letters in place.
  QTest::keyClick(page->search_box(), Qt::Key_Backspace);
  EXPECT_EQ(page->search_box()->text(), QStringLiteral("a"));
  EXPECT_FALSE(window->isMinimized());

  // Escape on the list or the tab strip cancels nothing there: the window
  // stays in sight.
  for (QWidget* focus : {static_cast<QWidget*>(page->buddy_list()),
                         static_cast<QWidget*>(window->tab_strip()->strip())}) {
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->ended());
  }
}

TEST_F(MainDialogTest, FirstStartSavesTheDefaultMessagesALaterStartKeepsEditedOnes) {
  const QStringList defaults = {
      QStringLiteral("Can not talk right now."), QStringLiteral("On a call."),   QStringLiteral("Are you there?"),
      QStringLiteral("In a meeting."),           QStringLiteral("Call me if you can."), QStringLiteral("Plz email me."),
      QStringLiteral("Can we talk now?"),        QStringLiteral("Where r u ?"),  QStringLiteral("Bye for now."),
  };
  {
    // The inner scope destroys this window before the stored list is read and a new hub is made.
    auto window = NewMainWindow();
    EXPECT_EQ(window->predefined_messages(), defaults);
  }
  // Read through a fresh settings object, so the check covers what was stored and not the window's
  // own list.
  QStringList stored;
  CRegistrySettings().GetPredefinedMessages(&stored);
  EXPECT_EQ(stored, defaults);

  CRegistrySettings().SetPredefinedMessages({QStringLiteral("Mine.")});
  // Stands for the later start. The one stored message must come back alone, with none of the nine
  // defaults added to it.
  NewHub();
  auto window = NewMainWindow();
  EXPECT_EQ(window->predefined_messages(), QStringList{QStringLiteral("Mine.")});
}

TEST_F(MainDialogTest, TabZeroShowsTheAccountStatusAndTheMenuFollowsTheRules) {
  auto window = NewMainWindow();
  CBuddyListTabCtrl* tabs = window->tab_strip();
  ASSERT_EQ(tabs->GetItemCount(), 1);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_EQ(tabs->GetItem(0).text, QStringLiteral("Offline"));
  EXPECT_EQ(tabs->GetItem(0).image, 1);
  EXPECT_EQ(window->status_text(), QStringLiteral("Offline"));
  EXPECT_TRUE(tabs->buddy_list_page()->isVisible());
  EXPECT_EQ(window->menu_bar()->menu_id(), 132);

  std::unique_ptr<QMenu> menu = window->menu_bar()->BuildPopup(0);
  ASSERT_TRUE(menu);
  // Gives 1 for an enabled item, 0 for a disabled one and -1 for a missing one, so an expected 0
  // also proves that the item is in the menu.
  auto state = [&](const QString& text) {
    for (QAction* action : menu->actions()) {
      if (action->text() == text) return action->isEnabled() ? 1 : 0;
    }
    return -1;
  };
  // Without an account: no login, no call; Exit always.
  EXPECT_EQ(state(QStringLiteral("Login")), 0);
  EXPECT_EQ(state(QStringLiteral("Logout")), 0);
  EXPECT_EQ(state(QStringLiteral("Call")), 0);
  EXPECT_EQ(state(QStringLiteral("Exit")), 1);
  EXPECT_EQ(state(QStringLiteral("Options")), 1);
}

TEST_F(MainDialogTest, ScreenshotsOfTheMainWindowAndTheAccountDialog) {
  auto window = NewMainWindow();
  for (const Shape& shape : kShapes) {
    window->resize(shape.size);
    // Lets pending resize and paint events run before the window is grabbed.
    QCoreApplication::processEvents();
    QPixmap shot = window->grab();
    // A pixmap's size is in device pixels, so this equality needs a scale factor of 1.
    EXPECT_EQ(shot.size(), shape.size);
    EXPECT_TRUE(shot.save(ScreenshotPath(QStringLiteral("main-window-") + QLatin1String(shape.name))));

    buzz::XmppClientSettings settings;
    settings.set_user("alice");
    settings.set_host("example.org");
    settings.set_server(talk_base::SocketAddress("xmpp.example.org", 5222, false));
    CConfigurationDialog dialog(hub_->services(), &settings, false);
    dialog.EnsureInitialized();
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.grab().save(ScreenshotPath(QStringLiteral("account-dialog-") + QLatin1String(shape.name))));
    // A real click on the second tab brings up the advanced page, so the login page's shot has to
    // be taken before it.
    QTest::mouseClick(dialog.tab_control()->strip(), Qt::LeftButton, {},
                      dialog.tab_control()->GetItemRect(1).center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.grab().save(ScreenshotPath(QStringLiteral("account-advanced-") + QLatin1String(shape.name))));
  }
}

}  // namespace
