// A real Prosody XMPP server for protocol tests: started on a free port of
// 127.0.0.1 from a configuration generated into a throwaway folder (with
// the test CA's certificate for "localhost" unless told otherwise), users
// made with prosodyctl, and stopped through its pid file when the object
// goes. The server also dies with the thread that started it, so a test
// that crashes leaves no server behind. Every wait is bounded.
#ifndef QUORVANE_TESTS_SUPPORT_PROSODY_SERVER_H_
#define QUORVANE_TESTS_SUPPORT_PROSODY_SERVER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/subprocess.h"

namespace testing_support {

// The password the tests give the accounts they add.
inline constexpr char kPassword[] = "secret";

struct ProsodyOptions {
  enum class Certificate {
    kTestCa,      // the test CA's "localhost" certificate
    kSelfSigned,  // a certificate signed by itself
    kNone,        // no TLS at all: STARTTLS is not offered
  };
  Certificate certificate = Certificate::kTestCa;
  // Refuse everything but STARTTLS before the stream is secured. Ignored
  // without a certificate.
  bool require_encryption = true;
  // Loaded besides roster, saslauth, tls, disco, register and ping.
  std::vector<std::string> modules;
  // Folders searched for extra plugins.
  std::vector<std::string> plugin_paths;
  // The one address the server listens on (tests of several hosts put it
  // on a link of their own).
  std::string address = "127.0.0.1";
  // The client port tried first (0: any free one); when it is taken another
  // free port is picked.
  int preferred_port = 0;
  // Opens a port of its own (component_port()) for the external components
  // that host_config declares; at least one must be declared.
  bool component_port = false;
  // The lowest level the log keeps ("debug" shows every stanza's start).
  std::string log_level = "info";
  // Lua lines added to the global section and to the "localhost" host.
  std::string global_config;
  std::string host_config;
  // Lua lines added to the conference component.
  std::string muc_config;
};

class ProsodyServer {
 public:
  static constexpr const char* kDomain = "localhost";
  static constexpr const char* kConferenceDomain = "conference.localhost";

  explicit ProsodyServer(ProsodyOptions options = ProsodyOptions());
  // Stop.
  ~ProsodyServer();
  ProsodyServer(const ProsodyServer&) = delete;
  ProsodyServer& operator=(const ProsodyServer&) = delete;

  // Writes the configuration and starts the server; true once it listens.
  // Started again after Stop, it takes its former port when it is free.
  bool Start();
  // Starts on another free port, where the clients that knew the server
  // cannot find it (only those told port() reach it); the next Start comes
  // back to the known port.
  bool StartAway();
  // SIGTERM through the pid file, then waits for the process (SIGKILL when
  // it lingers).
  void Stop();
  // SIGKILL: the server vanishes without closing its streams.
  void Kill();
  bool running() const { return running_; }

  // Made with prosodyctl; true on success. Works before and after Start.
  bool AddUser(const std::string& user, const std::string& password);
  bool UserExists(const std::string& user) const;

  int port() const { return port_; }
  // 0 unless the options asked for one; known once started.
  int component_port() const { return component_port_; }
  // The server process (it runs in the foreground), for tests that stop
  // and continue it.
  pid_t pid() const { return process_.pid(); }
  const std::string& folder() const { return folder_.path(); }
  std::string data_dir() const { return folder_ / "data"; }
  std::string config_path() const { return folder_ / "prosody.cfg.lua"; }
  std::string pid_file() const { return folder_ / "prosody.pid"; }
  // The server's log so far; worth printing when a test fails.
  std::string log() const;

 private:
  bool WriteConfig(int port, int component_port = 0) const;
  // Waits for the log to say whether the c2s port (and the component port,
  // when asked for) opened.
  bool WaitUntilListening();

  ProsodyOptions options_;
  ScratchFolder folder_;
  Subprocess process_;
  int port_ = 0;
  int component_port_ = 0;
  // The port the clients know while the server runs away from it.
  int home_port_ = 0;
  bool running_ = false;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_PROSODY_SERVER_H_
