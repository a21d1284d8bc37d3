// A headless Quorvane for tests that need two processes: the program's real
// entry (single instance, hub, run) with stand-in windows. The main window
// does not log in by itself; it prints "READY" once it runs, then "LOGGED IN"
// when the first account has signed in, and the program ends.
#include <QCoreApplication>

#include <cstdio>

#include "app/application.h"
#include "app/jabber.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/qt_wait.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing_support::FakeWindowFactory windows;
  windows.start_login = false;
  windows.scenario = [](CMainApp* hub) {
    std::printf("READY\n");
    std::fflush(stdout);
    const bool logged_in = testing_support::WaitUntilProcessing(
        [hub] {
          CJabber* first = hub->GetFirstAccount();
          return first && first->GetState() == 3;
        },
        120000);
    std::printf(logged_in ? "LOGGED IN\n" : "NOT LOGGED IN\n");
    std::fflush(stdout);
  };
  return CbrisquelApp::WinMain(argc, argv, &windows);
}
