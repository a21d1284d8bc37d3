// Records everything an account reports, for account tests: each signal as
// one text line (in emission order, with the thread it came on), each hub
// event the account posts, and a hub whose answers the test sets. Waits are
// bounded and wake on every new line. Header-only: it needs the application
// library, which the shared support library does not link.
#ifndef QUORVANE_TESTS_SUPPORT_ACCOUNT_LOG_H_
#define QUORVANE_TESTS_SUPPORT_ACCOUNT_LOG_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/hub_event.h"
#include "app/jabber.h"
#include "app/jabber_hub.h"
#include "app/text_conversion.h"
#include "net/base/sigslot.h"

namespace testing_support {

// Lines that a test waits for and searches, filled from any thread.
class LineLog {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
  }

  // Index of the first line at or after |from| matching |pattern|, or -1.
  int Find(const std::string& pattern, size_t from = 0) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return FindLocked(std::regex(pattern), from);
  }
  int Count(const std::string& pattern) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::regex re(pattern);
    int count = 0;
    for (const std::string& line : lines_) count += std::regex_search(line, re) ? 1 : 0;
    return count;
  }
  // Blocks until a line at or after |from| matches; gives its index or -1
  // after |timeout_ms|, a generous upper bound.
  int WaitFor(const std::string& pattern, size_t from = 0, int timeout_ms = 30000) const {
    const std::regex re(pattern);
    std::unique_lock<std::mutex> lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return (found = FindLocked(re, from)) >= 0; });
    return found;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::string Transcript() const {
    std::string all;
    for (const std::string& line : lines()) all += "  " + line + "\n";
    return all;
  }

 private:
  int FindLocked(const std::regex& re, size_t from) const {
    for (size_t i = from; i < lines_.size(); ++i) {
      if (std::regex_search(lines_[i], re)) return static_cast<int>(i);
    }
    return -1;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::set<std::thread::id> threads_;
};

// The hub as an account sees it: settings the test chooses and the events
// the account posts, kept in order.
class RecordingHub : public JabberHub, public HubEventSink {
 public:
  bool IsCallDisabled() override { return call_disabled; }
  bool IsFileTransferDisabled() override { return file_transfer_disabled; }
  void GetDefaultStatus(QString* text, int32_t* show) override {
    *text = default_status_text;
    *show = default_show;
  }
  QString GetNickname() override { return nickname; }
  JingleServerNames GetJingleServerNames() override { return jingle_names; }
  std::string GetReceivedFilesFolder() override { return received_files_folder; }

  void PostHubEvent(HubEvent event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<HubEvent> TakeEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }

  // Set before the account logs in.
  bool call_disabled = false;
  bool file_transfer_disabled = false;
  QString default_status_text;
  int32_t default_show = 5;
  QString nickname;
  JingleServerNames jingle_names;
  std::string received_files_folder;

 private:
  std::mutex mutex_;
  std::vector<HubEvent> events_;
};

// Every signal of |account| as a line, e.g. "state logged in...",
// "logged out 4 0", "message bob@localhost/peer 0 0 hello". Connect before
// the account logs in; stop the account before this goes.
class AccountLog : public sigslot::has_slots, public LineLog {
 public:
  explicit AccountLog(CJabber* account) {
    account->SignalLoggedIn.connect(this, &AccountLog::OnLoggedIn);
    account->SignalStateChange.connect(this, &AccountLog::OnStateChange);
    account->SignalRosterFailure.connect(this, &AccountLog::OnRosterFailure);
    account->SignalRosterAddFailed.connect(this, &AccountLog::OnRosterAddFailed);
    account->SignalRosterItem.connect(this, &AccountLog::OnRosterItem);
    account->SignalRosterReceived.connect(this, &AccountLog::OnRosterReceived);
    account->SignalLoggedOut.connect(this, &AccountLog::OnLoggedOut);
    account->SignalPresence.connect(this, &AccountLog::OnPresence);
    account->SignalRoomPresence.connect(this, &AccountLog::OnRoomPresence);
    account->SignalRoomError.connect(this, &AccountLog::OnRoomError);
    account->SignalRoomStatus.connect(this, &AccountLog::OnRoomStatus);
    account->SignalMessage.connect(this, &AccountLog::OnMessage);
    account->SignalNormalMessage.connect(this, &AccountLog::OnNormalMessage);
    account->SignalGatewayRegistrationInfo.connect(this, &AccountLog::OnGatewayInfo);
    account->SignalGatewayError.connect(this, &AccountLog::OnGatewayError);
    account->SignalGatewayUnregistered.connect(this, &AccountLog::OnGatewayUnregistered);
    account->SignalSubscriptionRequest.connect(this, &AccountLog::OnSubscriptionRequest);
    account->SignalGatewayPromptError.connect(this, &AccountLog::OnPromptError);
    account->SignalRoomListItem.connect(this, &AccountLog::OnRoomListItem);
  }

 private:
  void OnLoggedIn(const CJabber*) { Add("logged in"); }
  void OnStateChange(const CJabber* account) {
    Add("state " + CStringToUtf8(account->GetStateText()));
  }
  void OnRosterFailure(const CJabber*) { Add("roster failure"); }
  void OnRosterAddFailed(const CJabber*) { Add("roster add failed"); }
  void OnRosterItem(const CJabber*, const buzz::Jid& jid, const std::string& subscription,
                    const std::string& name, const std::string& group) {
    Add("roster item " + jid.ToString() + " " + subscription + " '" + name + "' '" + group + "'");
  }
  void OnRosterReceived(const CJabber*) { Add("roster received"); }
  void OnLoggedOut(const CJabber*, const int& error, const int& subcode) {
    Add("logged out " + std::to_string(error) + " " + std::to_string(subcode));
  }
  void OnPresence(const CJabber*, const buzz::Status& status) {
    Add("presence " + status.jid.ToString() + (status.available ? " available" : " unavailable"));
  }
  void OnRoomPresence(const CJabber*, const buzz::Status& status) {
    Add("room presence " + status.jid.ToString() +
        (status.available ? " available" : " unavailable"));
  }
  void OnRoomError(const CJabber*, const buzz::Jid& room, const std::string& text,
                   const std::string& code) {
    Add("room error " + room.ToString() + " " + code + " " + text);
  }
  void OnRoomStatus(const CJabber*, const buzz::Status& status, std::string& code) {
    Add("room status " + status.jid.ToString() + " " + code);
  }
  void OnMessage(const CJabber*, const buzz::Jid& from, const std::string& text,
                 MessageReceivedType kind, bool delayed, int64_t) {
    Add("message " + from.ToString() + " " + std::to_string(kind) + " " + std::to_string(delayed) +
        " " + text);
  }
  void OnNormalMessage(const CJabber*, const buzz::Jid& from, const std::string& body,
                       const std::string& subject) {
    Add("normal message " + from.ToString() + " " + subject + ": " + body);
  }
  void OnGatewayInfo(const CJabber*, const buzz::Jid& gateway, const std::string& user,
                     const std::string& password) {
    Add("gateway info " + gateway.ToString() + " '" + user + "' '" + password + "'");
  }
  void OnGatewayError(const CJabber*, const buzz::Jid& gateway) {
    Add("gateway error " + gateway.ToString());
  }
  void OnGatewayUnregistered(const CJabber*, const buzz::Jid& gateway) {
    Add("gateway unregistered " + gateway.ToString());
  }
  void OnSubscriptionRequest(const CJabber*, const buzz::Jid& jid) {
    Add("subscription request " + jid.ToString());
  }
  void OnPromptError(const CJabber*, const std::string& gateway) { Add("prompt error " + gateway); }
  void OnRoomListItem(CJabber*, buzz::Jid& room, std::string& name) {
    Add("room item " + room.ToString() + " '" + name + "'");
  }
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_ACCOUNT_LOG_H_
