// Every message box the program shows, opened through the window toolkit
// as the program opens it (from the main window, from a dialog over it,
// from the hub with no owner, the notice) in the 240x320 handheld window
// and in a 900x700 desktop window: no word is cut, the box is not squeezed
// below what its words need, its caption has room, it lies centred inside
// the window it belongs to, and once on the screen it asks the window
// system for no size but its own. Then the boxes reached through the soft
// keys and dialogs: Add Buddy for someone already listed, About, and the
// first start's account form beside another instance's window.
// Screenshots of each go to the build folder.
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QResizeEvent>
#include <QTest>
#include <QTextDocument>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/jabber.h"
#include "net/base/crypt_string.h"
#include "platform/ui/message_box.h"
#include "platform/ui/soft_key_bar.h"
#include "tests/support/build_paths.h"
#include "tests/support/wait_until.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/add_buddy_dialog.h"
#include "ui/configuration_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/pending_dialogs.h"

namespace {

using platform_ui::DialogBase;

// Far from the corner of Qt's screen: a box Qt centres on its screen, or
// keeps on it, shows up away from the window.
constexpr QPoint kWindowPlace{300, 200};

// An address wider than the 240-pixel window.
const char kLongAddress[] =
    "christopher.alexander.montgomery-wellington@conference.chat.very-long-server-name.example.org";

QString ShotPath(const QString& name) {
  QDir dir(QString::fromStdString(testing_support::BuildPath("screenshots")));
  dir.mkpath(QStringLiteral("."));
  return dir.filePath(name + QStringLiteral(".png"));
}

// |window| as a person sees it, with |box| drawn where it stands (a margin
// around shows a box that sticks out).
void SaveWithBox(const QWidget* window, QWidget* box, const QString& name) {
  constexpr int kMargin = 60;
  const QPoint origin = window->mapToGlobal(QPoint(0, 0));
  const QRect box_place = box->frameGeometry().translated(-origin);
  const QRect all = QRect(QPoint(0, 0), window->size()).united(box_place);
  QImage shot(all.size() + QSize(2 * kMargin, 2 * kMargin), QImage::Format_RGB32);
  shot.fill(Qt::darkGray);
  QPainter painter(&shot);
  const QPoint shift = QPoint(kMargin, kMargin) - all.topLeft();
  painter.drawPixmap(shift, const_cast<QWidget*>(window)->grab());
  painter.drawPixmap(box->geometry().topLeft() - origin + shift, box->grab());
  painter.setPen(Qt::red);
  painter.drawRect(box_place.translated(shift).adjusted(0, 0, -1, -1));
  painter.end();
  shot.save(ShotPath(name));
}

// What a box showed while it was up.
struct SeenBox {
  bool seen = false;
  QString caption;
  QRect frame;  // on the screen
  QRect home;   // the window it should keep to, on the screen
  int label_width = 0;
  int text_width = 0;  // the text's widest line at the label's width
  int text_height = 0;
  int label_height = 0;
  int single_line = 0;  // the text's widest line, unwrapped
  QRect label_place;    // in the box
  QSize box_size;
  int title_room = 0;  // box width beside the caption
  // Each size the program asked for the box on the screen, in order.
  std::vector<QSize> sizes_asked;
};

// Records the sizes the program asks for its boxes once they are on the
// screen. A window manager carries such requests out in turn, and one that
// is taking the box in may carry an older one out last: a box on the
// screen asks for its own size alone.
class SizesAsked : public QObject {
 public:
  SizesAsked() { qApp->installEventFilter(this); }
  ~SizesAsked() override { qApp->removeEventFilter(this); }
  std::vector<QSize> sizes;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    const bool shown = box && box->windowHandle() && box->windowHandle()->isExposed();
    if (shown && event->type() == QEvent::Resize && !event->spontaneous()) {
      sizes.push_back(static_cast<QResizeEvent*>(event)->size());
    }
    return false;
  }
};

SeenBox Look(QMessageBox* box, const QWidget* home, const QString& shot) {
  SeenBox seen;
  seen.seen = true;
  seen.caption = box->windowTitle();
  seen.frame = box->frameGeometry();
  seen.home = QRect(home->mapToGlobal(QPoint(0, 0)), home->size());
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!label) return seen;
  const QRect room = label->contentsRect();
  seen.label_place = label->geometry();
  seen.box_size = box->size();
  seen.label_width = room.width();
  seen.label_height = room.height();
  const QFontMetrics metrics(label->font());
  seen.single_line = metrics.boundingRect(QRect(0, 0, 100000, 100000), 0, box->text()).width();
  // What is drawn: the screenshot paints the box, and the label's text as
  // it was laid out for that.
  SaveWithBox(home, box, shot);
  if (auto* document = label->findChild<QTextDocument*>()) {
    seen.text_width = static_cast<int>(std::ceil(document->idealWidth()));
    // The width the label gave its text, inside its margins.
    if (document->textWidth() > 0) {
      seen.label_width = std::min(seen.label_width, static_cast<int>(document->textWidth()));
    }
    seen.text_height = static_cast<int>(std::ceil(document->size().height()));
  } else {
    const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, room.width(), 100000), flags, box->text());
    seen.text_width = needed.width();
    seen.text_height = needed.height();
  }
  const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
  seen.title_room = box->width() - title_font.horizontalAdvance(seen.caption);
  return seen;
}

// The faults a box can show, named, with their values; empty when none.
std::string FaultsOf(const SeenBox& seen) {
  std::ostringstream faults;
  if (!seen.seen) return "no box was seen";
  if (seen.caption.isEmpty()) faults << "empty caption; ";
  const int line = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).height();
  if (seen.title_room < 5 * line) {
    faults << "caption cut: title_room=" << seen.title_room << " < " << 5 * line << "; ";
  }
  if (seen.text_width > seen.label_width) {
    faults << "text cut at the side: text_width=" << seen.text_width
           << " label_width=" << seen.label_width << "; ";
  }
  if (!QRect(QPoint(0, 0), seen.box_size).contains(seen.label_place)) {
    faults << "text runs out of the box: label_right=" << seen.label_place.right()
           << " label_bottom=" << seen.label_place.bottom()
           << " box_width=" << seen.box_size.width() << " box_height=" << seen.box_size.height()
           << "; ";
  }
  if (seen.text_height > seen.label_height) {
    faults << "text cut below: text_height=" << seen.text_height
           << " label_height=" << seen.label_height << "; ";
  }
  // Not squeezed: the text takes the room the window gives it before it
  // wraps.
  const int wide_enough = std::min({seen.single_line, seen.home.width() * 3 / 5, 300});
  if (seen.label_width < wide_enough) {
    faults << "squeezed: label_width=" << seen.label_width << " < " << wide_enough
           << " (single_line=" << seen.single_line << ", window_width=" << seen.home.width()
           << "); ";
  }
  if (!seen.home.contains(seen.frame)) {
    faults << "outside its window: frame=(" << seen.frame.x() << "," << seen.frame.y() << " "
           << seen.frame.width() << "x" << seen.frame.height() << ") window=(" << seen.home.x()
           << "," << seen.home.y() << " " << seen.home.width() << "x" << seen.home.height()
           << "); ";
  }
  const auto other = [&](const QSize& asked) { return asked != seen.box_size; };
  if (std::any_of(seen.sizes_asked.begin(), seen.sizes_asked.end(), other)) {
    faults << "asked for other sizes on the screen:";
    for (const QSize& each : seen.sizes_asked) {
      faults << " " << each.width() << "x" << each.height();
    }
    faults << " (box " << seen.box_size.width() << "x" << seen.box_size.height() << "); ";
  }
  const QPoint off = seen.frame.center() - seen.home.center();
  if (std::abs(off.x()) > 1 || std::abs(off.y()) > 1) {
    faults << "not centred on its window: off_x=" << off.x() << " off_y=" << off.y() << "; ";
  }
  return faults.str();
}

class MessageBoxesTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The real boxes: their size and place are what is looked at.
    platform_ui::SetMessageBoxResponder(nullptr);
  }

  void TearDown() override {
    window_.reset();
    WindowTest::TearDown();
  }

  void OpenWindow(const QSize& size) {
    window_.reset();
    window_ = ShowMainWindow(size, kWindowPlace);
    QCoreApplication::processEvents();
  }

  // Runs |open| with a player that looks at the box it shows against
  // |home| (the program's window unless given) and answers it.
  SeenBox Watch(const QString& shot, const std::function<void()>& open,
                const QWidget* home = nullptr) {
    SeenBox seen;
    SizesAsked asked;
    ModalPlayer player;
    player.LookAtBoxes([&](QMessageBox* box) {
      if (seen.seen) return;
      seen = Look(box, home ? home : window_.get(), shot);
      seen.sizes_asked = asked.sizes;
    });
    open();
    EXPECT_TRUE(testing_support::WaitUntil([] {
      QCoreApplication::processEvents();
      return ModalPlayer::Idle();
    }));
    return seen;
  }

  void AddAccount(const std::string& user) {
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user(user);
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("pw")));
    hub_->AppendAccount(std::move(settings));
  }

  std::unique_ptr<CMainDialog> window_;
};

// Who opens the box, as the program does.
enum class Owner {
  kMainWindow,  // a command of the main window, the window as owner
  kDialog,      // a dialog's check, no owner, the dialog over the window
  kHub,         // the hub or a page of the window, no owner
  kNotice,      // the hub's notice, which waits for no answer
};

struct BoxRow {
  const char* name;
  Owner owner;
  QString text;
  QString caption;
  unsigned type;
};

std::vector<BoxRow> EveryBox() {
  using platform_ui::MB_ICONINFORMATION;
  using platform_ui::MB_OK;
  using platform_ui::MB_OKCANCEL;
  using platform_ui::MB_YESNO;
  const QString q = QStringLiteral("Quorvane");
  const QString address = QString::fromLatin1(kLongAddress);
  auto s = [](const char* text) { return QString::fromUtf8(text); };
  return {
      // The main window's commands and keys.
      {"buddy info", Owner::kMainWindow,
       s("Name: bob\n\nId: ") + address +
           s("\n\nStatus: Available\n\nShared Folder: /home/alice/Shared"),
       q, MB_ICONINFORMATION},
      {"legacy accounts offline", Owner::kMainWindow,
       s("You can edit legacy accounts only when your GoogleTalk/Jabber client is online."), q,
       MB_OK},
      {"no version source", Owner::kMainWindow,
       s("No version source is configured, so Quorvane cannot tell whether a newer version "
         "exists."),
       q, MB_OK},
      {"no newer version", Owner::kMainWindow, s("No newer version is available"), q, MB_OK},
      {"about", Owner::kMainWindow, s("Quorvane v1.19 \nVelmora Systems \n"), s("About Quorvane"),
       MB_ICONINFORMATION},
      {"out of memory", Owner::kMainWindow, s("Out Of memory"), q, MB_OK},
      {"invalid arg", Owner::kMainWindow, s("Invalid Arg"), q, MB_OK},
      {"unknown error", Owner::kMainWindow, s("Unknown Error"), q, MB_OK},
      {"talk key", Owner::kMainWindow, s("CALL"), q, MB_OK},
      {"end key", Owner::kMainWindow, s("END CALL"), q, MB_OK},
      {"share a folder", Owner::kMainWindow, s("Are you sure you want to share a folder?"), q,
       MB_OKCANCEL},
      {"share this folder", Owner::kMainWindow,
       s("Your shared folder is: /home/alice/Shared\n Do you want to share this folder?"), q,
       MB_YESNO},
      {"default status", Owner::kMainWindow,
       s("When you login, Quorvane will automatically set your status to \"In a meeting\""), q,
       MB_OKCANCEL},
      {"leave conference", Owner::kMainWindow, s("Do you want to leave this conference?"), q,
       MB_YESNO},
      {"remove buddy", Owner::kMainWindow, s("Remove ") + address + s(" from your buddy list?"), q,
       MB_YESNO},
      {"edit connected account", Owner::kMainWindow,
       s("Can't edit a connected Account. Do you want to signoff now?"), q, MB_OKCANCEL},
      {"unsafe share folder", Owner::kMainWindow,
       s("The whole file system cannot be shared. Choose a folder that holds only what you want "
         "to share."),
       q, MB_OK},
      // The dialogs' checks.
      {"already listed", Owner::kDialog, address + s(" is already in your buddy list."), q, MB_OK},
      {"not an address", Owner::kDialog,
       s("\"bob@@example.org\" is not a buddy's address. Type a name, or name@server."), q, MB_OK},
      {"empty buddy id", Owner::kDialog, s("Please enter a valid buddyId."), q, MB_OK},
      {"no account row", Owner::kDialog, s("Select the account to which you want to add a buddy."),
       q, MB_OK},
      {"already joined", Owner::kDialog,
       s("You have already joined this conference room. You can not join it again."), q, MB_OK},
      {"empty room name", Owner::kDialog, s("Room name can not be empty"), q, MB_OK},
      {"empty buddy name", Owner::kDialog, s("BuddyName can't be empty."), q, MB_OK},
      {"empty pdm", Owner::kDialog, s("PDM can't be empty."), q, MB_OK},
      {"empty custom status", Owner::kDialog, s("Enter custom status message or select cancel."), q,
       MB_OK},
      {"share folder in use", Owner::kDialog,
       s("Please disable file sharing to change the shared folder"), q, MB_OK},
      {"empty username", Owner::kDialog, s("Username/Password can not be empty."), q, MB_OK},
      {"register refused", Owner::kDialog,
       s("You can not register an account on talk.google.com using Quorvane."), q, MB_OK},
      {"quit without account", Owner::kDialog,
       s("Quorvane cannot sign in without an account. Do you want to quit?"), q, MB_YESNO},
      {"delete settings", Owner::kDialog,
       s("Are you sure you want to delete all setings? The application will exit after this!"), q,
       MB_OKCANCEL},
      {"files stored in", Owner::kHub,
       s("Files are stored in /home/alice/My Documents/Quorvane/Received Files/") + address, q,
       MB_OK},
      // The hub's news.
      {"no audio device", Owner::kHub, s("No audio device: the call has no sound"), q, MB_OK},
      {"call not connected", Owner::kHub, s("The call with bob could not be connected."), q, MB_OK},
      {"buddy not added", Owner::kHub, s("Buddy could not be added!"), q, MB_OK},
      {"not authorized", Owner::kHub,
       s("User is not authorized (Check your username and password)"), q, MB_OK},
      {"no sign-in mechanism", Owner::kHub,
       s("Authentication could not be negotiated: the server offers no way of signing in that "
         "Quorvane may use on this connection. Check the account's settings (TLS, plain-text "
         "passwords).\n\nQuorvane keeps trying; choose Logout to stop."),
       q, MB_OK},
      {"stream error", Owner::kHub,
       s("Unable to connect or disconnected from the server. Check your connection Settings. "
         "(stream error: host-unknown)"),
       q, MB_OK},
      {"signed in elsewhere", Owner::kHub,
       s("The account alice@localhost was signed in from another place, which ended this "
         "session (stream error: conflict: Replaced by new connection).\n\nQuorvane does not "
         "sign in again on its own, as that would sign the other place out; choose Login to use "
         "the account here."),
       q, MB_OK},
      {"unsupported server", Owner::kHub,
       s("The version of Jabber running on the remote server is not supported"), q, MB_OK},
      {"username in use", Owner::kHub,
       s("This username is already in use please try another username"), q, MB_OK},
      {"room not joined", Owner::kHub, s("The conference room could not be joined (error 407)."), q,
       MB_OK},
      {"settings damaged", Owner::kHub,
       s("The settings file /home/alice/.config/quorvane/registry.db was damaged (database disk "
         "image is malformed). It is kept as registry.db.damaged-1, and Quorvane starts with "
         "fresh settings."),
       q, MB_OK},
      {"passwords unreadable", Owner::kHub,
       s("The stored passwords of ") + address +
           s(" cannot be read: the key file is missing.\n\nEnter them again."),
       q, MB_OK},
      {"settings not saved", Owner::kHub,
       s("Settings cannot be saved to /home/alice/.config/quorvane/registry.db: disk full.\n\n"
         "What you change stays in effect until Quorvane ends, and is saved as soon as the file "
         "can be written again."),
       q, MB_OK},
      {"normal message", Owner::kHub, s("Lunch at noon?"), s("Lunch"), MB_OK},
      {"connect?", Owner::kHub, s("Do you want to connect?"), q, MB_OKCANCEL},
      {"logout?", Owner::kHub, s("Do you want to logout?"), q, MB_OKCANCEL},
      {"rooms at logout", Owner::kHub,
       s("You are currently participating in one or more conferences. Would you like Quorvane to "
         "join them when you login again?"),
       q, MB_YESNO},
      {"outage notice", Owner::kNotice,
       s("The connection to the server 127.0.0.1 (port 15222) was lost: Connection reset by "
         "peer.\n\nQuorvane keeps trying; choose Logout to stop."),
       q, MB_OK},
  };
}

TEST_F(MessageBoxesTest, EveryBoxFitsItsWordsAndCaptionInsideItsWindow) {
  AddAccount("alice");
  const QSize sizes[] = {QSize(240, 320), QSize(900, 700)};
  for (const QSize& size : sizes) {
    OpenWindow(size);
    const QString at = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    for (const BoxRow& row : EveryBox()) {
      const QString shot =
          QStringLiteral("box-%1-%2")
              .arg(at, QString::fromUtf8(row.name).replace(QLatin1Char(' '), QLatin1Char('-')))
              .remove(QLatin1Char('?'));
      SeenBox seen;
      switch (row.owner) {
        case Owner::kMainWindow:
          seen = Watch(shot, [&] {
            platform_ui::MessageBox(window_.get(), row.text, row.caption, row.type);
          });
          break;
        case Owner::kDialog:
          // The dialog sits over the window while it checks what was typed.
          platform_ui::SetModalHook([&](DialogBase*) {
            seen = Watch(shot, [&] { platform_ui::AfxMessageBox(row.text, row.type); });
          });
          {
            CAddBuddyDialog dialog(hub_->services());
            dialog.DoModal();
          }
          platform_ui::SetModalHook(nullptr);
          break;
        case Owner::kHub:
          seen = Watch(shot,
                       [&] { platform_ui::MessageBox(nullptr, row.text, row.caption, row.type); });
          break;
        case Owner::kNotice: {
          SizesAsked asked;
          factory_.ShowNotice(row.text, row.caption);
          QCoreApplication::processEvents();
          if (factory_.notice()) seen = Look(factory_.notice(), window_.get(), shot);
          seen.sizes_asked = asked.sizes;
          factory_.WithdrawNotice();
          break;
        }
      }
      const std::string faults = FaultsOf(seen);
      EXPECT_TRUE(faults.empty()) << at.toStdString() << " " << row.name << ": " << faults;
    }
  }
}

// Through the soft keys: Add Buddy for bob, already listed, with an address
// wider than the window, confirmed with the dialog's Ok key; and About from
// the window's menu.
TEST_F(MessageBoxesTest, BoxesReachedThroughTheSoftKeysFitTheWindow) {
  AddAccount("alice");
  CJabber* account = hub_->GetFirstAccount();
  ASSERT_NE(account, nullptr);
  hub_->GetBuddyCollection()->AddBuddy(
      std::make_unique<CBuddy>(hub_.get(), buzz::Jid(std::string(kLongAddress)), "bob", account));
  const QSize sizes[] = {QSize(240, 320), QSize(900, 700)};
  for (const QSize& size : sizes) {
    OpenWindow(size);
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    const QString shot_at = QString::fromStdString(at);

    // Add Buddy: the address typed into the dialog, and its Ok soft key.
    SeenBox listed;
    bool dialog_seen = false;
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* dialog = dynamic_cast<CAddBuddyDialog*>(shown);
      if (!dialog) return;
      dialog_seen = true;
      dialog->activateWindow();
      QCoreApplication::processEvents();
      QTest::keyClicks(dialog->id_field(), QString::fromLatin1(kLongAddress));
      listed = Watch(QStringLiteral("box-path-%1-add-buddy-listed").arg(shot_at),
                     [&] { QTest::mouseClick(dialog->menu_bar()->left_key(), Qt::LeftButton); });
    });
    // What the command runs once signed in (the menu item waits for a
    // sign-in this test has no server for).
    pending_dialogs::RunAddBuddy(hub_->services(), window_.get());
    platform_ui::SetModalHook(nullptr);
    EXPECT_TRUE(dialog_seen) << at;
    std::string faults = FaultsOf(listed);
    EXPECT_TRUE(faults.empty()) << at << " add buddy, already listed: " << faults;

    // About, from the left soft key's menu.
    SeenBox about;
    {
      ModalPlayer player;
      player.PickCommand(menu_ids::kAbout);
      player.LookAtBoxes([&](QMessageBox* box) {
        about = Look(box, window_.get(), QStringLiteral("box-path-%1-about").arg(shot_at));
      });
      QTest::mouseClick(window_->menu_bar()->left_key(), Qt::LeftButton);
      EXPECT_TRUE(testing_support::WaitUntil([] {
        QCoreApplication::processEvents();
        return ModalPlayer::Idle();
      }));
      EXPECT_EQ(player.boxes().size(), 1u) << at;
    }
    EXPECT_EQ(about.caption, QStringLiteral("About Quorvane")) << at;
    faults = FaultsOf(about);
    EXPECT_TRUE(faults.empty()) << at << " about: " << faults;
  }
}

// The first start of a second instance: the account form opens beside the
// other instance's window, and its "Username/Password can not be empty."
// opens over the form, never over the other window.
TEST_F(MessageBoxesTest, TheFirstStartsFormKeepsItsBoxOverItself) {
  tune_options_ = [](CMainApp::Options* options) { options->other_instances = 1; };
  NewHub();
  SeenBox seen;
  QRect form;
  platform_ui::SetModalHook([&](DialogBase* shown) {
    auto* dialog = dynamic_cast<CConfigurationDialog*>(shown);
    if (!dialog) return;
    dialog->activateWindow();
    QCoreApplication::processEvents();
    form = dialog->frameGeometry();
    seen = Watch(
        QStringLiteral("box-path-first-start-empty-username"),
        [&] { QTest::mouseClick(dialog->menu_bar()->left_key(), Qt::LeftButton); }, dialog);
    dialog->EndDialog(platform_ui::IDCANCEL);
  });
  buzz::XmppClientSettings settings;
  factory_.RunConfigurationDialog(hub_->services(), &settings, false);
  platform_ui::SetModalHook(nullptr);
  ASSERT_FALSE(form.isEmpty());
  const std::string faults = FaultsOf(seen);
  EXPECT_TRUE(faults.empty()) << "empty username at the first start: " << faults;
}

}  // namespace
