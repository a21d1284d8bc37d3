// The program's windows under a real window manager (openbox on an X server
// of the test's own), where each window has a frame with a title bar: the
// icon, the caption and three buttons. A box's caption shows whole in that
// title bar, every dialog lies frame and all inside the program's window,
// and a dialog whose check opens a box stays over the window meanwhile.
// What the screen shows is what is checked: the title bars are read from
// the screen's pixels. Screenshots of each go to the build folder.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/jabber.h"
#include "net/base/crypt_string.h"
#include "net/xmpp/xmpp_client_settings.h"
#include "platform/ui/message_box.h"
#include "platform/ui/soft_key_bar.h"
#include "tests/support/build_paths.h"
#include "tests/support/qt_events.h"
#include "tests/support/screenshots.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_display.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/window_test_fixture.h"
#include "tests/ui/wm/image_match.h"
#include "ui/add_buddy_dialog.h"
#include "ui/change_nick_dialog.h"
#include "ui/edit_custom_status_dialog.h"
#include "ui/join_conference_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/my_text_dialog.h"
#include "ui/ota_dialog.h"
#include "ui/pdm_list_dialog.h"
#include "ui/pending_dialogs.h"
#include "ui/private_message_dialog.h"
#include "ui/rename_buddy_dialog.h"

namespace {

using platform_ui::DialogBase;
using testing_support::Holds;

// An address wider than the 240-pixel window.
const char kLongAddress[] =
    "christopher.alexander.montgomery-wellington@conference.chat.very-long-server-name.example.org";

std::string Text(const QRect& r) {
  std::ostringstream out;
  out << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
  return out.str();
}

using testing_support::SavePng;

// What the X server shows in |area| of its screen.
QImage Screen(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

void Pump(int ms) { testing_support::ProcessEventsFor(ms); }

xcb_connection_t* XConnection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// Where the X server has |window| on its screen now (Qt's own idea of it
// lags behind what the window manager does).
QRect ClientOf(const QWidget* window) {
  xcb_connection_t* x = XConnection();
  if (!x || !window->windowHandle()) return window->geometry();
  const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, id), nullptr);
  if (!tree) return window->geometry();
  const xcb_window_t root = tree->root;
  free(tree);
  xcb_translate_coordinates_reply_t* at =
      xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, id, root, 0, 0), nullptr);
  xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(x, xcb_get_geometry(x, id), nullptr);
  QRect client = window->geometry();
  if (at && size) client = QRect(at->dst_x, at->dst_y, size->width, size->height);
  free(at);
  free(size);
  return client;
}

// |window| with the frame the window manager put around it, as the X
// server has them: the window's ancestor just below the root.
QRect FrameOf(const QWidget* window) {
  xcb_connection_t* x = XConnection();
  if (!x || !window->windowHandle()) return window->geometry();
  xcb_window_t id = static_cast<xcb_window_t>(window->winId());
  for (;;) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, id), nullptr);
    if (!tree) return window->geometry();
    const bool top = tree->parent == tree->root;
    const xcb_window_t parent = tree->parent;
    free(tree);
    if (top) break;
    id = parent;
  }
  xcb_get_geometry_reply_t* box = xcb_get_geometry_reply(x, xcb_get_geometry(x, id), nullptr);
  if (!box) return window->geometry();
  const QRect frame(box->x, box->y, box->width + 2 * box->border_width,
                    box->height + 2 * box->border_width);
  free(box);
  return frame;
}

// Asks the window manager to move |window|'s frame to |at|, as a pager
// does: the program hears of it only as the window manager does it.
void MoveThroughWindowManager(QWidget* window, const QPoint& at) {
  xcb_connection_t* x = XConnection();
  if (!x || !window->windowHandle()) return;
  static const char kMove[] = "_NET_MOVERESIZE_WINDOW";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof kMove - 1, kMove), nullptr);
  if (!atom) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window->winId());
  message.type = atom->atom;
  free(atom);
  // The frame's corner (north-west gravity), x and y given, from a pager.
  message.data.data32[0] = XCB_GRAVITY_NORTH_WEST | (1u << 8) | (1u << 9) | (2u << 12);
  message.data.data32[1] = static_cast<uint32_t>(at.x());
  message.data.data32[2] = static_cast<uint32_t>(at.y());
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  xcb_send_event(x, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(x);
}

// Until |window|'s frame stands at |moved_to|, the program knows it there,
// and |dialog|'s frame, wherever it goes then, has stayed put a while;
// |window|'s frame then.
QRect WindowAndItsDialogAtRest(QWidget* window, QWidget* dialog, const QPoint& moved_to) {
  QRect home, last;
  int same = 0;
  const bool moved = testing_support::ProcessEventsUntil([&] {
    home = FrameOf(window);
    const QRect now = FrameOf(dialog);
    same = now == last ? same + 1 : 0;
    last = now;
    // The program hears of the move only after the X server made it.
    const bool heard = ClientOf(window) == window->geometry();
    return home.topLeft() == moved_to && heard && same >= 5;
  });
  if (!moved) ADD_FAILURE() << "the window manager left the window at " << Text(home);
  return home;
}

// Until the window manager has framed |window| and given it the keyboard.
bool WaitFramedAndActive(QWidget* window) {
  // While the window manager frames a window, its place is reported
  // relative to the frame for a moment: the frame must stay put a while.
  QRect last;
  int same = 0;
  const bool ok =
      testing_support::ProcessEventsUntil([&] {
        const QRect frame = FrameOf(window);
        const QRect client = ClientOf(window);
        same = frame == last ? same + 1 : 0;
        last = frame;
        // The X server has the place and size the program asked for last,
        // inside a frame: a window manager that lags behind may still be
        // carrying out older requests.
        return frame.top() < client.top() && frame.contains(client) &&
               client == window->geometry() && window->isActiveWindow() && same >= 5;
      });
  if (!ok) {
    ADD_FAILURE() << window->metaObject()->className() << " frame " << Text(FrameOf(window))
                  << " around " << Text(ClientOf(window))
                  << (window->isActiveWindow() ? ", active" : ", not active");
  }
  return ok;
}

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

// Until the window manager has come to a request made now, and so has
// done all it was asked before, its drawing too: a loaded one may leave a
// title bar half drawn for longer than two looks take. It is given
// |window|'s name again, and answers with the name it shows. The request
// goes through a connection of its own, whose events are the test's.
bool WindowManagerCaughtUp(QWidget* window) {
  xcb_flush(XConnection());
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) {
    xcb_disconnect(x);
    return false;
  }
  const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t name = Atom(x, "_NET_WM_NAME"), shown = Atom(x, "_NET_WM_VISIBLE_NAME");
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(x, id, XCB_CW_EVENT_MASK, &mask);
  xcb_get_property_reply_t* now = xcb_get_property_reply(
      x, xcb_get_property(x, 0, id, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  if (now) {
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, name, now->type, now->format,
                        xcb_get_property_value_length(now) / (now->format / 8),
                        xcb_get_property_value(now));
  }
  free(now);
  xcb_flush(x);
  bool answered = false;
  const bool ok = testing_support::ProcessEventsUntil([&] {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
      const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY && change->atom == shown) {
        answered = true;
      }
      free(event);
    }
    return answered;
  });
  xcb_disconnect(x);
  return ok;
}

// The title bar of |window| as the screen shows it, once the window
// manager has caught up and its drawing has settled (two looks in a row
// the same).
QImage TitleBar(QWidget* window) {
  if (!WindowManagerCaughtUp(window)) ADD_FAILURE() << "the window manager never caught up";
  QImage last;
  QRect last_band;
  for (int i = 0; i < 100; ++i) {
    Pump(30);
    QCoreApplication::processEvents();
    const QRect frame = FrameOf(window);
    const QRect band(frame.left(), frame.top(), frame.width(),
                     ClientOf(window).top() - frame.top());
    QImage now = Screen(band);
    if (!last.isNull() && now == last && band == last_band) return now;
    last = now;
    last_band = band;
  }
  return last;
}

// What the window manager draws for |caption| in a title bar with room to
// spare, as the window with the keyboard and as another window: the
// columns where a window titled so differs from one titled with a dot.
// Also the height of the title bar and the room it takes besides the text
// (icon, buttons, margins), measured on the same window.
struct Caption {
  // The caption's pixels in each state the bar was seen in, by the state's
  // colour (StateOf).
  std::map<QRgb, QImage> pixels;
  int width = 0;
  int title_bar_height = 0;
  int room_beside = 0;
  std::string error;
};

// The colour of a title bar's plain background just past its icon, which
// tells the window with the keyboard from the others.
QRgb StateOf(const QImage& bar) {
  return bar.isNull() || bar.width() <= 30 ? 0 : bar.pixel(30, bar.height() / 2);
}

Caption DrawnCaption(const QString& caption) {
  Caption drawn;
  QWidget probe;
  probe.resize(900, 60);
  probe.move(20, 20);
  probe.show();
  // Takes the keyboard from the probe for the second look.
  QWidget other;
  other.resize(100, 60);
  other.move(20, 300);
  other.show();
  // Each caption is looked at once the bar has changed from the last look.
  // A blank caption would show the program's name instead: the other
  // caption is a dot, which stands within the centred caption.
  QImage before;
  auto retitle = [&](const QString& title) {
    probe.setWindowTitle(title);
    QImage now;
    testing_support::WaitUntil(
        [&] {
          now = TitleBar(&probe);
          return now != before;
        },
        std::chrono::seconds(5));
    before = now;
    return now;
  };
  // The columns where |titled| differs from |blank|, cut out of |titled|.
  auto apart = [](const QImage& titled, const QImage& blank) {
    if (blank.size() != titled.size() || StateOf(titled) != StateOf(blank)) return QImage();
    int first = -1, last = -1;
    for (int x = 0; x < titled.width(); ++x) {
      for (int y = 0; y < titled.height(); ++y) {
        if (titled.pixel(x, y) != blank.pixel(x, y)) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    if (first < 0 || last - first + 1 > titled.width() / 2) return QImage();
    return titled.copy(first, 0, last - first + 1, titled.height());
  };
  probe.setWindowTitle(QStringLiteral("."));
  for (int tries = 0; tries < 40 && drawn.pixels.size() < 2; ++tries) {
    QWidget* active = tries % 2 == 0 ? &probe : &other;
    active->activateWindow();
    if (!WaitFramedAndActive(active)) {
      drawn.error = "the window manager framed no window or gave it no keyboard";
      return drawn;
    }
    // Settled in the new state before the captions change.
    Pump(200);
    before = TitleBar(&probe);
    // Two measures alike, so that a change of state during one is not
    // taken for the caption.
    const QImage first = apart(retitle(caption), retitle(QStringLiteral(".")));
    const QImage second = apart(retitle(caption), retitle(QStringLiteral(".")));
    if (first.isNull() || first != second) continue;
    const QRgb state = StateOf(before);
    if (drawn.pixels.count(state)) continue;
    drawn.pixels[state] = first;
    drawn.width = first.width();
    drawn.title_bar_height = first.height();
    drawn.room_beside = FrameOf(&probe).width() - drawn.width;
    SavePng(first,
            "wm-title-probe-" + caption.toStdString() + "-" + std::to_string(drawn.pixels.size()));
  }
  if (drawn.pixels.size() != 2) drawn.error = "the caption was not seen in both states";
  return drawn;
}

// Whether a pop-up menu of the program showed, and whether it went again,
// while one is kept: tells a Menu key that opened nothing from a pop-up
// that closed before anything was picked in it.
class PopUpsSeen : public QObject {
 public:
  PopUpsSeen() { qApp->installEventFilter(this); }
  ~PopUpsSeen() override { qApp->removeEventFilter(this); }
  std::string Text() const {
    if (shown == 0) return "no pop-up showed";
    return std::to_string(shown) + " pop-up(s) showed, " + std::to_string(hidden) + " went";
  }
  int shown = 0;
  int hidden = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (qobject_cast<QMenu*>(watched) && event->type() == QEvent::Show) ++shown;
    if (qobject_cast<QMenu*>(watched) && event->type() == QEvent::Hide) ++hidden;
    return false;
  }
};

class WindowFramesTest : public WindowTest {
 protected:
  void SetUp() override {
    const testing_support::XDisplay& x = testing_support::EnsureXDisplayWithWindowManager();
    ASSERT_TRUE(x.error.empty()) << x.error;
    testing_support::EnsureQtApplication("xcb");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    WindowTest::SetUp();
    platform_ui::SetMessageBoxResponder(nullptr);
  }

  void TearDown() override {
    window_.reset();
    WindowTest::TearDown();
  }

  void OpenWindow(const QSize& size) {
    window_.reset();
    window_ = ShowMainWindow(size, QPoint(40, 30));
    ASSERT_TRUE(WaitFramedAndActive(window_.get())) << "the main window was never framed";
  }

  void AddAccount(const std::string& user) {
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user(user);
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("pw")));
    hub_->AppendAccount(std::move(settings));
  }

  // |window| with whatever lies over it, as the screen shows it.
  QImage ScreenAround() const { return Screen(FrameOf(window_.get()).adjusted(-40, -40, 40, 40)); }

  std::unique_ptr<CMainDialog> window_;
};

std::string At(const QSize& size) {
  return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// The About box through the Menu key, and a box with the program's name as
// caption: the caption the window manager draws in the box's title bar is
// the one it draws where it has room to spare.
TEST_F(WindowFramesTest, ABoxShowsItsWholeCaptionInARealTitleBar) {
  struct Row {
    const char* name;
    QString caption;
    // Null: About, picked in the Menu key's menu.
    std::function<void(CMainDialog*)> open;
    // Where the window manager moves the window's frame once the box is up
    // (as it does with a window it places late); null: nowhere.
    QPoint window_moved_to = {};
  };
  const Row rows[] = {
      {"about", QStringLiteral("About Quorvane"), nullptr},
      {"no newer version", QStringLiteral("Quorvane"),
       [](CMainDialog* window) {
         platform_ui::MessageBox(window, QStringLiteral("No newer version is available"));
       }},
      {"about, the window moved under it", QStringLiteral("About Quorvane"), nullptr,
       QPoint(300, 200)},
  };
  // Measured first, with no other window of the program up.
  std::vector<Caption> drawn;
  for (const Row& row : rows) {
    drawn.push_back(DrawnCaption(row.caption));
    ASSERT_TRUE(drawn.back().error.empty()) << row.name << ": " << drawn.back().error;
  }
  for (const QSize& size : {QSize(240, 320), QSize(900, 700)}) {
    for (size_t i = 0; i < std::size(rows); ++i) {
      const Row& row = rows[i];
      const Caption& whole = drawn[i];
      SCOPED_TRACE(At(size) + " " + row.name);
      OpenWindow(size);
      if (HasFatalFailure()) return;
      bool seen = false;
      bool caption_whole = false;
      QString caption_seen;
      int box_width = 0;
      QRect frame, home = FrameOf(window_.get());
      std::string played;
      PopUpsSeen pop_ups;
      {
        ModalPlayer player;
        player.LookAtBoxes([&](QMessageBox* box) {
          // Looked at once: the player's timer turns while this waits.
          box->setProperty("modal_player_seen", true);
          seen = true;
          box->activateWindow();
          if (!WaitFramedAndActive(box)) return;
          if (!row.window_moved_to.isNull()) {
            MoveThroughWindowManager(window_.get(), row.window_moved_to);
            home = WindowAndItsDialogAtRest(window_.get(), box, row.window_moved_to);
            if (!WaitFramedAndActive(box)) return;
          }
          const QImage bar = TitleBar(box);
          frame = FrameOf(box);
          const auto pixels = whole.pixels.find(StateOf(bar));
          caption_whole = pixels != whole.pixels.end() && Holds(bar, pixels->second);
          SavePng(bar, "wm-box-title-" + At(size) + "-" + row.name);
          caption_seen = box->windowTitle();
          box_width = box->width();
          SavePng(ScreenAround(), "wm-box-" + At(size) + "-" + row.name);
        });
        if (!row.open) {
          player.PickCommand(menu_ids::kAbout);
          QTest::mouseClick(window_->menu_bar()->left_key(), Qt::LeftButton);
        } else {
          row.open(window_.get());
        }
        EXPECT_TRUE(testing_support::ProcessEventsUntil([] { return ModalPlayer::Idle(); }));
        for (const std::string& step : player.log()) played += (played.empty() ? "" : ", ") + step;
      }
      ASSERT_TRUE(seen) << "no box; the player did: " << (played.empty() ? "nothing" : played)
                        << "; " << pop_ups.Text();
      EXPECT_TRUE(caption_whole) << "the title bar shows the caption \""
                                 << caption_seen.toStdString() << "\" cut: box frame "
                                 << Text(frame) << ", box " << box_width
                                 << " px wide, caption drawn " << whole.width
                                 << " px wide, title bar " << whole.title_bar_height << " px high, "
                                 << whole.room_beside << " px of it beside the caption";
      EXPECT_TRUE(home.contains(frame))
          << "box frame " << Text(frame) << " outside the window's " << Text(home);
    }
  }
}

// Every dialog the program places on the window, frame and all inside it:
// the small ones at its bottom, the others over it.
TEST_F(WindowFramesTest, EveryDialogLiesInsideItsWindowFrameAndAll) {
  struct Row {
    const char* name;
    std::function<std::unique_ptr<DialogBase>()> make;
    // Where the window manager moves the window's frame once the dialog is
    // up (as it does with a window it places late); null: nowhere.
    QPoint window_moved_to = {};
  };
  CBuddy* bob = hub_->GetBuddyCollection()->AddBuddy(
      std::make_unique<CBuddy>(hub_.get(), buzz::Jid("bob@example.org"), "bob", nullptr));
  const buzz::Jid room_jid("lounge@conference.example.org");
  CBuddy* room = hub_->GetBuddyCollection()->AddBuddy(
      std::make_unique<CChatRoom>(hub_.get(), room_jid, nullptr));
  QStringList messages = {QStringLiteral("Can not talk right now.")};
  const int32_t bob_id = bob->GetId(), room_id = room->GetId();
  auto find = [this](int32_t id) { return hub_->GetBuddyCollection()->FindById(id); };
  const Row rows[] = {
      {"nickname in use",
       [&] {
         return std::make_unique<CChangeNickDialog>(
             hub_->services(), find(room_id), buzz::Jid("lounge@conference.example.org/alice"));
       }},
      {"add buddy", [&] { return std::make_unique<CAddBuddyDialog>(hub_->services()); }},
      {"rename buddy",
       [&] { return std::make_unique<CRenameBuddyDialog>(hub_->services(), find(bob_id)); }},
      {"private message",
       [&] {
         return std::make_unique<CPrivateMessageDialog>(
             hub_->services(), find(room_id), buzz::Jid("lounge@conference.example.org/ann"));
       }},
      {"custom status",
       [&] { return std::make_unique<CEditCustomStatusDialog>(hub_->services(), window_.get()); }},
      {"question",
       [&] {
         return std::make_unique<CMyTextDialog>(hub_->services(),
                                                QStringLiteral("Do you want to connect?"), 0);
       }},
      {"new version", [&] { return std::make_unique<COTADialog>(hub_->services(), false); }},
      {"pre-defined messages",
       [&] { return std::make_unique<CPdmListDialog>(hub_->services(), &messages); }},
      {"join room", [&] { return std::make_unique<CJoinConferenceDialog>(hub_->services()); }},
      {"nickname in use, the window moved under it",
       [&] {
         return std::make_unique<CChangeNickDialog>(
             hub_->services(), find(room_id), buzz::Jid("lounge@conference.example.org/alice"));
       },
       QPoint(300, 200)},
      {"join room, the window moved under it",
       [&] { return std::make_unique<CJoinConferenceDialog>(hub_->services()); }, QPoint(40, 30)},
  };
  for (const QSize& size : {QSize(240, 320), QSize(900, 700)}) {
    OpenWindow(size);
    if (HasFatalFailure()) return;
    for (const Row& row : rows) {
      SCOPED_TRACE(At(size) + " " + row.name);
      QRect frame;
      QRect home = FrameOf(window_.get());
      platform_ui::SetModalHook([&](DialogBase* shown) {
        shown->activateWindow();
        if (!WaitFramedAndActive(shown)) return;
        if (!row.window_moved_to.isNull()) {
          MoveThroughWindowManager(window_.get(), row.window_moved_to);
          home = WindowAndItsDialogAtRest(window_.get(), shown, row.window_moved_to);
          if (!WaitFramedAndActive(shown)) return;
        }
        TitleBar(shown);
        frame = FrameOf(shown);
        SavePng(ScreenAround(), "wm-dialog-" + At(size) + "-" + row.name);
      });
      std::unique_ptr<DialogBase> dialog = row.make();
      dialog->DoModal();
      platform_ui::SetModalHook(nullptr);
      dialog.reset();
      ASSERT_FALSE(frame.isNull()) << "the dialog was never framed";
      EXPECT_TRUE(home.contains(frame))
          << "dialog frame " << Text(frame) << " outside the window's " << Text(home) << ": bottom "
          << frame.bottom() - home.bottom() << " px below, right " << frame.right() - home.right()
          << " px beyond";
    }
  }
}

// Add Buddy for bob, already listed: while its box is up the dialog stays
// over the window, as the screen shows it.
TEST_F(WindowFramesTest, ADialogStaysOverTheWindowWhileItsBoxIsUp) {
  AddAccount("alice");
  CJabber* account = hub_->GetFirstAccount();
  ASSERT_NE(account, nullptr);
  hub_->GetBuddyCollection()->AddBuddy(
      std::make_unique<CBuddy>(hub_.get(), buzz::Jid(std::string(kLongAddress)), "bob", account));
  for (const QSize& size : {QSize(240, 320), QSize(900, 700)}) {
    SCOPED_TRACE(At(size));
    OpenWindow(size);
    if (HasFatalFailure()) return;
    bool box_seen = false;
    int differing = -1, compared = 0;
    QRect dialog_frame, box_frame;
    platform_ui::SetModalHook([&](DialogBase* shown) {
      auto* dialog = dynamic_cast<CAddBuddyDialog*>(shown);
      if (!dialog) return;
      dialog->activateWindow();
      if (!WaitFramedAndActive(dialog)) return;
      QTest::keyClicks(dialog->id_field(), QString::fromLatin1(kLongAddress));
      ModalPlayer player;
      player.LookAtBoxes([&](QMessageBox* box) {
        box->setProperty("modal_player_seen", true);
        box_seen = true;
        if (!WaitFramedAndActive(box)) return;
        TitleBar(box);
        // The dialog's own drawing against what the screen shows where the
        // box does not cover it.
        dialog_frame = FrameOf(dialog);
        box_frame = FrameOf(box);
        const QRect client = ClientOf(dialog);
        const QImage drawn = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage shown_now = Screen(client);
        differing = 0;
        for (int y = 0; y < client.height() && y < drawn.height(); ++y) {
          for (int x = 0; x < client.width() && x < drawn.width(); ++x) {
            if (box_frame.contains(client.topLeft() + QPoint(x, y))) continue;
            ++compared;
            if (drawn.pixel(x, y) != shown_now.pixel(x, y)) ++differing;
          }
        }
        SavePng(ScreenAround(), "wm-add-buddy-listed-" + At(size));
      });
      QTest::mouseClick(dialog->menu_bar()->left_key(), Qt::LeftButton);
      EXPECT_TRUE(testing_support::ProcessEventsUntil([&] {
        QWidget* modal = QApplication::activeModalWidget();
        return box_seen && (!modal || !modal->inherits("QMessageBox"));
      }));
      dialog->EndDialog(platform_ui::IDCANCEL);
    });
    pending_dialogs::RunAddBuddy(hub_->services(), window_.get());
    platform_ui::SetModalHook(nullptr);
    ASSERT_TRUE(box_seen) << "no box";
    ASSERT_GT(compared, 0) << "the box covers the whole dialog: dialog " << Text(dialog_frame)
                           << ", box " << Text(box_frame);
    // A few pixels may differ where the dialog's own focus frame blinks.
    EXPECT_LT(differing, compared / 50)
        << differing << " of " << compared
        << " pixels of the dialog show something else: it is behind another window";
  }
}

}  // namespace
