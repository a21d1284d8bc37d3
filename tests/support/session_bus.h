// A private D-Bus session bus for one test, with the test's notification
// server on it: dbus-daemon listens on a socket in a scratch folder, the
// server (notification_server.py) records every notification it gets, and
// DBUS_SESSION_BUS_ADDRESS names the bus while the fixture lives.
// Header-only: the server script's path comes from the test's build.
#ifndef QUORVANE_TESTS_SUPPORT_SESSION_BUS_H_
#define QUORVANE_TESTS_SUPPORT_SESSION_BUS_H_

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/subprocess.h"

namespace testing_support {

class SessionBus {
 public:
  SessionBus() = default;
  // Stops the server and the bus and restores the environment.
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Starts the bus and, with |notification_server|, the server announcing
  // |capabilities|. False (with the reason in error()) when either failed.
  bool Start(bool notification_server, const std::vector<std::string>& capabilities);

  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }
  // The JSON lines the server recorded so far, one per call.
  std::vector<std::string> Records() const;

 private:
  ScratchFolder folder_;
  Subprocess daemon_;
  Subprocess server_;
  std::string address_;
  std::string error_;
  std::string saved_address_;
  bool had_address_ = false;
  bool started_ = false;
};


inline SessionBus::~SessionBus() {
  server_.Stop(5000);
  daemon_.Stop(5000);
  if (!started_) return;
  if (had_address_) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

inline bool SessionBus::Start(bool notification_server, const std::vector<std::string>& capabilities) {
  if (!folder_.ok()) {
    error_ = "no scratch folder";
    return false;
  }
  address_ = "unix:path=" + (folder_ / "bus");
  // A configuration of its own: the bus needs nothing the system's session
  // configuration would add (service activation, limits, included files).
  const std::string config = folder_ / "bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>" << address_ << "</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  if (!daemon_.Start({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                      "--print-address=1"})) {
    error_ = "dbus-daemon could not be started";
    return false;
  }
  // The daemon prints its address once it listens.
  while (daemon_.out().find('\n') == std::string::npos) {
    if (!daemon_.Pump(30000)) {
      error_ = "dbus-daemon did not start: " + daemon_.err();
      return false;
    }
  }
  const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  had_address_ = saved != nullptr;
  if (saved) saved_address_ = saved;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  started_ = true;
  if (!notification_server) return true;
  std::vector<std::string> argv = {
      "/usr/bin/python3", testing_support::SourcePath("tests/support/notification_server.py"),
      folder_ / "records"};
  argv.insert(argv.end(), capabilities.begin(), capabilities.end());
  if (!server_.Start(argv)) {
    error_ = "the notification server could not be started";
    return false;
  }
  while (server_.out().find("ready") == std::string::npos) {
    if (!server_.Pump(30000)) {
      error_ = "the notification server did not start: " + server_.err();
      return false;
    }
  }
  return true;
}

inline std::vector<std::string> SessionBus::Records() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ / "records");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_SESSION_BUS_H_
