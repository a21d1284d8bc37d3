// Stand-ins for the hub and the account as buddies see them, for tests of
// the buddy model: preferences the test sets, the real registry settings
// (under the test's QUORVANE_HOME), timers, bot messages and offers recorded.
#ifndef QUORVANE_TESTS_SUPPORT_FAKE_BUDDY_HUB_H_
#define QUORVANE_TESTS_SUPPORT_FAKE_BUDDY_HUB_H_

#include <ctime>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/buddy_account.h"
#include "app/buddy_collection_hub.h"
#include "app/buddy_hub.h"
#include "app/registry_settings.h"

namespace testing_support {

class FakeBuddyHub : public BuddyHub {
 public:
  CRegistrySettings* GetRegistrySettings() override { return &settings; }
  bool GetShowTimeStamp() const override { return show_time_stamp; }
  bool GetShowSender() const override { return show_sender; }
  bool GetMultipleTabs() const override { return multiple_tabs; }
  time_t GetTimeNow() const override { return now != 0 ? now : time(nullptr); }
  QString GetGlobalFileSharePath() const override { return global_share; }

  // Colours handed out in order of first appearance, as the hub does.
  int32_t GetParticipantColorIndex(const std::string& nickname) override {
    auto it = colors.find(nickname);
    if (it != colors.end()) return it->second;
    int32_t color = static_cast<int32_t>(colors.size() % 20) + 1;
    colors[nickname] = color;
    return color;
  }

  void SetTimer(uint32_t timer_id, uint32_t period_ms) override {
    running_timers[timer_id] = period_ms;
    ++timer_starts;
  }
  void KillTimer(uint32_t timer_id) override {
    running_timers.erase(timer_id);
    ++timer_kills;
  }

  CRegistrySettings settings;
  bool show_time_stamp = false;
  bool show_sender = false;
  bool multiple_tabs = false;
  // The local time the hub tells; 0: the system clock.
  time_t now = 0;
  QString global_share;
  std::map<std::string, int32_t> colors;
  std::map<uint32_t, uint32_t> running_timers;
  int timer_starts = 0;
  int timer_kills = 0;
};

class FakeBuddyAccount : public BuddyAccount {
 public:
  explicit FakeBuddyAccount(std::string user) : user_(std::move(user)) {}

  std::string GetUserName() const override { return user_; }
  void SendBotMessage(const buzz::Jid& to, const std::string& text) override {
    bot_messages.emplace_back(to, text);
  }
  void CancelFileShare(int32_t session_id) override { cancelled.push_back(session_id); }

  void SendBotOffer(const buzz::Jid& peer, const std::string& base_folder,
                    const std::list<std::string>& files,
                    const std::list<std::string>& folders) override {
    offers.push_back(Offer{peer, base_folder, files, folders});
  }

  struct Offer {
    buzz::Jid peer;
    std::string base_folder;
    std::list<std::string> files;
    std::list<std::string> folders;
  };
  std::vector<std::pair<buzz::Jid, std::string>> bot_messages;
  std::vector<Offer> offers;
  std::vector<int32_t> cancelled;

 private:
  std::string user_;
};

// A buddy collection's hub that does nothing but hold the settings.
class QuietCollectionHub : public BuddyCollectionHub {
 public:
  CRegistrySettings* GetRegistrySettings() override { return &settings; }
  void CloseChatTabs() override {}
  void RemoveNotification(CBuddy*) override {}
  void CreateOrJoinRoom(const QString&, const QString&, bool) override {}
  std::string GetAccountNickname(BuddyAccount*) override { return "nick"; }
  void LeaveChatRoom(BuddyAccount*, const buzz::Jid&) override {}
  CRegistrySettings settings;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_FAKE_BUDDY_HUB_H_
