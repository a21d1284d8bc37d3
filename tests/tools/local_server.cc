// Runs Quorvane against a throwaway XMPP server on this machine, so that a
// newcomer sees a working sign-in anywhere: the tests' Prosody on 127.0.0.1
// with the tests' certificate authority trusted and two users, and a fresh
// settings folder whose new-account form points at that server. The server
// and the folder go when the program ends.
//
//   quorvane_local_server <path of quorvane> [arguments for quorvane...]
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/prosody_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_ca.h"

extern char** environ;

namespace {

constexpr char kPassword[] = "quorvane";
const char* const kUsers[] = {"alice", "bob"};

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

  // From here on SSL_CERT_FILE names the test CA, for the server and for
  // the program started below.
  const testing_support::TestCa& ca = testing_support::TestCa::Get();
  if (!ca.ok()) {
    std::fprintf(stderr, "local-server: could not make the test certificates (is openssl installed?)\n");
    return 1;
  }
  testing_support::ProsodyServer server;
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
  if (!settings.ok()) return 1;
  const std::string home = settings.path() + "settings";
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  setenv("QUORVANE_HOME", home.c_str(), 1);
  setenv("QUORVANE_DEFAULT_SERVER", address.c_str(), 1);
  setenv("QUORVANE_DEFAULT_DOMAIN", testing_support::ProsodyServer::kDomain, 1);
  setenv("QUORVANE_DEFAULT_CONFERENCE", testing_support::ProsodyServer::kConferenceDomain, 1);

  std::fprintf(stderr,
               "Local XMPP server on %s, domain \"localhost\", rooms on \"%s\".\n"
               "  Users: alice and bob, password \"%s\" (or register a new one with\n"
               "  \"Register new Jabber account\").\n"
               "  Settings for this run: %s (removed afterwards).\n"
               "  A second client (as bob) trusts the server's certificate through\n"
               "  this test CA: %s\n",
               address.c_str(), testing_support::ProsodyServer::kConferenceDomain, kPassword, home.c_str(),
               ca.ca_cert().c_str());
  std::vector<std::string> program(argv + 1, argv + argc);
  const int code = RunProgram(program);
  server.Stop();
  std::fprintf(stderr, "Local XMPP server stopped.\n");
  return code;
}
