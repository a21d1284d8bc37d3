// The program's entry and the application object.
#include "app/application.h"

#include <QCoreApplication>

#include <string>

#include "app/hub_windows.h"
#include "net/base/logging.h"
#include "platform/hub/single_instance.h"
#include "platform/shared_library.h"

// Runs the program from start to end: WinMain claims the single instance for this executable or
// hands its command line to the one already running, then InitInstance creates the hub, runs it
// and deletes it. The instance object is created before the application object and so outlives it.
CbrisquelApp::CbrisquelApp(HubWindowFactory* windows) : windows_(windows) {}

CbrisquelApp::~CbrisquelApp() = default;

int CbrisquelApp::WinMain(int argc, char** argv, HubWindowFactory* windows,
                          const std::function<void(CMainApp::Options*)>& configure) {
  // The Qt application object must already exist.
  if (!QCoreApplication::instance() || !windows) return -1;
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  platform::SingleInstance instance(platform::ExecutablePath());
  if (!instance.Acquire()) {
    // Another instance of this executable runs: it gets the command line,
    // and this start ends. Handed over is done; not reached is a failure.
    if (instance.HandOver(command_line)) return 0;
    talk_base::Trace(talk_base::TraceLevel::kError,
                     "another Quorvane with these settings runs but could not be reached");
    return 1;
  }
  CbrisquelApp app(windows);
  // A hand-over can arrive while there is no hub, before or after its run; its text is then
  // dropped.
  instance.Listen([&app](const QString& text) {
    if (CMainApp* hub = app.hub()) hub->OnCommandLineHandOver(text);
  });
  const int others = instance.others_running();
  app.InitInstance([&configure, others](CMainApp::Options* options) {
    // Set before |configure| is called, so the caller can override it.
    options->other_instances = others;
    if (configure) configure(options);
  });
  return 0;
}

bool CbrisquelApp::InitInstance(const std::function<void(CMainApp::Options*)>& configure) {
  CMainApp::Options options;
  options.windows = windows_;
  if (configure) configure(&options);
  hub_ = std::make_unique<CMainApp>(std::move(options));
  hub_->Run();
  // Deletes the hub before returning, so hub() is null again.
  hub_.reset();
  return false;
}
