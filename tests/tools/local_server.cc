// Runs Quorvane against a throwaway XMPP server on this machine, so that a
// newcomer sees a working sign-in anywhere: the tests' Prosody on 127.0.0.1
// with the tests' certificate authority trusted and two users, and a fresh
// settings folder whose new-account form points at that server. The server
// and the folder go when the program ends.
//
// Started again while a server of this kind runs, it starts no second
// server: it runs a second Quorvane with settings of its own against the
// running one, trusting the same authority, so that two people (alice and
// bob) can chat, send files and call each other on one machine. The server
// keeps its port from one start to the next (kDefaultPort, or
// QUORVANE_LOCAL_SERVER_PORT), so that settings saved for it stay good.
//
//   quorvane_local_server <path of quorvane> [arguments for quorvane...]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hub/single_instance.h"

#include "tests/support/prosody_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_ca.h"

extern char** environ;

namespace {

constexpr char kPassword[] = "quorvane";
const char* const kUsers[] = {"alice", "bob"};
// Above the ports a system's own XMPP server uses (5222, 5269).
constexpr int kDefaultPort = 15222;
// Where the running server tells a second start its port and authority.
constexpr char kInfoName[] = "local-server.info";

volatile sig_atomic_t g_child = 0;

// A terminating signal for this process is passed on to the program, whose
// end then lets this process stop the server as usual.
void ForwardSignal(int signal_number) {
  if (g_child > 0) kill(static_cast<pid_t>(g_child), signal_number);
}

int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "local-server: cannot start %s\n", args[0]);
    return 1;
  }
  g_child = pid;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct RunningServer {
  int port = 0;
  std::string ca;
};

std::string InfoPath() {
  const std::string folder = platform::InstanceRuntimeFolder();
  return folder.empty() ? std::string() : folder + "/" + kInfoName;
}

// The server another start of this tool runs now, if any: its process is
// alive and its authority's file is there.
bool FindRunningServer(RunningServer* found) {
  const std::string path = InfoPath();
  if (path.empty()) return false;
  std::ifstream in(path);
  long pid = 0;
  if (!(in >> pid >> found->port) || !std::getline(in >> std::ws, found->ca)) return false;
  if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return false;
  std::ifstream ca(found->ca);
  return found->port > 0 && ca.good();
}

bool WriteRunningServer(int port, const std::string& ca) {
  const std::string path = InfoPath();
  if (path.empty()) return false;
  // Only its user reads it: the runtime folder is private, the file too.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  close(fd);
  std::ofstream out(path, std::ios::trunc);
  out << getpid() << ' ' << port << '\n' << ca << '\n';
  return static_cast<bool>(out);
}

int PreferredPort() {
  const char* text = std::getenv("QUORVANE_LOCAL_SERVER_PORT");
  const int port = text ? std::atoi(text) : 0;
  return port > 0 && port < 65536 ? port : kDefaultPort;
}

// Fresh settings whose new-account form points at the server on |port|.
bool PrepareSettings(const testing_support::ScratchFolder& settings, int port, std::string* home) {
  if (!settings.ok()) return false;
  *home = settings.path() + "settings";
  const std::string address = "127.0.0.1:" + std::to_string(port);
  setenv("QUORVANE_HOME", home->c_str(), 1);
  setenv("QUORVANE_DEFAULT_SERVER", address.c_str(), 1);
  setenv("QUORVANE_DEFAULT_DOMAIN", testing_support::ProsodyServer::kDomain, 1);
  setenv("QUORVANE_DEFAULT_CONFERENCE", testing_support::ProsodyServer::kConferenceDomain, 1);
  return true;
}

// A second Quorvane for the server another start runs.
int JoinRunningServer(const RunningServer& running, const std::vector<std::string>& program) {
  // The program's TLS layer trusts the server's authority through this.
  setenv("SSL_CERT_FILE", running.ca.c_str(), 1);
  testing_support::ScratchFolder settings;
  std::string home;
  if (!PrepareSettings(settings, running.port, &home)) return 1;
  std::fprintf(stderr,
               "Joining the local XMPP server on 127.0.0.1:%d with a second Quorvane.\n"
               "  Sign in as bob, password \"%s\" (alice is the first Quorvane).\n"
               "  Settings for this run: %s (removed afterwards).\n",
               running.port, kPassword, home.c_str());
  return RunProgram(program);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <quorvane executable> [arguments...]\n", argv[0]);
    return 2;
  }
  // Ctrl-C reaches the program too; this process waits for it to end and
  // then cleans up.
  signal(SIGINT, SIG_IGN);
  struct sigaction forward = {};
  forward.sa_handler = ForwardSignal;
  sigemptyset(&forward.sa_mask);
  sigaction(SIGTERM, &forward, nullptr);
  sigaction(SIGHUP, &forward, nullptr);

  std::vector<std::string> program(argv + 1, argv + argc);
  RunningServer running;
  if (FindRunningServer(&running)) return JoinRunningServer(running, program);

  // From here on SSL_CERT_FILE names the test CA, for the server and for
  // the program started below.
  const testing_support::TestCa& ca = testing_support::TestCa::Get();
  if (!ca.ok()) {
    std::fprintf(stderr, "local-server: could not make the test certificates (is openssl installed?)\n");
    return 1;
  }
  testing_support::ProsodyOptions options;
  options.preferred_port = PreferredPort();
  testing_support::ProsodyServer server(options);
  for (const char* user : kUsers) {
    if (!server.AddUser(user, kPassword)) {
      std::fprintf(stderr, "local-server: could not add the user %s (is prosody installed?)\n", user);
      return 1;
    }
  }
  if (!server.Start()) {
    std::fprintf(stderr, "local-server: Prosody did not start:\n%s\n", server.log().c_str());
    return 1;
  }
  testing_support::ScratchFolder settings;
  std::string home;
  if (!PrepareSettings(settings, server.port(), &home)) return 1;
  const bool shared = WriteRunningServer(server.port(), ca.ca_cert());
  if (server.port() != options.preferred_port) {
    std::fprintf(stderr, "local-server: port %d is taken; this run uses %d.\n",
                 options.preferred_port, server.port());
  }
  std::fprintf(stderr,
               "Local XMPP server on 127.0.0.1:%d, domain \"localhost\", rooms on \"%s\".\n"
               "  Users: alice and bob, password \"%s\" (or register a new one with\n"
               "  \"Register new Jabber account\").\n"
               "  Settings for this run: %s (removed afterwards).\n"
               "  Its certificate authority, trusted by every Quorvane this tool starts: %s\n",
               server.port(), testing_support::ProsodyServer::kConferenceDomain, kPassword,
               home.c_str(), ca.ca_cert().c_str());
  if (shared) {
    std::fprintf(
        stderr,
        "  A second Quorvane (as bob): run \"scripts/run --local-server\" again in another\n"
        "  terminal while this one runs.\n");
  }
  const int code = RunProgram(program);
  if (shared) unlink(InfoPath().c_str());
  server.Stop();
  std::fprintf(stderr, "Local XMPP server stopped.\n");
  return code;
}
