// Signing in with a large roster, the whole program (hub, main window,
// buddy list; offscreen) against a Prosody that holds 1,000 or 5,000
// contacts. The contacts live on an external component of the bench's own,
// which answers the server's first presence probe with every contact
// available, as a roster of people online would.
//
// Reported per run:
// - the time from the roster result's arrival (the first item the account
//   posts from its thread) to a quiet UI thread (the first time its event
//   loop is about to sleep with every contact listed and online), and how
//   it divides: until the first contact's presence arrived and until the
//   last stanza (roster item or presence) did, which is what the server
//   takes to send them and bounds the whole from below, then the rest, the
//   program's own lag behind the server; the account thread's CPU time
//   over the server's part (how busy the program was while it waited) and
//   the server process's CPU time from the login to the quiet UI thread;
//   the time from the roster's arrival until every contact had a row (the
//   roster digested, seen to within 5 ms); the records the account posted;
//   the time from the main window appearing to usable (quiet) and to the
//   roster's arrival (the login, mostly the server's), the UI thread's and
//   the whole process's CPU time from the login to then, and the resident
//   set size then;
// - the delay of key presses (Down on the buddy list, one every 2 ms from
//   another thread) posted throughout the sign-in, from the window
//   appearing until it is usable, at the 99th percentile;
// - a burst of 1,000 presence changes sent by the component in one write:
//   the UI thread's CPU time until the last change is shown, and the delay
//   of the key presses posted while the burst is handled, at the 99th
//   percentile.
// The goals: quiet within 300 ms of the roster for 5,000 contacts, the
// burst under 100 ms of UI-thread CPU, key presses answered within 50 ms
// throughout. The first includes what the server takes to send the
// contacts' presences after the roster (Prosody's probes and their
// answers): the split above tells that part from the program's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_event.h"
#include "app/hub_window.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/registry_settings.h"
#include "bench/bench_measure.h"
#include "net/base/crypt_string.h"
#include "platform/ui/dialog_base.h"
#include "tests/support/prosody_server.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/test_ca.h"
#include "ui/buddy_list_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/ui_window_factory.h"

namespace {

using bench::Median;
using bench::Percentile;
using bench::ThreadCpuSeconds;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr int kBurst = 1000;
constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-password";
constexpr char kContactsDomain[] = "contacts.localhost";
constexpr char kSecret[] = "bench-component-secret";
// Bound on every wait of a run; a run that reaches it fails.
constexpr int kRunLimitMs = 30000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double ResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

std::string ContactJid(int index) { return "c" + std::to_string(index) + "@" + kContactsDomain; }

// The roster as Prosody's file storage keeps it, written before the user
// first signs in.
bool WriteRoster(const testing_support::ProsodyServer& server, int contacts) {
  const std::string folder = server.data_dir() + "/localhost/roster";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::ofstream out(folder + "/" + kUser + ".dat", std::ios::trunc);
  out << "return {\n\t[false] = {\n\t\t[\"version\"] = 1;\n\t};\n";
  for (int i = 0; i < contacts; ++i) {
    out << "\t[\"" << ContactJid(i) << "\"] = {\n\t\t[\"subscription\"] = \"both\";\n"
        << "\t\t[\"groups\"] = {};\n\t\t[\"name\"] = \"Contact " << i << "\";\n\t};\n";
  }
  out << "};\n";
  return static_cast<bool>(out.flush());
}

std::string Sha1Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The contacts' side: an external component on a plain socket. A reader
// thread drains what the server sends; once armed, the first probe is
// answered with every contact available, in one write.
class ContactsComponent {
 public:
  ContactsComponent(int contacts) : contacts_(contacts) {}
  ~ContactsComponent() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }

  bool Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (!Write(std::string("<stream:stream xmlns='jabber:component:accept' "
                           "xmlns:stream='http://etherx.jabber.org/streams' to='") +
               kContactsDomain + "'>")) {
      return false;
    }
    std::string received;
    std::smatch id;
    const std::regex id_pattern("<stream:stream[^>]* id=['\"]([^'\"]+)['\"]");
    while (!std::regex_search(received, id, id_pattern)) {
      if (!Read(&received)) return false;
    }
    if (!Write("<handshake>" + Sha1Hex(id[1].str() + kSecret) + "</handshake>")) return false;
    while (received.find("<handshake/>") == std::string::npos) {
      if (received.find("<stream:error") != std::string::npos || !Read(&received)) return false;
    }
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
  }

  // The next probe gets every contact online.
  void Arm() {
    answered_.store(false);
    armed_.store(true);
  }
  bool answered() const { return answered_.load(); }
  std::string last_answer() {
    std::lock_guard<std::mutex> lock(write_mutex_);
    return last_answer_;
  }

  // |count| contacts turn "away", in one write.
  bool SendBurst(int count) {
    std::string stanzas;
    for (int i = 0; i < count; ++i) {
      stanzas += "<presence from='" + ContactJid(i) + "/r' to='" + kUser +
                 "@localhost'><show>away</show><status>back soon</status></presence>";
    }
    return Write(stanzas);
  }

 private:
  bool Write(const std::string& data) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  bool Read(std::string* into) {
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    into->append(buffer, static_cast<size_t>(n));
    return true;
  }
  void ReadLoop() {
    std::string tail;
    while (Read(&tail)) {
      // A probe split between two reads is seen whole with the overlap kept
      // from the last one, which is too short to hold a whole one: nothing
      // seen before is taken again.
      if (armed_.load() && tail.find(kProbe) != std::string::npos) {
        armed_.store(false);
        {
          const size_t at = tail.find(kProbe);
          std::lock_guard<std::mutex> lock(write_mutex_);
          last_answer_ = tail.substr(at > 150 ? at - 150 : 0, 300) + " (read of " +
                         std::to_string(tail.size()) + " bytes)";
        }
        std::string online;
        for (int i = 0; i < contacts_; ++i) {
          online += "<presence from='" + ContactJid(i) + "/r' to='" + kUser + "@localhost'/>";
        }
        Write(online);
        answered_.store(true);
      }
      const size_t overlap = std::strlen(kProbe) - 1;
      if (tail.size() > overlap) tail.erase(0, tail.size() - overlap);
    }
  }

  static constexpr const char* kProbe = "type='probe'";
  const int contacts_;
  int fd_ = -1;
  std::thread reader_;
  std::mutex write_mutex_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> answered_{false};
  std::string last_answer_;
};

// Takes the time the roster result reaches the account's thread (the first
// roster items it posts), and when the contacts' presences followed. Runs
// on the account's thread, as it posts.
struct RosterMark {
  void Seen(const HubEvent& event) {
    ++posts;
    const bool roster = event.message == kMsgRosterItem || event.message == kMsgRosterItems;
    int contacts = 0;
    if (const auto* one = event.Get<StatusEvent>(); one && event.message == kMsgPresence) {
      contacts = 1;
    } else if (const auto* many = event.Get<PresencesEvent>()) {
      contacts = static_cast<int>(many->statuses.size());
    }
    if (!roster && contacts == 0) return;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    if (contacts > 0) {
      if (presences.fetch_add(contacts) == 0) first_presence.store(now);
    }
    last_post.store(now);
    if (seen.load()) {
      account_cpu_ms.store(ThreadCpuSeconds() * 1e3 - account_cpu_at_arrival);
      return;
    }
    if (!roster) return;
    account_cpu_at_arrival = ThreadCpuSeconds() * 1e3;
    at = Clock::time_point(Clock::duration(now));
    seen.store(true);
  }
  static Clock::time_point At(const std::atomic<Clock::rep>& rep) {
    return Clock::time_point(Clock::duration(rep.load()));
  }
  std::atomic<bool> seen{false};
  std::atomic<int> presences{0};
  std::atomic<int> posts{0};
  // When the account posted the first contact's presence, and the last
  // roster item or presence so far.
  std::atomic<Clock::rep> first_presence{0};
  std::atomic<Clock::rep> last_post{0};
  // The account thread's CPU time from the roster's arrival to its last
  // post so far.
  std::atomic<double> account_cpu_ms{0};
  double account_cpu_at_arrival = 0;
  Clock::time_point at;
};

// The CPU time the process |pid| has used, from /proc.
double ProcessCpuMsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // utime and stime are fields 14 and 15; the first read here is field 3.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct RunFigures {
  bool ok = false;
  std::string error;
  double quiet_ms = 0;      // roster arrival to a quiet UI thread
  double first_presence_ms = 0;  // roster arrival to the first contact's presence
  double received_ms = 0;   // roster arrival to the account's last post
  double account_cpu_ms = 0;  // the account thread, roster arrival to its last post
  double server_cpu_ms = 0;   // the server process, login to quiet
  int posts = 0;              // records the account posted, login to quiet
  double arrival_ms = 0;      // main window appearing to the roster's arrival
  double listed_ms = 0;       // roster arrival to every contact listed
  double usable_ms = 0;     // main window appearing to a quiet UI thread
  double ui_cpu_ms = 0;     // UI thread, login to quiet
  double process_cpu_ms = 0;
  double rss_mb = 0;
  std::vector<double> sign_in_key_delays_ms;
  double burst_ui_cpu_ms = 0;
  double burst_wall_ms = 0;
  std::vector<double> key_delays_ms;
};

// Key presses (Down) posted to |target| from a thread of their own, one
// every 2 ms, and the delay until each reaches the target on the UI thread.
class KeyProbe : public QObject {
 public:
  explicit KeyProbe(QObject* target) : target_(target), sent_at_(100000) {
    // The first key event makes Qt's keyboard device, an object of the UI
    // thread: made here, the sending thread only reuses it.
    { QKeyEvent warm(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier); }
    // On the application, installed last: it sees the keys before any
    // other filter (the program's key hook among them).
    qApp->installEventFilter(this);
    sender_ = std::thread([this] {
      while (!stop_.load() && sent_.load() < static_cast<int>(sent_at_.size())) {
        const int index = sent_.load();
        sent_at_[index] = Clock::now();
        sent_.store(index + 1);
        QCoreApplication::postEvent(target_,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~KeyProbe() override { Stop(); }

  // Stops sending and lets the keys still queued arrive.
  void Stop() {
    if (!sender_.joinable()) return;
    stop_.store(true);
    sender_.join();
    QCoreApplication::processEvents();
    qApp->removeEventFilter(this);
  }
  // The delays of the keys sent in [from, to), once stopped.
  std::vector<double> DelaysSentBetween(Clock::time_point from, Clock::time_point to) const {
    std::vector<double> delays;
    for (size_t i = 0; i < delays_.size(); ++i) {
      if (sent_at_[i] >= from && sent_at_[i] < to) delays.push_back(delays_[i]);
    }
    return delays;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == target_ && event->type() == QEvent::KeyPress &&
        static_cast<int>(delays_.size()) < sent_.load()) {
      delays_.push_back(Ms(Clock::now() - sent_at_[delays_.size()]));
    }
    return false;
  }

 private:
  QObject* target_;
  std::vector<Clock::time_point> sent_at_;
  std::atomic<int> sent_{0};
  std::atomic<bool> stop_{false};
  std::vector<double> delays_;
  std::thread sender_;
};

// Runs the UI thread's loop until |done| holds when it is about to sleep;
// false when the bound passed first. |at_quiet| runs on that moment;
// |on_tick|, when given, every 5 ms and whenever the loop is about to sleep.
bool RunUntilQuiet(const std::function<bool()>& done, const std::function<void()>& at_quiet,
                   const std::function<void()>& on_tick = nullptr) {
  QEventLoop loop;
  bool met = false;
  QObject context;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &context, [&] {
                     if (on_tick) on_tick();
                     if (met || !done()) return;
                     met = true;
                     at_quiet();
                     loop.quit();
                   });
  QTimer::singleShot(kRunLimitMs, &loop, &QEventLoop::quit);
  // A periodic wake-up so that the check also runs while nothing arrives.
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (on_tick) on_tick();
  });
  tick.start(5);
  loop.exec();
  return met;
}

RunFigures OneRun(ContactsComponent* component, pid_t server_pid, int contacts) {
  RunFigures figures;
  UiWindowFactory factory;
  CMainApp::Options options;
  options.windows = &factory;
  RosterMark mark;
  auto hub = std::make_unique<CMainApp>(std::move(options));
  // Before any account runs.
  dynamic_cast<HubWindow*>(hub->GetEventSink())->SetPostWatcher([&mark](const HubEvent& event) {
    mark.Seen(event);
  });
  component->Arm();
  platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
    auto* window = dynamic_cast<CMainDialog*>(shown);
    if (!window) return;
    const Clock::time_point appeared_at = Clock::now();
    CJabber* account = hub->GetFirstAccount();
    auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
    if (!account || !page) {
      figures.error = "no account or buddy list";
      window->OnCommand(menu_ids::kExit);
      return;
    }
    // Before the login timer fires: the account's thread does not run yet.
    platform_ui::ListCtrl* list = page->buddy_list();
    list->setFocus();
    const double ui_cpu_start = ThreadCpuSeconds() * 1e3;
    const double process_cpu_start = ProcessCpuMs();
    const double server_cpu_start = ProcessCpuMsOf(server_pid);

    // Sign-in: every contact listed and online, keys pressed throughout.
    auto all_online = [&] {
      if (list->GetItemCount() != contacts) return false;
      CBuddy* last = page->BuddyOfRow(contacts - 1);
      return last && last->GetFirstStatus().available;
    };
    Clock::time_point quiet_at;
    // When every contact had a row (the roster digested, whatever their
    // presence), seen to within the tick.
    Clock::time_point listed_at;
    auto note_listed = [&] {
      if (listed_at == Clock::time_point() && list->GetItemCount() == contacts) {
        listed_at = Clock::now();
      }
    };
    auto sign_in_keys = std::make_unique<KeyProbe>(list);
    const bool quiet = RunUntilQuiet(
        all_online,
        [&] {
          quiet_at = Clock::now();
          figures.ui_cpu_ms = ThreadCpuSeconds() * 1e3 - ui_cpu_start;
          figures.process_cpu_ms = ProcessCpuMs() - process_cpu_start;
          figures.server_cpu_ms = ProcessCpuMsOf(server_pid) - server_cpu_start;
          figures.posts = mark.posts.load();
        },
        note_listed);
    sign_in_keys->Stop();
    if (!quiet || !mark.seen.load()) {
      CBuddy* last = list->GetItemCount() > 0 ? page->BuddyOfRow(list->GetItemCount() - 1) : nullptr;
      figures.error = "the roster did not arrive whole and online: " +
                      std::to_string(list->GetItemCount()) + " rows, last " +
                      (last && last->GetFirstStatus().available ? "online" : "offline") +
                      (mark.seen.load() ? "" : ", no roster item seen") +
                      (component->answered() ? "" : ", no probe answered") +
                      ", account state " + std::to_string(account->GetState()) + ", " +
                      std::to_string(mark.presences.load()) + " presences reached the account";
      int online = 0;
      for (int row = 0; row < list->GetItemCount(); ++row) {
        CBuddy* buddy = page->BuddyOfRow(row);
        if (buddy && buddy->GetFirstStatus().available) ++online;
      }
      figures.error += ", " + std::to_string(online) + " rows online; answered " +
                       component->last_answer();
      window->OnCommand(menu_ids::kExit);
      return;
    }
    figures.quiet_ms = Ms(quiet_at - mark.at);
    figures.received_ms = Ms(RosterMark::At(mark.last_post) - mark.at);
    figures.first_presence_ms = Ms(RosterMark::At(mark.first_presence) - mark.at);
    figures.account_cpu_ms = mark.account_cpu_ms.load();
    figures.usable_ms = Ms(quiet_at - appeared_at);
    figures.arrival_ms = Ms(mark.at - appeared_at);
    figures.listed_ms = Ms(listed_at - mark.at);
    figures.sign_in_key_delays_ms = sign_in_keys->DelaysSentBetween(appeared_at, quiet_at);
    sign_in_keys.reset();
    figures.rss_mb = ResidentMb();

    // The burst, with key presses posted meanwhile.
    const std::string last_jid = ContactJid(kBurst - 1);
    CBuddy* last_changed = hub->GetBuddyCollection()->FindByJid(buzz::Jid(last_jid));
    auto burst_shown = [&] {
      return last_changed && last_changed->GetFirstStatus().show == buzz::Status::SHOW_AWAY;
    };
    const double burst_cpu_start = ThreadCpuSeconds() * 1e3;
    const Clock::time_point burst_start = Clock::now();
    KeyProbe burst_keys(list);
    Clock::time_point burst_end;
    if (!component->SendBurst(kBurst)) figures.error = "the burst could not be sent";
    const bool burst_seen = figures.error.empty() && RunUntilQuiet(burst_shown, [&] {
      burst_end = Clock::now();
      figures.burst_ui_cpu_ms = ThreadCpuSeconds() * 1e3 - burst_cpu_start;
    });
    burst_keys.Stop();
    if (burst_seen) {
      figures.burst_wall_ms = Ms(burst_end - burst_start);
      // The keys posted while the burst was handled.
      figures.key_delays_ms = burst_keys.DelaysSentBetween(burst_start, burst_end);
      figures.ok = true;
    } else if (figures.error.empty()) {
      figures.error = "the burst was not shown";
    }
    window->OnCommand(menu_ids::kExit);
  });
  hub->Run();
  platform_ui::SetModalHook(nullptr);
  hub.reset();
  return figures;
}

void BM_SignInWithLargeRoster(benchmark::State& state) {
  const int contacts = static_cast<int>(state.range(0));
  testing_support::EnsureQtApplication();
  if (!testing_support::TestCa::Get().ok()) {
    state.SkipWithError("no test CA");
    return;
  }
  testing_support::TempConfigHome home;
  testing_support::ProsodyOptions options;
  options.component_port = true;
  options.host_config = std::string("Component \"") + kContactsDomain + "\"\n  component_secret = \"" +
                        kSecret + "\"\n";
  testing_support::ProsodyServer server(options);
  if (!server.AddUser(kUser, kPassword) || !WriteRoster(server, contacts) || !server.Start()) {
    state.SkipWithError("prosody did not start with the roster");
    return;
  }
  ContactsComponent component(contacts);
  if (!component.Connect(server.component_port())) {
    state.SkipWithError("the contacts' component was not accepted");
    return;
  }
  {
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user(kUser);
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl(kPassword)));
    settings->set_server(talk_base::SocketAddress("127.0.0.1", server.port(), false));
    accounts.push_back(std::move(settings));
    CRegistrySettings registry;
    registry.SaveAccounts(accounts);
    registry.Flush();
  }

  std::vector<double> quiet, server_part, lag, listed, account_cpu, server_cpu, usable, sign_in_p99,
      ui_cpu, process_cpu, rss, burst_cpu, burst_wall, key_p99;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      RunFigures figures = OneRun(&component, server.pid(), contacts);
      if (!figures.ok) {
        state.SkipWithError(figures.error.c_str());
        return;
      }
      const double p99 = Percentile(figures.key_delays_ms, 0.99);
      const double sign_in = Percentile(figures.sign_in_key_delays_ms, 0.99);
      std::printf(
          "%d contacts, run %d: roster to quiet UI thread %.0f ms (goal <= 300 for 5,000) = "
          "server's part %.0f ms (first presence after %.0f ms, last stanza received after "
          "%.0f ms; account thread busy %.0f ms of it; server CPU from login %.0f ms) + "
          "program's lag after the last stanza %.0f ms; every contact listed %.0f ms after "
          "the roster's arrival; %d records posted; window appearing to usable %.0f ms (to the "
          "roster's arrival %.0f ms); key presses during sign-in %zu, p99 delay %.1f ms "
          "(goal <= 50); CPU from login to quiet: UI thread %.0f ms, process %.0f ms; RSS "
          "%.0f MB; burst of %d presences: UI-thread CPU %.1f ms (goal < 100), shown after "
          "%.0f ms; key presses during it %zu, p99 delay %.1f ms (goal <= 50)\n",
          contacts, run + 1, figures.quiet_ms, figures.received_ms, figures.first_presence_ms,
          figures.received_ms, figures.account_cpu_ms, figures.server_cpu_ms,
          figures.quiet_ms - figures.received_ms, figures.listed_ms, figures.posts,
          figures.usable_ms, figures.arrival_ms, figures.sign_in_key_delays_ms.size(), sign_in,
          figures.ui_cpu_ms, figures.process_cpu_ms, figures.rss_mb, kBurst,
          figures.burst_ui_cpu_ms, figures.burst_wall_ms, figures.key_delays_ms.size(), p99);
      std::fflush(stdout);
      quiet.push_back(figures.quiet_ms);
      server_part.push_back(figures.received_ms);
      lag.push_back(figures.quiet_ms - figures.received_ms);
      listed.push_back(figures.listed_ms);
      account_cpu.push_back(figures.account_cpu_ms);
      server_cpu.push_back(figures.server_cpu_ms);
      usable.push_back(figures.usable_ms);
      sign_in_p99.push_back(sign_in);
      ui_cpu.push_back(figures.ui_cpu_ms);
      process_cpu.push_back(figures.process_cpu_ms);
      rss.push_back(figures.rss_mb);
      burst_cpu.push_back(figures.burst_ui_cpu_ms);
      burst_wall.push_back(figures.burst_wall_ms);
      key_p99.push_back(p99);
    }
  }
  state.counters["quiet_ms"] = Median(quiet);
  state.counters["server_part_ms"] = Median(server_part);
  state.counters["lag_ms"] = Median(lag);
  state.counters["listed_ms"] = Median(listed);
  state.counters["account_cpu_ms"] = Median(account_cpu);
  state.counters["server_cpu_ms"] = Median(server_cpu);
  state.counters["usable_ms"] = Median(usable);
  state.counters["sign_in_key_p99_ms"] = Median(sign_in_p99);
  state.counters["ui_cpu_ms"] = Median(ui_cpu);
  state.counters["process_cpu_ms"] = Median(process_cpu);
  state.counters["rss_mb"] = Median(rss);
  state.counters["burst_ui_cpu_ms"] = Median(burst_cpu);
  state.counters["key_p99_ms"] = Median(key_p99);
}
BENCHMARK(BM_SignInWithLargeRoster)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
