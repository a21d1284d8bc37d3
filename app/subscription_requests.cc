/*
 * Show owns the dialog for the length of its RunModal call and lends it out through |dialog_|,
 * which a request arriving during that call finds set.
 */
#include "app/subscription_requests.h"

#include <memory>

#include "app/hub_services.h"
#include "app/hub_windows.h"

void SubscriptionRequests::HandleRequest(CJabber&, const JidEvent& request) { Show(request.jid); }

void SubscriptionRequests::Show(const buzz::Jid& jid) {
  if (dialog_) {
    dialog_->AddRequest(jid);
    return;
  }
  std::unique_ptr<HubSubscriptionDialog> dialog =
      services_->windows->CreateSubscriptionDialog(services_, jid);
  if (!dialog) return;
  dialog_ = dialog.get();
  dialog->RunModal();
  // Cleared before the dialog is destroyed on return; the next request creates a new one.
  dialog_ = nullptr;
}
