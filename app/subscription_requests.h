// Subscription requests: one dialog at a time; requests that arrive while it
// runs (its loop keeps handling the hub window's messages) join it.
#ifndef QUORVANE_APP_SUBSCRIPTION_REQUESTS_H_
#define QUORVANE_APP_SUBSCRIPTION_REQUESTS_H_

#include "app/hub_event.h"

class CJabber;
class HubSubscriptionDialog;
struct HubServices;

namespace buzz {
class Jid;
}

class SubscriptionRequests {
 public:
  // |services| outlives the requests.
  explicit SubscriptionRequests(const HubServices* services) : services_(services) {}

  void HandleRequest(CJabber& account, const JidEvent& request);
  // Hands |jid| to the open dialog, or runs one for it.
  void Show(const buzz::Jid& jid);

 private:
  const HubServices* services_;
  HubSubscriptionDialog* dialog_ = nullptr;
};

#endif  // QUORVANE_APP_SUBSCRIPTION_REQUESTS_H_
