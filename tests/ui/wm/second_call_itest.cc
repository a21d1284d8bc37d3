// Two people on one desktop, each with a Quorvane of their own: the built
// program started twice under the test's X server and window manager, with
// settings, XDG folders and runtime folder apart, signed in to a Prosody on
// loopback as alice and bob, each the other's buddy, with WAV files for
// microphones and speakers and verbose traces. Everything after the start
// goes through their windows as a person's mouse and keyboard would
// (xdotool on the test's X server): what is on the screen is read from the
// X server, never from the programs' insides. Screenshots of both windows
// go to the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/registry_settings.h"
#include "net/base/crypt_string.h"
#include "net/xmpp/xmpp_client_settings.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/message_box.h"
#include "platform/ui/soft_key_bar.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/mutual_roster.h"
#include "tests/support/prosody_server.h"
#include "tests/support/qt_application.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/screenshots.h"
#include "tests/support/subprocess.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"
#include "tests/support/x_display.h"
#include "tests/ui/wm/image_match.h"
#include "ui/menu_resources.h"
#include "ui/my_text_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::Holds;
using testing_support::WaitUntil;

constexpr char kPassword[] = "pw-secret";
// The caller's no-answer time-out is 20 s; a measurement on a busy machine
// may come out up to a second short.
constexpr double kFullRingSeconds = 19.0;
// A generous bound for anything a person waits for on a loaded machine.
constexpr std::chrono::seconds kLongWait(90);
// What bob is asked, and what alice is told when he lets it ring out.
const QString kQuestion = QStringLiteral("alice is calling. Do you want to accept the call?");
const QString kNotAnswered = QStringLiteral("bob did not answer the call");
const QString kMissed = QStringLiteral("Missed call from alice");

// |s| seconds, to a tenth, for messages.
std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f s", s);
  return text;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool Overlaps(const Rect& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
  bool Inside(const Rect& o) const {
    return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h;
  }
  std::string Text() const {
    std::ostringstream out;
    out << "(" << x << "," << y << " " << w << "x" << h << ")";
    return out.str();
  }
};

// The X server as the desktop shows it: the windows the window manager
// manages and whose process they belong to, where their frames are, which
// lie above which.
class Desktop {
 public:
  Desktop() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    screen_ = Rect{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    client_list_ = Atom("_NET_CLIENT_LIST");
    pid_atom_ = Atom("_NET_WM_PID");
  }
  ~Desktop() {
    if (connection_) xcb_disconnect(connection_);
  }
  bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }
  const Rect& screen() const { return screen_; }

  // The managed windows of process |pid|, mapped or not.
  std::vector<xcb_window_t> ClientsOf(pid_t pid) {
    std::vector<xcb_window_t> found;
    for (xcb_window_t window : Cardinals(root_, client_list_, XCB_ATOM_WINDOW)) {
      const std::vector<uint32_t> owner = Cardinals(window, pid_atom_, XCB_ATOM_CARDINAL);
      if (!owner.empty() && static_cast<pid_t>(owner[0]) == pid) found.push_back(window);
    }
    return found;
  }

  // Viewable pop-ups (windows the window manager leaves alone) of |pid|.
  std::vector<xcb_window_t> PopupsOf(pid_t pid) {
    std::vector<xcb_window_t> found;
    for (xcb_window_t window : Stack()) {
      xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, window), nullptr);
      const bool popup = a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE;
      free(a);
      if (!popup) continue;
      const std::vector<uint32_t> owner = Cardinals(window, pid_atom_, XCB_ATOM_CARDINAL);
      if (!owner.empty() && static_cast<pid_t>(owner[0]) == pid) found.push_back(window);
    }
    return found;
  }

  bool Viewable(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return viewable;
  }

  // The window's own area on the screen.
  Rect ClientOf(xcb_window_t window) {
    Rect r;
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    xcb_get_geometry_reply_t* size =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (at && size) r = Rect{at->dst_x, at->dst_y, size->width, size->height};
    free(at);
    free(size);
    return r;
  }

  // The window with its frame: its ancestor just below the root.
  Rect FrameOf(xcb_window_t window) {
    const xcb_window_t top = TopOf(window);
    Rect r;
    xcb_get_geometry_reply_t* box =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, top), nullptr);
    if (box) {
      const int border = box->border_width;
      r = Rect{box->x, box->y, box->width + 2 * border, box->height + 2 * border};
    }
    free(box);
    return r;
  }

  // Empty when |window| is mapped, on the screen and lies below no other
  // mapped window that overlaps it; otherwise what is wrong, in words.
  std::string NotInSight(xcb_window_t window) {
    if (!Viewable(window)) return "not mapped";
    const Rect frame = FrameOf(window);
    if (!frame.Inside(screen_)) return "frame " + frame.Text() + " off the screen";
    for (const auto& [other, over] : Above(window)) {
      if (over.Overlaps(frame)) {
        return "covered by window 0x" + Hex(other) + " " + over.Text() + " over frame " +
               frame.Text();
      }
    }
    return std::string();
  }

  // A point of |area| where |window| shows, with no other window over it
  // (where a person can click it); none when it is all covered.
  std::optional<QPoint> UncoveredPoint(xcb_window_t window, const Rect& area) {
    const auto above = Above(window);
    for (int y = area.y + area.h / 2, step = 0; step < area.h; ++step) {
      // From the middle outwards, alternately down and up.
      y += (step % 2 ? 1 : -1) * step;
      for (int x = area.x + 2; x < area.x + area.w - 2; x += 2) {
        bool covered = false;
        for (const auto& entry : above)
          covered = covered || entry.second.Overlaps(Rect{x, y, 1, 1});
        if (!covered) return QPoint(x, y);
      }
    }
    return std::nullopt;
  }

  // Asks the window manager to move |window| to |x|, |y|.
  void Move(xcb_window_t window, int x, int y) {
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection_);
  }

  static std::string Hex(xcb_window_t window) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", window);
    return text;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
  }

  std::vector<uint32_t> Cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    std::vector<uint32_t> values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
      const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
  }

  // The root's children, bottom to top.
  std::vector<xcb_window_t> Stack() {
    std::vector<xcb_window_t> stack;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (!tree) return stack;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    stack.assign(children, children + xcb_query_tree_children_length(tree));
    free(tree);
    return stack;
  }

  // The mapped windows above |window|'s frame, with where they are.
  std::vector<std::pair<xcb_window_t, Rect>> Above(xcb_window_t window) {
    std::vector<std::pair<xcb_window_t, Rect>> found;
    const xcb_window_t top = TopOf(window);
    bool above = false;
    for (xcb_window_t other : Stack()) {
      if (other == top) {
        above = true;
        continue;
      }
      if (!above || !Viewable(other)) continue;
      xcb_get_geometry_reply_t* box =
          xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, other), nullptr);
      if (box) {
        const int border = box->border_width;
        found.emplace_back(other,
                           Rect{box->x, box->y, box->width + 2 * border, box->height + 2 * border});
      }
      free(box);
    }
    return found;
  }

  xcb_window_t TopOf(xcb_window_t window) {
    for (;;) {
      xcb_query_tree_reply_t* tree =
          xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
      if (!tree) return window;
      const bool top = tree->parent == tree->root;
      const xcb_window_t parent = tree->parent;
      free(tree);
      if (top) return window;
      window = parent;
    }
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  Rect screen_;
  xcb_atom_t client_list_ = XCB_ATOM_NONE;
  xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
};

// A person's hand on the test's X server.
bool Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testing_support::FindProgram("xdotool")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out, err;
  const int code = testing_support::RunPeer(argv, &out, &err, 30000);
  if (code != 0) ADD_FAILURE() << "xdotool failed (" << code << "): " << err;
  return code == 0;
}
bool ClickAt(int x, int y) {
  return Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}
bool PressKey(const std::string& key) { return Xdotool({"key", key}); }

// What the screen shows in |area|.
QImage Screen(const Rect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x, area.y, area.w, area.h)
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}
// What |window| draws itself (a pop-up shows black in a grab of the screen).
QImage WindowImage(xcb_window_t window) {
  return QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(
      QImage::Format_RGB32);
}

using testing_support::SavePng;

// The part of |drawn| that differs from its top left pixel, the
// background: the text a label draws, without the room around it.
QImage Ink(const QImage& drawn) {
  if (drawn.isNull()) return QImage();
  const QRgb background = drawn.pixel(0, 0);
  int left = drawn.width(), top = drawn.height(), right = -1, bottom = -1;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      if (drawn.pixel(x, y) == background) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return QImage();
  return drawn.copy(left, top, right - left + 1, bottom - top + 1);
}

// The text of the incoming-call question as the program draws it in a
// question of |size|: the program's own dialog laid out here at that size.
QImage QuestionText(const QString& text, const QSize& size) {
  CMyTextDialog drawn(nullptr, text, 1);
  drawn.EnsureInitialized();
  drawn.resize(size);
  if (drawn.layout()) drawn.layout()->activate();
  const QImage whole = drawn.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QLabel* label = drawn.text_label();
  return Ink(whole.copy(QRect(label->mapTo(&drawn, QPoint(0, 0)), label->size())));
}

// The text of a box as the program's boxes draw a line of it.
QImage BoxText(const QString& text) {
  platform_ui::ScreenMessageBox box;
  auto* inside = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  QLabel line;
  line.setTextFormat(Qt::PlainText);
  line.setText(text);
  if (inside) {
    line.setFont(inside->font());
    line.setPalette(inside->palette());
  }
  line.adjustSize();
  return Ink(line.grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// The text of an entry in the notification list under the buddy list, in
// its yellow, as the program's list draws it.
QImage NoticeText(const QString& text) {
  platform_ui::ListCtrl list;
  QPalette yellow = list.palette();
  yellow.setColor(QPalette::Base, QColor(255, 255, 0));
  list.setPalette(yellow);
  list.InsertItem(0, text, -1, 1);
  list.resize(400, 80);
  const QImage whole = list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  return Ink(whole.copy(list.visualItemRect(list.topLevelItem(0))));
}

Rect Union(const Rect& a, const Rect& b) {
  const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const int right = std::max(a.x + a.w, b.x + b.w), bottom = std::max(a.y + a.h, b.y + b.h);
  return Rect{left, top, right - left, bottom - top};
}

// One line of a trace: "HH:MM:SS.mmm V session ID with PEER: state N".
struct SessionState {
  double at_s = 0;  // seconds since midnight
  std::string session;
  int state = 0;
};

std::vector<SessionState> SessionStates(const std::string& trace_path) {
  std::vector<SessionState> states;
  std::ifstream in(trace_path);
  static const std::regex line(
      R"(^(\d\d):(\d\d):(\d\d)\.(\d\d\d) \S+ session (\S+) with \S+: state (\d+)$)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    SessionState s;
    s.at_s =
        std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) + std::stoi(m[4]) / 1000.0;
    s.session = m[5];
    s.state = std::stoi(m[6]);
    states.push_back(s);
  }
  return states;
}

// The sessions of a trace in the order they began, each with the times of
// its states (the first time each state was reached).
struct TracedSession {
  std::string id;
  std::map<int, double> at_s;
};
std::vector<TracedSession> Sessions(const std::string& trace_path) {
  std::vector<TracedSession> sessions;
  for (const SessionState& s : SessionStates(trace_path)) {
    TracedSession* session = nullptr;
    for (TracedSession& known : sessions) {
      if (known.id == s.session) session = &known;
    }
    if (!session) {
      sessions.push_back(TracedSession{s.session, {}});
      session = &sessions.back();
    }
    session->at_s.emplace(s.state, s.at_s);
  }
  return sessions;
}

// One person: a program of their own with everything of theirs apart.
struct Person {
  std::string name;
  std::string folder;
  testing_support::Subprocess program;
  xcb_window_t window = 0;
  std::string trace() const { return folder + "/trace.txt"; }
  std::string output() const { return folder + "/output.txt"; }
  std::string home() const { return folder + "/settings"; }
};

// What was seen of one call.
struct CallSeen {
  // Bob's question: when first seen in sight after Call, how long it then
  // stayed in sight without a break, and the first thing that took it out
  // of sight while alice's box was not yet up.
  double question_after_s = -1;
  double question_in_sight_s = 0;
  std::string question_lost;
  // Alice's box, seconds after Call.
  double box_after_s = -1;
  // Whether the screen showed the question's and the box's words.
  bool question_read = false;
  bool box_read = false;
  // What lay over alice's box when it came, if anything.
  std::string box_covered;
  // Whether bob, looking at his window once it rang out, read the notice.
  bool missed_read = false;
};

class TwoProgramCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing_support::XDisplay& x = testing_support::EnsureXDisplayWithWindowManager();
    ASSERT_TRUE(x.error.empty()) << x.error;
    desktop_ = std::make_unique<Desktop>();
    ASSERT_FALSE(testing_support::FindProgram("xdotool").empty())
        << "xdotool is not installed (scripts/setup installs it)";
    testing_support::EnsureQtApplication("xcb");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(scratch_.ok());
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    for (const char* user : {"alice", "bob"}) ASSERT_TRUE(server_.AddUser(user, kPassword));
    ASSERT_TRUE(server_.Start());
  }

  // Alice and bob in each other's roster, each seeing the other.
  void BuildMutualRoster() {
    testing_support::BuildMutualRoster("127.0.0.1", server_.port(), kPassword, "alice", "bob");
  }

  // |person|'s settings with their account, as the accounts dialog stores
  // them, and their files.
  void Prepare(Person* person, const std::string& name, double tone_hz) {
    person->name = name;
    person->folder = scratch_ / name;
    for (const char* sub : {"", "/settings", "/config", "/data", "/cache", "/runtime"}) {
      const std::string path = person->folder + sub;
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    }
    ASSERT_TRUE(testing_support::WriteWav(person->folder + "/says.wav",
                                          testing_support::Tone(8000 * 60, tone_hz, 0.316)));
    testing_support::ScopedEnvironment home("QUORVANE_HOME", person->home());
    testing_support::StoreLoopbackAccounts({name}, server_.port(), kPassword);
  }

  void Start(Person* person) {
    const std::string& f = person->folder;
    testing_support::Subprocess::Options options;
    options.capture_output = false;
    options.output_file = person->output();
    options.die_with_parent = true;
    ASSERT_TRUE(person->program.Start(
        {"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM=xcb",
         "QUORVANE_HOME=" + person->home(), "XDG_CONFIG_HOME=" + f + "/config",
         "XDG_DATA_HOME=" + f + "/data", "XDG_CACHE_HOME=" + f + "/cache",
         "XDG_RUNTIME_DIR=" + f + "/runtime", "QUORVANE_AUDIO_BACKEND=file",
         "QUORVANE_AUDIO_CAPTURE_FILE=" + f + "/says.wav",
         "QUORVANE_AUDIO_PLAYOUT_FILE=" + f + "/heard.wav", "QUORVANE_TRACE_LEVEL=verbose",
         "QUORVANE_TRACE_FILE=" + person->trace(), testing_support::ProgramPath()},
        options));
  }

  // The person's main window, once mapped.
  bool WaitForMainWindow(Person* person) {
    const bool ok = WaitUntil(
        [&] {
          for (xcb_window_t window : desktop_->ClientsOf(person->program.pid())) {
            if (desktop_->Viewable(window)) person->window = window;
          }
          return person->window != 0 || person->program.TryReap();
        },
        kLongWait);
    return ok && person->window != 0;
  }

  // A mapped window of |person| other than the main window, or 0.
  xcb_window_t OtherWindow(Person* person) {
    for (xcb_window_t window : desktop_->ClientsOf(person->program.pid())) {
      if (window != person->window && desktop_->Viewable(window)) return window;
    }
    return 0;
  }

  // The Menu soft key of |person|'s main window: the left half of the bar
  // along the window's bottom.
  QPoint MenuKey(Person* person) {
    const Rect client = desktop_->ClientOf(person->window);
    const int bar = platform_ui::SoftKeyBar::BarHeight();
    return QPoint(client.x + client.w / 4, client.y + client.h - bar / 2);
  }

  // Alice picks bob in her list (a click into the list, the keyboard onto
  // his row, the only one), opens the Menu soft key and, once Call is the usable
  // item it opens on (bob online and taking calls), clicks Call. The time
  // of that click; nullopt when Call never became usable.
  std::optional<Clock::time_point> CallFromMenu(Person* alice, std::string* why) {
    const QPoint key = MenuKey(alice);
    const Clock::time_point until = Clock::now() + kLongWait;
    int tries = 0;
    while (Clock::now() < until) {
      ++tries;
      // The click below the rows, where bob's window leaves alice's in
      // sight, brings her window up, gives the list the keyboard and clears
      // its selection; Home goes to the first row and Space selects it.
      const Rect client = desktop_->ClientOf(alice->window);
      const std::optional<QPoint> list = desktop_->UncoveredPoint(
          alice->window, Rect{client.x, client.y + client.h * 2 / 5, client.w, client.h / 5});
      if (!list) {
        *why = "alice's list is covered";
        return std::nullopt;
      }
      if (!ClickAt(list->x(), list->y()) || !PressKey("Home") || !PressKey("space") ||
          !ClickAt(key.x(), key.y())) {
        *why = "the mouse or keyboard did not work";
        return std::nullopt;
      }
      xcb_window_t popup = 0;
      if (!WaitUntil(
              [&] {
                const auto popups = desktop_->PopupsOf(alice->program.pid());
                popup = popups.empty() ? 0 : popups.back();
                return popup != 0;
              },
              std::chrono::seconds(30))) {
        *why = "the Menu key opened no pop-up";
        return std::nullopt;
      }
      const Rect menu = desktop_->ClientOf(popup);
      // The items the Menu key's pop-up lists, laid out here as the program
      // lays them out: where Call lies within the pop-up.
      std::unique_ptr<QMenu> same =
          platform_ui::BuildCommandMenu(kMenuBuddyList.left.popup, nullptr, nullptr);
      same->ensurePolished();
      same->adjustSize();
      const QRect call = same->actionGeometry(same->actions().front());
      // The pop-up opens on its first usable item, drawn highlighted: Call
      // when bob can be called, a later item otherwise.
      QImage shown;
      bool call_usable = false;
      WaitUntil(
          [&] {
            shown = WindowImage(popup);
            if (shown.width() < call.right() || shown.height() < same->height()) return false;
            const QRgb in_call = shown.pixel(call.left() + 2, call.center().y());
            const QRgb last = shown.pixel(call.left() + 2, shown.height() - call.height() / 2 - 2);
            call_usable = in_call != last;
            return true;
          },
          std::chrono::seconds(10));
      if (call_usable) {
        SavePng(shown, "wm-two-programs-menu");
        if (!ClickAt(menu.x + call.center().x(), menu.y + call.center().y())) {
          *why = "the click on Call did not work";
          return std::nullopt;
        }
        // Taken once the click is made: a time measured from here is never
        // longer than the call's.
        return Clock::now();
      }
      // Kept for a look when Call never becomes usable.
      SavePng(shown, "wm-two-programs-menu-without-call");
      SavePng(Screen(desktop_->FrameOf(alice->window)), "wm-two-programs-alice-without-call");
      PressKey("Escape");
      WaitUntil([&] { return desktop_->PopupsOf(alice->program.pid()).empty(); },
                std::chrono::seconds(30));
      // Bob's presence is still on its way: look again in a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    *why = "Call was never usable in the Menu pop-up (" + std::to_string(tries) + " looks)";
    return std::nullopt;
  }

  // The screen around both main windows and whatever lies over them.
  void ShootBoth(Person* alice, Person* bob, const std::string& name) {
    Rect area = Union(desktop_->FrameOf(alice->window), desktop_->FrameOf(bob->window));
    for (Person* p : {alice, bob}) {
      if (xcb_window_t other = OtherWindow(p)) area = Union(area, desktop_->FrameOf(other));
    }
    SavePng(Screen(Rect{area.x - 20, area.y - 20, area.w + 40, area.h + 40}),
            "wm-two-programs-" + name);
  }

  testing_support::ScratchFolder scratch_;
  testing_support::ProsodyServer server_;
  // Made once the test's X server runs.
  std::unique_ptr<Desktop> desktop_;
};

// Alice calls bob from her buddy list (Menu > Call) and bob lets it ring
// out; a few seconds later she calls him again the same way. Each call
// puts the question before bob, in sight, until the caller gives up after
// its full no-answer time, and each ends on bob's side as a missed call.
TEST_F(TwoProgramCallTest, ASecondCallAfterOneLeftToRingOutAsksAgainAndRingsItsFullTime) {
  testing_support::RunWithDeadline(
      [&] {
        ASSERT_TRUE(desktop_->ok()) << "no connection to the X server";
        BuildMutualRoster();
        if (HasFatalFailure()) return;
        Person alice, bob;
        Prepare(&alice, "alice", 1004);
        Prepare(&bob, "bob", 440);
        if (HasFatalFailure()) return;
        Start(&bob);
        Start(&alice);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WaitForMainWindow(&bob)) << "bob's program showed no window; its output:\n"
                                             << testing_support::ReadFile(bob.output());
        ASSERT_TRUE(WaitForMainWindow(&alice)) << "alice's program showed no window; its output:\n"
                                               << testing_support::ReadFile(alice.output());

        // Two windows on one desktop overlapping, bob's below, alice's over
        // it a little to the right and lower.
        const Rect bob_client = desktop_->ClientOf(bob.window);
        const int left = 300, top = 200;
        desktop_->Move(bob.window, left, top);
        desktop_->Move(alice.window, left + bob_client.w / 2, top + bob_client.h / 3);
        ASSERT_TRUE(WaitUntil(
            [&] {
              // The window manager keeps the window itself where asked.
              const Rect a = desktop_->ClientOf(alice.window), b = desktop_->ClientOf(bob.window);
              return a.x == left + bob_client.w / 2 && a.y == top + bob_client.h / 3 &&
                     b.x == left && b.y == top;
            },
            std::chrono::seconds(30)))
            << "the windows were not moved: alice " << desktop_->FrameOf(alice.window).Text()
            << ", bob " << desktop_->FrameOf(bob.window).Text();

        std::vector<CallSeen> calls;
        for (int call = 1; call <= 2; ++call) {
          SCOPED_TRACE("call " + std::to_string(call));
          if (call == 2) {
            // A short gap, as a person looks away and calls again.
            std::this_thread::sleep_for(std::chrono::seconds(3));
          }
          calls.emplace_back();
          CallSeen& seen = calls.back();
          std::string why;
          const std::optional<Clock::time_point> called = CallFromMenu(&alice, &why);
          ASSERT_TRUE(called) << "call " << call << ": " << why;
          ShootBoth(&alice, &bob, "call" + std::to_string(call) + "-called");
          std::optional<Clock::time_point> question_since;
          bool shot_early = false, shot_late = false;
          xcb_window_t box = 0;
          const bool ended = WaitUntil(
              [&] {
                const xcb_window_t question = OtherWindow(&bob);
                const std::string out_of_sight =
                    question ? desktop_->NotInSight(question) : std::string("no question");
                box = OtherWindow(&alice);
                if (box && seen.box_after_s < 0) seen.box_after_s = SecondsSince(*called);
                if (out_of_sight.empty()) {
                  if (!question_since) {
                    question_since = Clock::now();
                    if (seen.question_after_s < 0) seen.question_after_s = SecondsSince(*called);
                  }
                  seen.question_in_sight_s =
                      std::max(seen.question_in_sight_s, SecondsSince(*question_since));
                  if (!seen.question_read) {
                    const Rect inner = desktop_->ClientOf(question);
                    seen.question_read =
                        Holds(Screen(inner), QuestionText(kQuestion, QSize(inner.w, inner.h)));
                  }
                  if (!shot_early && SecondsSince(*question_since) > 3) {
                    shot_early = true;
                    ShootBoth(&alice, &bob, "call" + std::to_string(call) + "-ringing-3s");
                  }
                  if (!shot_late && SecondsSince(*question_since) > 15) {
                    shot_late = true;
                    ShootBoth(&alice, &bob, "call" + std::to_string(call) + "-ringing-15s");
                  }
                } else {
                  if (question_since && seen.question_lost.empty() && !box) {
                    seen.question_lost =
                        out_of_sight + " after " + Seconds(SecondsSince(*question_since));
                  }
                  question_since.reset();
                }
                return box != 0 && !question;
              },
              kLongWait, [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
          ShootBoth(&alice, &bob, "call" + std::to_string(call) + "-ended");
          ASSERT_TRUE(ended) << "call " << call << ": "
                             << (box ? "bob's question stayed up" : "alice was never told") << " "
                             << kLongWait.count() << " s after Call";
          // Alice reads her box and closes it with Enter. When another
          // window lies over it (bob's, brought up as his question went),
          // she first clicks the part of it she sees, which brings it up.
          seen.box_covered = desktop_->NotInSight(box);
          const Rect frame = desktop_->FrameOf(box), inner = desktop_->ClientOf(box);
          const int box_bar = inner.y - frame.y;
          std::optional<QPoint> grip = desktop_->UncoveredPoint(
              box, Rect{frame.x + box_bar * 3 / 2, frame.y, frame.w - box_bar * 11 / 2, box_bar});
          if (!grip) {
            grip = desktop_->UncoveredPoint(box, Rect{inner.x, inner.y, inner.w, inner.h * 2 / 5});
          }
          ASSERT_TRUE(grip) << "call " << call
                            << ": alice's box is all covered: " << seen.box_covered;
          ASSERT_TRUE(ClickAt(grip->x(), grip->y()));
          const QImage told = BoxText(kNotAnswered);
          seen.box_read = WaitUntil(
              [&] {
                return desktop_->NotInSight(box).empty() &&
                       Holds(Screen(desktop_->ClientOf(box)), told);
              },
              std::chrono::seconds(30));
          ASSERT_TRUE(PressKey("Return"));
          ASSERT_TRUE(WaitUntil([&] { return OtherWindow(&alice) == 0; }, kLongWait))
              << "call " << call << ": alice's box did not close on Enter";
          // Bob looks at his window: a click on its title bar, where alice's
          // window leaves it in sight (clear of the icon and its menu),
          // brings it up, with the notice of the call he missed.
          const Rect bob_frame = desktop_->FrameOf(bob.window);
          const int bar = desktop_->ClientOf(bob.window).y - bob_frame.y;
          const std::optional<QPoint> title = desktop_->UncoveredPoint(
              bob.window, Rect{bob_frame.x + 2 * bar, bob_frame.y, bob_frame.w / 2 - 2 * bar, bar});
          ASSERT_TRUE(title) << "call " << call << ": bob's title bar is covered";
          ASSERT_TRUE(ClickAt(title->x(), title->y()));
          const QImage notice = NoticeText(kMissed);
          seen.missed_read = WaitUntil(
              [&] {
                return desktop_->NotInSight(bob.window).empty() &&
                       Holds(Screen(desktop_->ClientOf(bob.window)), notice);
              },
              std::chrono::seconds(30));
          ShootBoth(&alice, &bob, "call" + std::to_string(call) + "-bob-looks");
        }

        bob.program.Stop();
        alice.program.Stop();

        // What the traces say of each call: alice's initiate and terminate,
        // bob's initiate and terminate received without an accept between.
        const std::vector<TracedSession> alices = Sessions(alice.trace());
        const std::vector<TracedSession> bobs = Sessions(bob.trace());
        EXPECT_EQ(alices.size(), calls.size()) << "sessions in alice's trace";
        EXPECT_EQ(bobs.size(), calls.size()) << "sessions in bob's trace";
        for (size_t i = 0; i < calls.size(); ++i) {
          const CallSeen& seen = calls[i];
          const int n = static_cast<int>(i) + 1;
          double traced_ring = -1;
          if (i < alices.size() && alices[i].at_s.count(1) && alices[i].at_s.count(10)) {
            traced_ring = alices[i].at_s.at(10) - alices[i].at_s.at(1);
            if (traced_ring < 0) traced_ring += 24 * 3600;
          }
          std::printf(
              "call %d: bob's question in sight %.1f s after Call, for %.1f s; alice told after "
              "%.1f s%s%s; alice's trace: initiate to terminate %.1f s\n",
              n, seen.question_after_s, seen.question_in_sight_s, seen.box_after_s,
              seen.box_covered.empty() ? "" : ", her box came up ", seen.box_covered.c_str(),
              traced_ring);
          EXPECT_GE(seen.question_after_s, 0) << "call " << n << ": bob's question never in sight";
          EXPECT_TRUE(seen.question_read || seen.question_after_s < 0)
              << "call " << n << ": bob's question in sight does not read \""
              << kQuestion.toStdString() << "\"";
          EXPECT_TRUE(seen.missed_read) << "call " << n << ": bob's window does not show \""
                                        << kMissed.toStdString() << "\" in sight";
          EXPECT_TRUE(seen.box_read) << "call " << n << ": alice's box does not read \""
                                     << kNotAnswered.toStdString() << "\"";
          EXPECT_GE(seen.question_in_sight_s, kFullRingSeconds)
              << "call " << n << ": bob's question in sight for "
              << Seconds(seen.question_in_sight_s) << ", expected at least " << kFullRingSeconds
              << " s" << (seen.question_lost.empty() ? "" : "; then " + seen.question_lost);
          EXPECT_GE(seen.box_after_s, kFullRingSeconds)
              << "call " << n << ": alice's box came " << Seconds(seen.box_after_s)
              << " after Call, expected the full no-answer time";
          EXPECT_GE(traced_ring, kFullRingSeconds)
              << "call " << n << ": alice's trace from initiate (state 1) to terminate (state 10): "
              << Seconds(traced_ring);
          if (i < bobs.size()) {
            const TracedSession& b = bobs[i];
            EXPECT_TRUE(b.at_s.count(2) && b.at_s.count(11) && !b.at_s.count(3))
                << "call " << n << ": bob's trace shows no missed call (initiate received, "
                << "terminate received, no accept) for session " << b.id;
            if (i < alices.size()) {
              EXPECT_EQ(b.id, alices[i].id) << "call " << n << ": bob's session is not alice's";
            }
          }
        }
      });
}

}  // namespace
