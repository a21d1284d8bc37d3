// Prosody's configuration, start, users and stop.
#include "tests/support/prosody_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/loopback_port.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

constexpr int kStartTries = 5;
constexpr auto kStartLimit = std::chrono::seconds(30);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string LuaString(const std::string& text) {
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  return quoted + "\"";
}

std::string LuaList(const std::vector<std::string>& items) {
  std::string list = "{ ";
  for (const std::string& item : items) list += LuaString(item) + "; ";
  return list + "}";
}

}  // namespace

ProsodyServer::ProsodyServer(ProsodyOptions options) : options_(std::move(options)) {}

ProsodyServer::~ProsodyServer() { Stop(); }

bool ProsodyServer::WriteConfig(int port, int component_port) const {
  std::vector<std::string> modules = {"roster", "saslauth", "tls", "disco", "register", "ping"};
  modules.insert(modules.end(), options_.modules.begin(), options_.modules.end());
  std::vector<std::string> disabled = {"s2s"};
  bool tls = options_.certificate != ProsodyOptions::Certificate::kNone;
  if (!tls) disabled.push_back("tls");

  std::ostringstream cfg;
  cfg << "-- Generated for one test run.\n"
      << "run_as_root = true\n"
      << "pidfile = " << LuaString(pid_file()) << "\n"
      << "data_path = " << LuaString(data_dir()) << "\n"
      << "certificates = " << LuaString(folder_ / "certs") << "\n"
      << "interfaces = { " << LuaString(options_.address) << " }\n"
      << "c2s_ports = { " << port << " }\n"
      << "modules_enabled = " << LuaList(modules) << "\n"
      << "modules_disabled = " << LuaList(disabled) << "\n"
      << "authentication = \"internal_hashed\"\n"
      << "allow_registration = true\n"
      << "c2s_require_encryption = " << (tls && options_.require_encryption ? "true" : "false")
      << "\n"
      << "log = { " << options_.log_level << " = " << LuaString(folder_ / "prosody.log") << " }\n";
  if (component_port != 0) {
    cfg << "component_ports = { " << component_port << " }\n"
        << "component_interfaces = { \"127.0.0.1\" }\n";
  }
  if (!options_.plugin_paths.empty()) {
    cfg << "plugin_paths = " << LuaList(options_.plugin_paths) << "\n";
  }
  cfg << options_.global_config << "\n";

  cfg << "VirtualHost " << LuaString(kDomain) << "\n";
  if (tls) {
    const TestCa& ca = TestCa::Get();
    const CertFiles& files = options_.certificate == ProsodyOptions::Certificate::kSelfSigned
                                 ? ca.self_signed()
                                 : ca.localhost();
    cfg << "  ssl = { certificate = " << LuaString(files.cert)
        << "; key = " << LuaString(files.key) << " }\n";
  }
  cfg << options_.host_config << "\n";
  cfg << "Component " << LuaString(kConferenceDomain) << " \"muc\"\n"
      << "  muc_room_default_public = true\n"
      << options_.muc_config << "\n";

  std::ofstream out(config_path(), std::ios::binary | std::ios::trunc);
  out << cfg.str();
  return static_cast<bool>(out.flush());
}

bool ProsodyServer::StartAway() {
  if (running_) return true;
  const int home = home_port_ != 0 ? home_port_ : port_;
  // Start takes the known port first, and a free port picked afresh may be
  // the known one: picked again until it differs.
  const int preferred = std::exchange(options_.preferred_port, 0);
  bool started = false;
  for (int attempt = 0; attempt < kStartTries && !started; ++attempt) {
    home_port_ = 0;
    port_ = 0;
    started = Start();
    if (started && port_ == home) {
      Stop();
      started = false;
    }
  }
  options_.preferred_port = preferred;
  home_port_ = home;
  return started;
}

bool ProsodyServer::Start() {
  if (running_) return true;
  // Back from a start away: where the clients know the server.
  if (home_port_ != 0) port_ = std::exchange(home_port_, 0);
  if (!folder_.ok()) return false;
  if (options_.certificate != ProsodyOptions::Certificate::kNone && !TestCa::Get().ok()) {
    return false;
  }
  std::error_code ignored;
  std::filesystem::create_directories(data_dir(), ignored);
  std::filesystem::create_directories(folder_ / "certs", ignored);

  for (int attempt = 0; attempt < kStartTries; ++attempt) {
    // A server started again comes back where its clients knew it.
    int port = attempt == 0 && port_ != 0 ? port_ : PickFreePort();
    if (attempt == 0 && port_ == 0 && options_.preferred_port != 0) port = options_.preferred_port;
    // Picked afresh with the c2s port: another process may take a free
    // port before the server binds it.
    int component_port = 0;
    if (options_.component_port) {
      component_port = attempt == 0 && component_port_ != 0 ? component_port_ : PickFreePort();
      if (component_port == 0 || component_port == port) continue;
    }
    std::filesystem::remove(folder_ / "prosody.log", ignored);
    if (port == 0 || !WriteConfig(port, component_port)) return false;
    // Prosody in the foreground; it dies with the thread that started it,
    // so that a crashed test leaves no server running.
    Subprocess::Options options;
    options.output_file = folder_ / "prosody.out";
    options.die_with_parent = true;
    if (!process_.Start({"/usr/bin/prosody", "--config", config_path(), "-F"}, options)) {
      return false;
    }
    running_ = true;
    if (WaitUntilListening()) {
      port_ = port;
      component_port_ = component_port;
      return true;
    }
    Stop();
  }
  return false;
}

bool ProsodyServer::WaitUntilListening() {
  const std::string listening = "Activated service 'c2s' on [" + options_.address + "]:";
  // Logged after the c2s line.
  const std::string components_listening = "Activated service 'component' on [127.0.0.1]:";
  bool listens = false;
  // Ends early when the log tells the ports could not be had, or when the
  // server has gone.
  WaitUntil(
      [&] {
        std::string text = log();
        if (text.find(listening) != std::string::npos &&
            (!options_.component_port ||
             text.find(components_listening) != std::string::npos)) {
          return listens = true;
        }
        if (text.find("Failed to open server port") != std::string::npos ||
            text.find("Activated service 'c2s' on no ports") != std::string::npos ||
            (options_.component_port &&
             text.find("Activated service 'component' on no ports") != std::string::npos)) {
          return true;
        }
        if (process_.TryReap()) {
          running_ = false;
          return true;
        }
        return false;
      },
      kStartLimit);
  return listens;
}

void ProsodyServer::Stop() {
  if (!running_) return;
  running_ = false;
  std::string pid_text = ReadFile(pid_file());
  const pid_t pid =
      pid_text.empty() ? process_.pid() : static_cast<pid_t>(std::atoi(pid_text.c_str()));
  // Only our own child is ever signalled; one that lingers is killed.
  if (pid == process_.pid() && pid > 0) {
    process_.Signal(SIGTERM);
    // A server a test holds still (SIGSTOP) ends now, not when the wait
    // for it runs out.
    process_.Signal(SIGCONT);
  }
  process_.Wait(20000);
  std::error_code ignored;
  std::filesystem::remove(pid_file(), ignored);
}

void ProsodyServer::Kill() {
  if (!running_) return;
  running_ = false;
  process_.Signal(SIGKILL);
  process_.Wait(20000);
}

bool ProsodyServer::AddUser(const std::string& user, const std::string& password) {
  if (!folder_.ok()) return false;
  if (!std::filesystem::exists(config_path()) && !WriteConfig(port_ ? port_ : PickFreePort())) {
    return false;
  }
  std::string out;
  int code = RunPeer({"prosodyctl", "--config", config_path(), "register", user, kDomain, password},
                     &out, nullptr, 60000);
  return code == 0 && UserExists(user);
}

bool ProsodyServer::UserExists(const std::string& user) const {
  // internal_hashed keeps one file per account under the host's folder,
  // whose name escapes the dot.
  return std::filesystem::exists(data_dir() + "/localhost/accounts/" + user + ".dat");
}

std::string ProsodyServer::log() const { return ReadFile(folder_ / "prosody.log"); }

}  // namespace testing_support
