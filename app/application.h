// The program's entry: the single-instance rule, then the hub's whole run.
// The program's main creates the Qt application object and the window
// factory and calls CbrisquelApp::WinMain; nothing of the program runs
// before the single-instance check but Qt's own start.
#ifndef QUORVANE_APP_APPLICATION_H_
#define QUORVANE_APP_APPLICATION_H_

#include <functional>
#include <memory>

#include "app/main_app.h"

class HubWindowFactory;

class CbrisquelApp {
 public:
  // |windows| is never null and outlives the object.
  explicit CbrisquelApp(HubWindowFactory* windows);
  ~CbrisquelApp();
  CbrisquelApp(const CbrisquelApp&) = delete;
  CbrisquelApp& operator=(const CbrisquelApp&) = delete;

  // The main function: with another instance of the same executable
  // running, hands it the command line (argv[1..] joined by blanks) and
  // returns -1; otherwise runs the program and returns its exit code.
  // |configure| may adjust the hub's options (tests and tools).
  static int WinMain(int argc, char** argv, HubWindowFactory* windows,
                     const std::function<void(CMainApp::Options*)>& configure = nullptr);

  // Creates the hub, runs it and deletes it. Always false: the program ends.
  bool InitInstance(const std::function<void(CMainApp::Options*)>& configure = nullptr);

  // Null outside InitInstance.
  CMainApp* hub() const { return hub_.get(); }

 private:
  HubWindowFactory* windows_;
  std::unique_ptr<CMainApp> hub_;
};

#endif  // QUORVANE_APP_APPLICATION_H_
