// Subscription requests: one dialog at a time, later requests join the open
// one, and a request after it closed opens a new one.
#include "app/subscription_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "net/xmpp/jid.h"
#include "tests/support/fake_hub_windows.h"

namespace {

// Runs SubscriptionRequests against a scripted window factory, so no real dialog opens. Windows
// counts the dialogs it creates and records each one's first address; the Dialog it hands out
// appends later addresses to the same vector, so the vector keeps arrival order by either route.
// The callback run inside RunModal plays the part of requests that arrive while the dialog is
// open.
class Dialog : public HubSubscriptionDialog {
 public:
  Dialog(std::vector<std::string>* shown, std::function<void()> during)
      : shown_(shown), during_(std::move(during)) {}
  int32_t RunModal() override {
    if (during_) during_();
    return 0;
  }
  void AddRequest(const buzz::Jid& jid) override { shown_->push_back(jid.ToString()); }

 private:
  std::vector<std::string>* shown_;
  std::function<void()> during_;
};

class Windows : public testing_support::FakeWindowFactory {
 public:
  std::unique_ptr<HubSubscriptionDialog> CreateSubscriptionDialog(const HubServices*,
                                                                  const buzz::Jid& first) override {
    ++opened;
    shown.push_back(first.ToString());
    // The dialog gets a pointer into this factory, which must outlive it, but its own copy of the
    // callback, so a test has to set the callback before calling Show.
    return std::make_unique<Dialog>(&shown, during);
  }
  int opened = 0;
  std::vector<std::string> shown;
  std::function<void()> during;
};

TEST(SubscriptionRequestsTest, RequestsWhileTheDialogRunsJoinItAndALaterOneOpensAnother) {
  Windows windows;
  HubServices hub;
  hub.windows = &windows;
  SubscriptionRequests requests(&hub);
  windows.during = [&] {
    requests.Show(buzz::Jid("bob@localhost"));
    requests.Show(buzz::Jid("carol@localhost"));
  };
  requests.Show(buzz::Jid("ann@localhost"));
  EXPECT_EQ(windows.opened, 1);
  EXPECT_EQ(windows.shown,
            (std::vector<std::string>{"ann@localhost", "bob@localhost", "carol@localhost"}));

  // With the callback still set, the next dialog would add bob and carol again, and the last
  // address would be carol, not dave.
  windows.during = nullptr;
  requests.Show(buzz::Jid("dave@localhost"));
  EXPECT_EQ(windows.opened, 2);
  EXPECT_EQ(windows.shown.back(), "dave@localhost");
}

}  // namespace
