// Records everything an account reports, for account tests: each hub event
// the account posts, kept whole, and most of them also as one text line (in
// posting order, with the thread it came on), and a hub whose answers the
// test sets. Waits are bounded and wake on every new line. Header-only: it needs the application
// library, which the shared support library does not link.
#ifndef QUORVANE_TESTS_SUPPORT_ACCOUNT_LOG_H_
#define QUORVANE_TESTS_SUPPORT_ACCOUNT_LOG_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
#include "tests/support/loopback_servers.h"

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
  using Watcher = std::function<void(const HubEvent&)>;

  bool IsCallDisabled() override { return call_disabled; }
  bool IsFileTransferDisabled() override { return file_transfer_disabled; }
  void GetDefaultStatus(QString* text, int32_t* show) override {
    *text = default_status_text;
    *show = default_show;
  }
  QString GetNickname() override { return nickname; }
  JingleServerNames GetJingleServerNames() override { return jingle_names; }
  std::string GetReceivedFilesFolder() override { return received_files_folder; }

  // Any thread: the watcher sees the event first, on the posting thread.
  void PostHubEvent(HubEvent event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watcher_) watcher_(event);
    events_.push_back(std::move(event));
  }
  std::vector<HubEvent> TakeEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }
  // One watcher at a time; set before the account logs in, cleared only
  // once it has stopped.
  void Watch(Watcher watcher) {
    std::lock_guard<std::mutex> lock(mutex_);
    watcher_ = std::move(watcher);
  }

  // Set before the account logs in.
  bool call_disabled = false;
  bool file_transfer_disabled = false;
  QString default_status_text;
  int32_t default_show = 5;
  QString nickname;
  // The maker's servers are not there in tests: loopback addresses that
  // nothing answers stand for them, so no name is looked up.
  JingleServerNames jingle_names = LoopbackJingleServers();
  std::string received_files_folder;

 private:
  std::mutex mutex_;
  Watcher watcher_;
  std::vector<HubEvent> events_;
};

// The events |account| posts to |hub| as lines, e.g. "state logged in...",
// "logged out 4 0", "message bob@localhost/peer 0 0 hello". Calls and file
// shares are left to the events themselves. Make it before the account logs
// in; stop the account before this goes.
class AccountLog : public LineLog {
 public:
  AccountLog(const CJabber* account, RecordingHub* hub) : account_(account), hub_(hub) {
    hub_->Watch([this](const HubEvent& event) { Note(event); });
  }
  ~AccountLog() { hub_->Watch(nullptr); }
  AccountLog(const AccountLog&) = delete;
  AccountLog& operator=(const AccountLog&) = delete;

 private:
  static std::string Presence(const buzz::Status& status) {
    return status.jid.ToString() + (status.available ? " available" : " unavailable");
  }

  void Note(const HubEvent& event) {
    switch (event.message) {
      case kMsgLoggedIn:
        Add("logged in");
        break;
      case kMsgStateChange:
        Add("state " + CStringToUtf8(account_->GetStateText()));
        break;
      case kMsgRosterAddFailed:
        Add("roster add failed");
        break;
      case kMsgRosterItem: {
        const auto* item = event.Get<RosterItemEvent>();
        Add("roster item " + item->jid.ToString() + " " + item->subscription + " '" + item->name +
            "' '" + item->group + "'");
        break;
      }
      case kMsgRosterItems:
        for (const RosterItemEvent& item : event.Get<RosterItemsEvent>()->items) {
          Add("roster item " + item.jid.ToString() + " " + item.subscription + " '" + item.name +
              "' '" + item.group + "'");
        }
        break;
      case kMsgRosterReceived:
        Add("roster received");
        break;
      case kMsgRosterItemRemoved:
        Add("roster removed " + event.Get<JidEvent>()->jid.ToString());
        break;
      case kMsgLoggedOut: {
        const auto* out = event.Get<LoggedOutEvent>();
        Add("logged out " + std::to_string(out->error) + " " + std::to_string(out->subcode));
        break;
      }
      case kMsgPresence:
        Add("presence " + Presence(event.Get<StatusEvent>()->status));
        break;
      case kMsgPresences:
        // One line per contact, as if each had come alone.
        for (const buzz::Status& status : event.Get<PresencesEvent>()->statuses) {
          Add("presence " + Presence(status));
        }
        break;
      case kMsgRoomPresence:
        Add("room presence " + Presence(event.Get<StatusEvent>()->status));
        break;
      case kMsgRoomError: {
        const auto* error = event.Get<RoomErrorEvent>();
        Add("room error " + error->room.ToString() + " " + error->code + " " + error->text);
        break;
      }
      case kMsgRoomStatus:
        Add("room nickname change " + event.Get<StatusEvent>()->status.jid.ToString());
        break;
      case kMsgChatMessage: {
        const auto* message = event.Get<ChatMessageEvent>();
        Add("message " + message->sender.ToString() + " " + std::to_string(message->type) + " " +
            std::to_string(message->delayed) + " " + CStringToUtf8(message->text));
        break;
      }
      case kMsgNormalMessage: {
        const auto* message = event.Get<NormalMessageEvent>();
        Add("normal message " + CStringToUtf8(message->subject) + ": " +
            CStringToUtf8(message->body));
        break;
      }
      case kMsgGatewayRegistrationInfo: {
        const auto* info = event.Get<GatewayRegistrationEvent>();
        Add("gateway info " + info->gateway.ToString() + " '" + info->user + "'");
        break;
      }
      case kMsgGatewayError:
        Add("gateway error " + event.Get<JidEvent>()->jid.ToString());
        break;
      case kMsgGatewayUnregistered:
        Add("gateway unregistered " + event.Get<JidEvent>()->jid.ToString());
        break;
      case kMsgSubscriptionRequest:
        Add("subscription request " + event.Get<JidEvent>()->jid.ToString());
        break;
      case kMsgGatewayPromptError:
        Add("prompt error " + CStringToUtf8(event.Get<GatewayPromptErrorEvent>()->gateway));
        break;
      case kMsgRoomListItem: {
        const auto* item = event.Get<RoomListItemEvent>();
        if (!item->end) {
          Add("room item " + item->room.ToString() + " '" + item->name + "'");
        } else {
          Add(item->failed ? "room list failed " + item->name : "room list ended");
        }
        break;
      }
      default:
        break;
    }
  }

  const CJabber* account_;
  RecordingHub* hub_;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_ACCOUNT_LOG_H_
