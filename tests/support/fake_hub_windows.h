// Windows for hub tests where the windows are not the point: a main window
// whose modal run is the test's scenario, a buddy-list page that records the
// notification lines it is asked to show, and a factory whose account dialog
// answers as the test says. Header-only: it needs the application library.
#ifndef QUORVANE_TESTS_SUPPORT_FAKE_HUB_WINDOWS_H_
#define QUORVANE_TESTS_SUPPORT_FAKE_HUB_WINDOWS_H_

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/account_directory.h"
#include "app/account_images.h"
#include "app/hub_preferences.h"
#include "app/hub_reconnector.h"
#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/main_app.h"
#include "app/notification_info.h"
#include "app/text_conversion.h"

namespace testing_support {

// The hub behind the windows' view of it: the scenarios of these tests
// drive the whole hub.
inline CMainApp* HubOf(const HubServices* services) {
  return dynamic_cast<CMainApp*>(services->commands);
}

class FakeBuddyListView : public HubBuddyListView {
 public:
  void UpdateBuddyRow(CBuddy*, bool) override { ++row_updates; }
  void UpdateBuddyRows(const std::vector<CBuddy*>& buddies) override {
    row_updates += static_cast<int>(buddies.size());
  }
  void RemoveBuddyRow(CBuddy*) override {}
  void RemoveAccountBuddies(CJabber*) override {}
  void OpenChat(CBuddy*) override {}
  void UpdateTodayUnreadCount(NotificationInfoStruct*, bool) override {}
  // Records "+text" for a shown or refreshed line and "-text" for a removed one.
  void UpdateNotificationRow(NotificationInfoStruct* entry, bool remove) override {
    notification_lines.push_back((remove ? "-" : "+") +
                                 CStringToUtf8(entry->informer->GetNotificationText()));
  }
  void SetRowHeight() override {}
  void FitNameColumn() override {}
  void RefillBuddyList() override {}

  int row_updates = 0;
  std::vector<std::string> notification_lines;
};

class FakeTabStrip : public HubTabStrip {
 public:
  void CloseChatTabs() override { ++closes; }
  void RaiseSessionTab(CBuddy*) override {}
  int closes = 0;
};

class FakeMainWindow : public HubMainWindow {
 public:
  FakeMainWindow(const HubServices* hub, std::function<void(CMainApp*)> scenario, bool start_login)
      : hub_(hub), scenario_(std::move(scenario)), start_login_(start_login) {}

  // The window's initialisation starts the first login, as the real one does
  // (unless the test wants to log in by other means); then the scenario is
  // the modal run.
  int32_t RunModal() override {
    if (start_login_) hub_->reconnector->StartLoginTimer();
    if (scenario_) scenario_(HubOf(hub_));
    return 0;
  }
  void BringToFront() override { ++fronts; }
  int32_t GetClientWidth() override { return 240; }
  void UpdateBuddyListTab() override {
    const QString text = AccountStatusLine(*hub_->accounts, hub_->preferences->multiple_tabs());
    tab_texts.push_back(CStringToUtf8(text));
  }
  void UpdateChatTab(CBuddy*) override {}
  void OpenChatWithBuddy(CBuddy*, int32_t) override {}
  void OnEditAccount() override {}
  HubTabStrip* GetTabStrip() override { return &tabs; }
  HubBuddyListView* GetBuddyListView() override { return &buddy_list; }

  FakeTabStrip tabs;
  FakeBuddyListView buddy_list;
  int fronts = 0;
  std::vector<std::string> tab_texts;

 private:
  const HubServices* hub_;
  std::function<void(CMainApp*)> scenario_;
  bool start_login_;
};

// A question whose answer the test sets; |on_run| acts while it "runs"
// (the hub may end it from outside then).
class FakeQuestion : public HubQuestionDialog {
 public:
  FakeQuestion(int32_t answer, std::function<void(FakeQuestion*)> on_run)
      : answer_(answer), on_run_(std::move(on_run)) {}
  int32_t RunModal() override {
    if (on_run_) on_run_(this);
    return ended ? code : answer_;
  }
  void End(int32_t end_code) override {
    ended = true;
    code = end_code;
  }
  bool ended = false;
  int32_t code = 0;

 private:
  int32_t answer_;
  std::function<void(FakeQuestion*)> on_run_;
};

class FakeWindowFactory : public HubWindowFactory {
 public:
  std::unique_ptr<HubMainWindow> CreateMainWindow(const HubServices* hub) override {
    auto window = std::make_unique<FakeMainWindow>(hub, scenario, start_login);
    main_window = window.get();
    return window;
  }
  // Confirms with |new_account| when the test set one; an existing account
  // is handed to |edit_account|.
  bool RunConfigurationDialog(const HubServices* hub, buzz::XmppClientSettings* settings,
                              bool existing) override {
    ++dialogs;
    if (existing) return edit_account && edit_account(hub, settings);
    if (!new_account) return false;
    hub->accounts->AppendAccount(std::make_unique<buzz::XmppClientSettings>(*new_account));
    hub->accounts->SaveAccounts();
    return true;
  }
  void ShowMessage(const QString& text, const QString&) override {
    messages.push_back(CStringToUtf8(text));
  }
  bool AskYesNo(const QString& text, const QString&) override {
    messages.push_back(CStringToUtf8(text));
    return true;
  }
  void ShowNotice(const QString& text, const QString&) override {
    notices.push_back(CStringToUtf8(text));
    notice_up = true;
  }
  void WithdrawNotice() override { notice_up = false; }

  std::unique_ptr<HubQuestionDialog> CreateQuestionDialog(const HubServices*, const QString& text,
                                                          int32_t) override {
    questions.push_back(CStringToUtf8(text));
    return std::make_unique<FakeQuestion>(question_answer, on_question);
  }

  std::function<void(CMainApp*)> scenario;
  bool start_login = true;
  // The texts of the questions asked, and how they are answered.
  std::vector<std::string> questions;
  int32_t question_answer = 2;
  std::function<void(FakeQuestion*)> on_question;
  std::unique_ptr<buzz::XmppClientSettings> new_account;
  // The user at the dialog of an existing account: true for OK.
  std::function<bool(const HubServices*, buzz::XmppClientSettings*)> edit_account;
  // Valid during the run.
  FakeMainWindow* main_window = nullptr;
  int dialogs = 0;
  std::vector<std::string> messages;
  // Every notice shown, and whether the last one is still up.
  std::vector<std::string> notices;
  bool notice_up = false;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_FAKE_HUB_WINDOWS_H_
