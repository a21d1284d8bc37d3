// The automatic start and stop record as the preferences confirm it. Until
// the hub schedules the start and the logout itself, confirming keeps the
// record and stores it.
#include "app/main_app.h"
#include "app/registry_settings.h"

bool CMainApp::ApplyAutoStart(const AutoStartRecord& record) {
  auto_start_ = record;
  registry_->SetAutoStart(auto_start_);
  return true;
}
