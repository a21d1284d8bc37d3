// The default conference service address preference.
#include "app/main_app.h"
#include "app/registry_settings.h"

void CMainApp::SetServiceAddress(const QString& address) {
  service_address_ = address;
  registry_->SetServiceAddress(address);
}
