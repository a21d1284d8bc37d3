// An X server without a screen (Xvfb) with a real window manager (openbox)
// on it, for the few window tests that need what only a window manager
// gives: title bars and frames it draws, the stacking it decides. Started
// once per test program on a free display number, which DISPLAY then names;
// both programs die with the test program.
#ifndef QUORVANE_TESTS_SUPPORT_X_DISPLAY_H_
#define QUORVANE_TESTS_SUPPORT_X_DISPLAY_H_

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "tests/support/subprocess.h"
#include "tests/support/wait_until.h"

namespace testing_support {

struct XDisplay {
  std::string display;  // ":N" once started
  std::string error;    // why there is none; empty once started
};

inline std::string FindProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    const std::string path = std::string(folder) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

inline bool AcceptsConnections(const std::string& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  const bool accepted =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return accepted;
}

inline const XDisplay& EnsureXDisplayWithWindowManager() {
  // Kept for the whole program (never deleted): the server must outlive
  // every window of it.
  static Subprocess* server = nullptr;
  static Subprocess* manager = nullptr;
  static const XDisplay display = [] {
    XDisplay made;
    const std::string xvfb = FindProgram("Xvfb");
    const std::string openbox = FindProgram("openbox");
    if (xvfb.empty() || openbox.empty()) {
      made.error = "Xvfb or openbox is not installed (scripts/setup installs both)";
      return made;
    }
    Subprocess::Options options;
    options.capture_output = false;
    options.output_file = "/dev/null";
    options.die_with_parent = true;
    for (int number = 40 + getpid() % 200, tries = 0; tries < 40; ++number, ++tries) {
      const std::string name = ":" + std::to_string(number);
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
      server = new Subprocess();
      if (!server->Start(
              {xvfb, name, "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"},
              options)) {
        delete server;
        server = nullptr;
        continue;
      }
      // Up once its socket takes connections; gone when another program
      // took the number first.
      const bool up =
          WaitUntil([&] { return AcceptsConnections(socket) || server->TryReap(); }, kWaitBound);
      if (!up || !server->running()) {
        delete server;
        server = nullptr;
        continue;
      }
      setenv("DISPLAY", name.c_str(), 1);
      // The packaged configuration: a title bar with the window's icon, its
      // caption and three buttons, as most desktops draw one.
      // Ready once it has taken the screen: it then runs its start-up
      // command, which leaves a mark.
      const std::string mark =
          "/tmp/quorvane-openbox-" + std::to_string(getpid()) + "-" + std::to_string(number);
      unlink(mark.c_str());
      manager = new Subprocess();
      if (!manager->Start({openbox, "--config-file", "/etc/xdg/openbox/rc.xml", "--sm-disable",
                           "--startup", "/usr/bin/touch " + mark},
                          options) ||
          !WaitUntil([&] { return access(mark.c_str(), F_OK) == 0 || manager->TryReap(); },
                     kWaitBound) ||
          !manager->running()) {
        made.error = "openbox did not start on " + name;
        return made;
      }
      unlink(mark.c_str());
      made.display = name;
      return made;
    }
    made.error = "Xvfb found no free display number";
    return made;
  }();
  return display;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_X_DISPLAY_H_
