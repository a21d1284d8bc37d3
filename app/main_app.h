// The program's hub on the UI thread and its composition root: it owns the
// accounts with their settings, the buddy collection, the notification list,
// the preferences, the main window and the collaborators that keep the
// connection (HubReconnector), the gateway logins (GatewayLogins), the alerts
// (HubAlerts), the status item (StatusItem), the automatic start
// (AutoStartScheduler), the gateway accounts (GatewayAccounts), the rooms
// (HubRooms), file-share offers (HubFileOffers), calls (HubCalls) and
// subscription requests (SubscriptionRequests). Its hidden message window is where every account's
// XMPP thread and the connection manager report: one event table decodes
// their events, one timer table hands each timer to its owner.
#ifndef QUORVANE_APP_MAIN_APP_H_
#define QUORVANE_APP_MAIN_APP_H_

#include <QString>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/account_directory.h"
#include "app/account_images.h"
#include "app/auto_start_scheduler.h"
#include "app/buddy_collection_hub.h"
#include "app/buddy_hub.h"
#include "app/disconnect_messages.h"
#include "app/gateway_accounts.h"
#include "app/gateway_logins.h"
#include "app/hub_alerts.h"
#include "app/hub_calls.h"
#include "app/hub_commands.h"
#include "app/hub_event.h"
#include "app/hub_event_table.h"
#include "app/hub_file_offers.h"
#include "app/hub_notifications.h"
#include "app/hub_preferences.h"
#include "app/hub_reconnector.h"
#include "app/hub_records.h"
#include "app/hub_rooms.h"
#include "app/hub_services.h"
#include "app/hub_states.h"
#include "app/hub_timer.h"
#include "app/jabber_hub.h"
#include "app/notification_informer.h"
#include "app/preference_changes.h"
#include "app/registry_settings.h"
#include "app/server_address.h"
#include "app/share_listing.h"
#include "app/status_item.h"
#include "app/subscription_requests.h"
#include "app/typed_lines.h"
#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/message_stanzas.h"
#include "net/xmpp/status.h"
#include "net/xmpp/xmpp_client_settings.h"
#include "platform/connection_manager.h"
#include "platform/file_find_data.h"

class CBuddy;
class CBuddyCollection;
class CJabber;
class CRegistrySettings;
class HubBuddyListView;
class HubMainWindow;
class HubQuestionDialog;
class HubRoomListView;
class HubWindow;
class HubWindowFactory;
class NotificationInfoStruct;

namespace platform {
class WaveBackend;
}

class CMainApp : public sigslot::has_slots,
                 public NotificationInformer,
                 public JabberHub,
                 public BuddyHub,
                 public BuddyCollectionHub,
                 public HubTimerHost,
                 public AccountDirectory,
                 public HubCommands,
                 public PreferenceChanges,
                 private HubReconnector::Host,
                 private GatewayLogins::Host,
                 private AutoStartScheduler::Host,
                 private GatewayAccounts::Host,
                 private HubRooms::Host,
                 private HubFileOffers::Host {
 public:
  using SettingsList = AccountDirectory::SettingsList;
  using AccountList = AccountDirectory::AccountList;

  // Timers of the hub's window; each belongs to a collaborator.
  static constexpr uint32_t kTimerFirstLogin = HubReconnector::kTimerFirstLogin;
  static constexpr uint32_t kTimerAutoLogout = AutoStartScheduler::kTimerAutoLogout;
  static constexpr uint32_t kTimerGatewayRegister = GatewayLogins::kTimerRegister;  // + network
  static constexpr uint32_t kTimerGatewayLogin = GatewayLogins::kTimerLogin;        // + network
  static constexpr uint32_t kTimerReconnect = HubReconnector::kTimerReconnect;
  static constexpr uint32_t kTimerStableSession = HubReconnector::kTimerStableSession;

  // How the hub is built; tests replace the pieces.
  struct Options {
    // Never null; outlives the hub.
    HubWindowFactory* windows = nullptr;
    // Null: the desktop one (the data connection is up at once).
    std::unique_ptr<platform::ConnectionManager> connection_manager;
    // Every timer period is multiplied by this (tests shorten the waits).
    double time_scale = 1.0;
    // Set on each account before its first login (tests shorten them).
    int32_t account_watchdog_ms = 0;  // 0: the account's default
    int32_t account_poll_ms = 0;      // 0: the account's default
    // Told of every timer the hub starts, with the period before the scale.
    std::function<void(uint32_t timer_id, uint32_t period_ms)> timer_observer;
    // Where sounds play; null: the playout back end the environment chooses.
    std::function<std::unique_ptr<platform::WaveBackend>()> sound_backend;
    // The program's path, beside which its sound files lie and which the
    // automatic start runs; empty: the running executable.
    std::string executable_path;
    // The status item library; empty: the one beside the executable.
    std::string today_library_path;
    // The local time now; null: the system clock.
    std::function<time_t()> clock;
    // Other Quorvane instances (settings of their own) running at the start:
    // the main window steps aside from theirs.
    int other_instances = 0;
  };

  // Construction reads the preferences and the legacy accounts; it needs a
  // Qt application object on the calling thread, which becomes the UI thread.
  explicit CMainApp(Options options);
  // Stops every account (joining its threads) before anything they reach
  // is freed.
  ~CMainApp() override;
  CMainApp(const CMainApp&) = delete;
  CMainApp& operator=(const CMainApp&) = delete;

  // The whole interactive run: loads the accounts (asking for one when there
  // is none), then runs the main window modally. Returns when the user exits.
  void Run();

  // Accounts.
  // Creates and wires the account for |settings|, which the caller has put
  // into the settings list already. The account is not logged in.
  void AddAccount(buzz::XmppClientSettings* settings);
  // Removes and deletes |account| with its settings and its buddies.
  void DeleteAccount(CJabber* account);

  // What the windows and the collaborators reach of the hub.
  const HubServices* services() const { return &services_; }

  // A second start of the program handed its command line over. Only
  // "AppRunAtTime", while the main window exists, logs in; anything else is
  // ignored.
  void OnCommandLineHandOver(const QString& command_line);

  // NotificationInformer: the connection state line.
  QString GetNotificationText() override { return reconnector_.GetNotificationText(); }

  // Activation of an account's entry: asks whether to connect, stop
  // connecting or log out.
  void OnAccountNotificationActivated(NotificationInfoStruct* entry);

  // Shared-folder listing. The folders buddies may browse are read on the
  // accounts' threads from a copy that the UI thread keeps up to date; call
  // after a buddy's own shared folder or the global one changed.
  void RefreshSharedFolders();
  // Files one roster buddy's shared folder into the snapshot: a roster
  // arriving item by item is not walked whole per item.
  void NoteSharedFolderOf(CBuddy* buddy);

  // Tells the status item the first account's state, when it is bound.
  void UpdateTodayStatus() { status_item_.Tell(StatusItem::StatusFor(AccountStateImage(*this))); }

  // AccountDirectory.
  const AccountList& GetAccounts() const override { return accounts_; }
  CJabber* GetFirstAccount() const override;
  CJabber* FindAccountById(int32_t account_id) const override;
  CJabber* GetAccountOf(const CBuddy* buddy) const override;
  SettingsList& GetSettingsList() override { return settings_; }
  void AppendAccount(std::unique_ptr<buzz::XmppClientSettings> settings) override;
  void SaveAccounts() override;

  // HubCommands.
  void StopReconnecting() override;
  bool AskAboutRoomsBeforeLogout() override;
  void CloseSession(CBuddy* buddy) override;
  int64_t SendTextToBuddy(CBuddy* buddy, const QString& text) override;
  void SetCurrentChatBuddy(CBuddy* buddy) override { current_chat_buddy_ = buddy; }
  bool IsFileShareOn() const override { return file_share_on_.load(); }
  void SetFileShareOn(bool on) override { file_share_on_.store(on); }

  // PreferenceChanges.
  void SetNickname(const QString& nickname) override;
  void SetCallDisabled(bool disabled) override;
  void SetCompactBuddyList(bool compact) override;
  void SetMultipleTabs(bool multiple) override;
  void SetGlobalFileSharePath(bool file_transfer_disabled, const QString& folder) override;
  void SetChatFontSize(int32_t index) override;
  void SetAlertPreferences(const AlertRecord& alerts) override;
  bool ApplyAutoStart(const AutoStartRecord& record) override;

  // BuddyCollectionHub's room and tab actions.
  void CreateOrJoinRoom(const QString& room, const QString& nickname, bool rejoin) override {
    rooms_.CreateOrJoin(room, nickname, rejoin);
  }
  void CloseChatTabs() override;

  // The hub's own look-ups.
  CJabber* FindAccount(const BuddyAccount* account) const;
  // How many sign-ins this window has handled (rooms rejoined and the
  // rest). An account's own state says signed in a moment before its
  // notice reaches this thread.
  int SignInsHandled() const { return sign_ins_handled_; }
  // The account whose notification entry |informer| raised, if any.
  CJabber* FindAccountByInformer(const NotificationInformer* informer) const;
  CBuddyCollection* GetBuddyCollection() const { return buddies_.get(); }
  HubMainWindow* GetMainWindow() const { return main_window_.get(); }
  // The hidden window every thread reports to.
  HubEventSink* GetEventSink() const override;
  CBuddy* GetCurrentChatBuddy() const override { return current_chat_buddy_; }
  // The latest version the service announced.
  void SetLatestVersion(const QString& version) { services_.latest_version = version; }

  // JabberHub (any thread).
  bool IsCallDisabled() override { return preferences_->call_disabled(); }
  bool IsFileTransferDisabled() override { return preferences_->file_transfer_disabled(); }
  void GetDefaultStatus(QString* text, int32_t* show) override {
    preferences_->GetDefaultStatus(text, show);
  }
  QString GetNickname() override;
  JingleServerNames GetJingleServerNames() override;
  std::string GetReceivedFilesFolder() override { return preferences_->received_files_folder(); }
  void ListShare(int32_t account_id, const buzz::Jid& requester, const std::string& path,
                 std::list<platform::FileFindData>* entries) override {
    share_listing_.List(account_id, requester, path, file_share_on_.load(), entries);
  }

  // BuddyHub and BuddyCollectionHub.
  CRegistrySettings* GetRegistrySettings() override { return registry_.get(); }
  bool GetShowTimeStamp() const override { return preferences_->show_time_stamp(); }
  time_t GetTimeNow() const override { return Now(); }
  bool GetShowSender() const override { return preferences_->show_sender(); }
  bool GetMultipleTabs() const override { return preferences_->multiple_tabs(); }
  QString GetGlobalFileSharePath() const override {
    return preferences_->global_file_share_path();
  }
  int32_t GetParticipantColorIndex(const std::string& nickname) override {
    return rooms_.ColourFor(nickname);
  }
  // UI thread.
  void SetTimer(uint32_t timer_id, uint32_t period_ms) override;
  void KillTimer(uint32_t timer_id) override;
  void OnSharedFolderChanged() override { RefreshSharedFolders(); }
  void RemoveNotification(CBuddy* buddy) override;
  std::string GetAccountNickname(BuddyAccount* account) override;
  void LeaveChatRoom(BuddyAccount* account, const buzz::Jid& room_with_nick) override;

  // The hidden window's procedure: one posted event or a timer, UI thread.
  void WindowProc(HubEvent event);
  void OnTimer(uint32_t timer_id);

 private:
  // The event table and its handlers, UI thread. Handlers of records that
  // name an account get the account, and only while it exists.
  static std::span<const HubEventRow<CMainApp>> EventRoutes();
  template <class Record>
  void IgnoreEvent(const Record&) {}
  void HandleLoggedIn(CJabber& account, const AccountEvent& logged_in);
  void HandleLoggedOut(CJabber& account, const LoggedOutEvent& logged_out);
  void HandleStateChange(const AccountEvent& changed);
  void HandleRosterItem(CJabber& account, const RosterItemEvent& item);
  void HandleRosterItems(CJabber& account, const RosterItemsEvent& batch);
  // The buddy or room of |item|, made or found in the collection (a room's
  // chat opens); null when it went meanwhile. Its row is the caller's.
  CBuddy* TakeRosterItem(CJabber& account, const RosterItemEvent& item);
  // Another client of |account| took the JID off the roster.
  void HandleRosterItemRemoved(CJabber& account, const JidEvent& removed);
  void HandleRosterAddFailed(const AccountEvent& failed);
  void HandlePresence(CJabber& account, const StatusEvent& presence);
  void HandlePresences(CJabber& account, const PresencesEvent& presences);
  // Places the listed buddies' rows in one pass.
  void ListBuddyRows(const std::vector<int32_t>& ids);
  CBuddy* UpdateBuddyPresence(CJabber& account, const buzz::Status& status) override;
  // UpdateBuddyPresence but for the buddy's list row, which is the caller's.
  CBuddy* FilePresence(CJabber& account, const buzz::Status& status);
  void HandleChatMessage(CJabber& account, const ChatMessageEvent& message);
  // The system line for a message |name| bounced: what failed and the
  // server's reason, from the "error:" text the account reports.
  static QString DeliveryFailureText(const QString& name, const QString& error, bool bot_reply);
  // Whether a chat line is a command for the file-share bot rather than a
  // line of the conversation.
  bool GoesToFileShareBot(const CJabber& account, const CBuddy& buddy,
                          const ChatMessageEvent& message);
  void HandleNormalMessage(const NormalMessageEvent& normal);
  void OnConnMgrStatusMessage() { reconnector_.OnStatusMessage(); }
  void UpdateBuddyListTab();
  HubBuddyListView* BuddyListView() const;
  void HandleAccountNotice(CJabber* account);
  time_t Now() const { return clock_ ? clock_() : time(nullptr); }
  // Whether the user has |buddy|'s conversation in view in the window he
  // works in.
  bool IsInView(const CBuddy* buddy) const;
  CJabber* SignedInFirstAccount() const;

  // The collaborators' view of the hub.
  void LoginIdleAccounts(bool register_on_login) override;
  void ShowConnectionNotice(int32_t type) override { notifications_.Add(this, type); }
  bool IsAnyAccountSignedIn() override;
  void PingFirstAccount() override;
  bool IsFirstAccountSignedIn() override { return SignedInFirstAccount() != nullptr; }
  void QueryGatewayRegistration(const buzz::Jid& gateway) override;
  void RegisterWithGateway(const buzz::Jid& gateway, const LegacyAccountInfoStrt& legacy) override;
  void SendPresence() override;
  std::optional<GatewayLogins::Contact> FindGatewayContact(int32_t network) override;
  const LegacyAccountInfoStrt* FindLegacyAccount(int32_t network) override {
    return gateway_accounts_.Get(network);
  }
  void LogoutFirstAccountAsUser() override;
  // A damaged settings file found at the start: where it was kept and why.
  void TellSettingsDamage();
  // Stored passwords the key could not open: told, with what became of the
  // key, and the account dialog opens for each such account.
  void TellUnreadablePasswords();
  // Every save's outcome: a failure is told once per cause, until a save
  // succeeds again.
  void OnSettingsSaved(const CRegistrySettings::SaveResult& result);

  // The timer table: which collaborator's timer an id of the window is.
  struct TimerRow {
    uint32_t first;
    uint32_t count;
    void (*fire)(CMainApp& hub, uint32_t timer_id, uint32_t index);
  };
  static std::span<const TimerRow> TimerRoutes();

  HubWindowFactory* windows_;
  const double time_scale_;
  const int32_t account_watchdog_ms_;
  const int32_t account_poll_ms_;

  HubServices services_;
  std::unique_ptr<CRegistrySettings> registry_;
  std::unique_ptr<HubPreferences> preferences_;
  std::unique_ptr<CBuddyCollection> buddies_;
  AccountList accounts_;
  HubNotifications notifications_;
  SettingsList settings_;
  std::unique_ptr<HubMainWindow> main_window_;

  // Written by every account's XMPP thread.
  std::atomic<bool> file_share_on_{false};
  std::function<time_t()> clock_;

  CBuddy* current_chat_buddy_ = nullptr;

  // What the accounts' listing requests read on their threads.
  ShareListing share_listing_;

  HubReconnector reconnector_;

  int sign_ins_handled_ = 0;
  // The answer to the rooms question asked before the coming logout.
  enum class RoomsAtLogout { kNotAsked, kKeep, kDrop };
  RoomsAtLogout rooms_at_logout_ = RoomsAtLogout::kNotAsked;
  // Accounts asked to log in while their close was still on its way here:
  // they log in once stopped (account id -> register-on-login).
  std::map<int32_t, bool> login_after_stop_;
  // The cause of the save failure last told; empty while saves succeed.
  QString told_save_failure_;
  // Accounts whose stored password could not be read and that have no new
  // one yet: they do not sign in.
  std::set<const buzz::XmppClientSettings*> password_needed_;
  GatewayLogins gateway_logins_;
  HubAlerts alerts_;
  StatusItem status_item_;
  AutoStartScheduler auto_start_;
  GatewayAccounts gateway_accounts_;
  HubRooms rooms_;
  TypedLines typed_lines_;
  HubFileOffers file_offers_;
  SubscriptionRequests subscriptions_;
  DisconnectMessages disconnect_messages_;
  HubCalls calls_;

  // Last: destroyed first, so that no event reaches a half-destroyed hub.
  std::unique_ptr<HubWindow> window_;
};

#endif  // QUORVANE_APP_MAIN_APP_H_
