// An X server without a screen (Xvfb) with a real window manager (openbox)
// on it, for the few window tests that need what only a window manager
// gives: title bars and frames it draws, the stacking it decides. Started
// once per test program on a free display number, which DISPLAY then names;
// both programs die with the test program.
#ifndef QUORVANE_TESTS_SUPPORT_X_DISPLAY_H_
#define QUORVANE_TESTS_SUPPORT_X_DISPLAY_H_

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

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
    // The server takes the first free display number itself (its lock
    // files make that safe against other test programs starting theirs)
    // and writes it out once it takes connections.
    Subprocess::Options options;
    options.die_with_parent = true;
    server = new Subprocess();
    if (!server->Start({xvfb, "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                        "-noreset"},
                       options)) {
      made.error = "Xvfb did not start";
      return made;
    }
    WaitUntil(
        [&] {
          server->Pump(50);
          return server->out().find('\n') != std::string::npos || !server->output_open();
        },
        kWaitBound);
    const std::string number = server->out().substr(0, server->out().find('\n'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      made.error = "Xvfb gave no display number: " + server->err();
      return made;
    }
    const std::string name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    // The packaged configuration: a title bar with the window's icon, its
    // caption and three buttons, as most desktops draw one. Ready once it
    // has taken the screen: it then runs its start-up command, which leaves
    // a mark.
    const std::string mark = "/tmp/quorvane-openbox-" + std::to_string(getpid()) + "-" + number;
    unlink(mark.c_str());
    Subprocess::Options quiet;
    quiet.capture_output = false;
    quiet.output_file = "/dev/null";
    quiet.die_with_parent = true;
    manager = new Subprocess();
    if (!manager->Start({openbox, "--config-file", "/etc/xdg/openbox/rc.xml", "--sm-disable",
                         "--startup", "/usr/bin/touch " + mark},
                        quiet) ||
        !WaitUntil([&] { return access(mark.c_str(), F_OK) == 0 || manager->TryReap(); },
                   kWaitBound) ||
        !manager->running()) {
      made.error = "openbox did not start on " + name;
      return made;
    }
    unlink(mark.c_str());
    // Ended by a signal they can answer when the program ends, so that the
    // server takes its lock file and socket away (killed with the program
    // otherwise).
    std::atexit([] {
      if (manager) manager->Signal(SIGTERM);
      if (server) server->Signal(SIGTERM);
    });
    made.display = name;
    return made;
  }();
  return display;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_X_DISPLAY_H_
