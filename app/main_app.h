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

#include "app/account_images.h"
#include "app/auto_start_scheduler.h"
#include "app/buddy_collection_hub.h"
#include "app/buddy_hub.h"
#include "app/disconnect_messages.h"
#include "app/gateway_accounts.h"
#include "app/gateway_logins.h"
#include "app/hub_alerts.h"
#include "app/hub_calls.h"
#include "app/hub_event.h"
#include "app/hub_event_table.h"
#include "app/hub_file_offers.h"
#include "app/hub_notifications.h"
#include "app/hub_preferences.h"
#include "app/hub_reconnector.h"
#include "app/hub_records.h"
#include "app/hub_rooms.h"
#include "app/hub_states.h"
#include "app/hub_timer.h"
#include "app/jabber_hub.h"
#include "app/notification_informer.h"
#include "app/registry_settings.h"
#include "app/server_address.h"
#include "app/share_listing.h"
#include "app/status_item.h"
#include "app/subscription_requests.h"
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
                 private HubReconnector::Host,
                 private GatewayLogins::Host,
                 private AutoStartScheduler::Host,
                 private GatewayAccounts::Host,
                 private HubRooms::Host,
                 private HubFileOffers::Host,
                 private HubCalls::Host,
                 private HubNotifications::Host,
                 private DisconnectMessages::Host {
 public:
  using SettingsList = std::vector<std::unique_ptr<buzz::XmppClientSettings>>;
  using AccountList = std::vector<std::unique_ptr<CJabber>>;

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
  // Appends |settings| to the settings list and adds its account (what the
  // account dialog does on OK for a new account).
  void AppendAccount(std::unique_ptr<buzz::XmppClientSettings> settings);
  // Removes and deletes |account| with its settings and its buddies.
  void DeleteAccount(CJabber* account);
  // Writes the settings list to the registry, passwords protected.
  void SaveAccounts();
  static void FixServerAddress(buzz::XmppClientSettings* settings) { ::FixServerAddress(settings); }
  // The domain a newcomer's test server names for the new-account form
  // (scripts/run --local-server); empty otherwise.
  static std::string LocalServerDomain();
  static void FixDomain(buzz::XmppClientSettings* settings) { ::FixDomain(settings); }

  // Legacy (gateway) accounts: MSN, AIM, ICQ, Yahoo!.
  void LoadLegacyAccounts() { gateway_accounts_.Load(); }
  void SaveLegacyAccounts() { gateway_accounts_.Save(); }
  // Null when |index| is out of range.
  LegacyAccountInfoStrt* GetLegacyAccount(int32_t index) { return gateway_accounts_.Get(index); }
  static buzz::Jid GetGatewayJid(int32_t network) { return ::GetGatewayJid(network); }
  // 0-3 for a JID on a gateway's domain, 5 for any other.
  static int32_t GetLegacyNetwork(const buzz::Jid& jid) { return GetGatewayNetwork(jid); }
  int32_t CountOnlineGateways() const { return gateway_accounts_.CountOnline(); }
  // |network| 0-3, or kNetworkCount for all four.
  void LoginGateway(int32_t network) { gateway_logins_.Login(network); }

  // Connection and login.
  // Logs every idle account in, or first obtains a data connection.
  void DoLogin(bool register_on_login) { reconnector_.DoLogin(register_on_login); }
  // Starts the timer whose expiry runs the first login.
  void StartLoginTimer() { reconnector_.StartLoginTimer(); }
  // A second start of the program handed its command line over. Only
  // "AppRunAtTime", while the main window exists, logs in; anything else is
  // ignored.
  void OnCommandLineHandOver(const QString& command_line);

  // NotificationInformer: the connection state line.
  QString GetNotificationText() override { return reconnector_.GetNotificationText(); }

  // Notifications (the hub's list; the windows show it).
  NotificationInfoStruct* FindNotification(int32_t, NotificationInformer* informer) {
    return notifications_.Find(informer);
  }
  // Adds or refreshes the informer's entry and shows it where the user is
  // not looking at the informer already. The entry when it was made now
  // (its caller connects its activation), else null.
  NotificationInfoStruct* AddNotification(NotificationInformer* informer, int32_t type) {
    return notifications_.Add(informer, type);
  }
  void RemoveNotification(NotificationInfoStruct* entry) { notifications_.Remove(entry); }
  // Activation of an account's entry: asks whether to connect, stop
  // connecting or log out.
  void OnAccountNotificationActivated(NotificationInfoStruct* entry);

  // Alerts.
  void PlayRing(bool start) { alerts_.PlayRing(start); }
  bool IsRinging() const { return alerts_.IsRinging(); }

  // Automatic start and stop (their record is GetAutoStart()).
  bool ScheduleAutoStart(std::string* error = nullptr) { return auto_start_.ScheduleStart(error); }
  void ScheduleAutoLogout() { auto_start_.ScheduleLogout(); }
  // What the automatic-start page's OK does: keeps |record|, schedules both
  // and stores it. An automatic start the platform cannot schedule is
  // refused: the user is told why and it is stored switched off.
  bool ApplyAutoStart(const AutoStartRecord& record);
  static std::tm NextAutoStart(const AutoStartRecord& record, time_t now) {
    return AutoStartScheduler::NextStart(record, now);
  }
  static int64_t AutoLogoutDelay(const AutoStartRecord& record, time_t now) {
    return AutoStartScheduler::LogoutDelay(record, now);
  }
  const HubNotifications::List& GetNotifications() const { return notifications_.list(); }

  // Status views.
  // The image index of the first account's own presence.
  int32_t GetAccountState() const;
  // The first account's status line ("Offline" without one). With a
  // |measure|, a line wider than |client_width| - 32 pixels (a third of it
  // with multiple tabs) is cut and ends in "...".
  using TextMeasure = std::function<int32_t(const QString&)>;
  void GetAccountStatusText(QString* text, int32_t client_width = 0,
                            const TextMeasure& measure = nullptr) const;
  int32_t GetSessionIconIndex(const CBuddy* buddy) const;
  int32_t GetBuddyIconIndex(const CBuddy* buddy) const;
  // The "available" image of a legacy network; |default_icon| for MSN and
  // any other.
  static int32_t GetNetworkOnlineIcon(int32_t default_icon, int32_t network) {
    return NetworkOnlineIcon(default_icon, network);
  }

  // Sends |text| to |buddy| through its account, addressed to the bare JID
  // of its first presence (a room gets a groupchat message); nothing enters
  // the history.
  void SendTextToBuddy(CBuddy* buddy, const QString& text);
  // Removes the buddy's row, notification entry and collection entry; the
  // windows let go of it first.
  void CloseSession(CBuddy* buddy) override;
  // Removes every contact of |account| on |gateway|'s domain, from the
  // roster too.
  void RemoveGatewayContacts(const buzz::Jid& gateway, CJabber* account) {
    gateway_accounts_.RemoveContacts(gateway, account);
  }
  // Gives |nickname| (UTF-8) a participant colour if it has none.
  void AssignParticipantColour(const std::string& nickname) { rooms_.ColourFor(nickname); }

  // Dispatch helpers, UI thread.
  // Hands |jid| to the open subscription dialog, or runs one for it.
  void ShowSubscriptionRequest(const buzz::Jid& jid) { subscriptions_.Show(jid); }
  // The conference dialog registers while it runs; null when closed.
  void SetRoomListView(HubRoomListView* view) { rooms_.SetListView(view); }

  // Shared-folder listing. The folders buddies may browse are read on the
  // accounts' threads from a copy that the UI thread keeps up to date; call
  // after a buddy's own shared folder or the global one changed.
  void RefreshSharedFolders();
  // Files one roster buddy's shared folder into the snapshot: a roster
  // arriving item by item is not walked whole per item.
  void NoteSharedFolderOf(CBuddy* buddy);
  // Fills |entries| with the sub-folders and then the files of |folder|
  // (hidden entries, "." and ".." left out); returns their number.
  static int32_t ListDirectory(const QString& folder, std::list<platform::FileFindData>* entries) {
    return ShareListing::ListDirectory(folder, entries);
  }

  // The status item library, loaded beside the executable; its absence
  // only means no status item.
  void LoadTodayPlugin() { status_item_.Load(); }
  using TodaySetMessage = StatusItem::SetMessage;
  using TodaySetStatus = StatusItem::SetStatus;
  using TodayShowAlways = StatusItem::ShowAlways;
  static int32_t TodayStatusFor(int32_t account_image) { return StatusItem::StatusFor(account_image); }
  // Tells the status item the first account's state, when it is bound.
  void UpdateTodayStatus() { status_item_.Tell(StatusItem::StatusFor(GetAccountState())); }
  TodaySetMessage today_set_message() const { return status_item_.set_message(); }
  TodaySetStatus today_set_status() const { return status_item_.set_status(); }
  TodayShowAlways today_show_always() const { return status_item_.show_always(); }

  // Preferences the windows change.
  void SetNickname(const QString& nickname);
  void SetDefaultStatus(const QString& text, int32_t show) { preferences_->SetDefaultStatus(text, show); }
  void SetCallDisabled(bool disabled);
  void SetCompactBuddyList(bool compact);
  void SetMultipleTabs(bool multiple);
  void SetGlobalFileSharePath(bool file_transfer_disabled, const QString& folder);
  QString GetReceivedFilesPath() const { return preferences_->received_files_path(); }
  void SetShowOnlineOnly(bool on) { preferences_->SetShowOnlineOnly(on); }
  void SetSharedFolder(const QString& folder) { preferences_->SetGlobalFileSharePath(folder); }
  void SetReceivedFilesPath(const QString& folder) { preferences_->SetReceivedFilesPath(folder); }
  void SetShowTimeStamp(bool on) { preferences_->SetShowTimeStamp(on); }
  void SetShowSender(bool on) { preferences_->SetShowSender(on); }
  // The alert switches, stored all six at once.
  void SetAlertPreferences(const AlertRecord& alerts);

  // Accessors.
  const AccountList& GetAccounts() const { return accounts_; }
  // Null when there is no account.
  CJabber* GetFirstAccount() const override;
  CJabber* FindAccountById(int32_t account_id) const override;
  // The account a buddy belongs to; null when it is none of the hub's.
  CJabber* GetAccountOf(const CBuddy* buddy) const;
  CJabber* FindAccount(const BuddyAccount* account) const;
  // How many sign-ins this window has handled (rooms rejoined and the
  // rest). An account's own state says signed in a moment before its
  // notice reaches this thread.
  int SignInsHandled() const { return sign_ins_handled_; }
  // The account whose notification entry |informer| raised, if any.
  CJabber* FindAccountByInformer(const NotificationInformer* informer) const;
  SettingsList& GetSettingsList() override { return settings_; }
  CBuddyCollection* GetBuddyCollection() const override { return buddies_.get(); }
  HubMainWindow* GetMainWindow() const override { return main_window_.get(); }
  // "Select Font" 0 large, 1 medium, 2 small: stored, the chat font rebuilt
  // and every conversation laid out again.
  void SetChatFontSize(int32_t index);
  HubWindowFactory* GetWindowFactory() const { return windows_; }
  // The hidden window every thread reports to.
  HubEventSink* GetEventSink() const override;
  AutoStartRecord& GetAutoStart() { return auto_start_.record(); }
  AlertRecord& GetAlerts() { return alerts_.record(); }
  bool GetShowOnlineOnly() const { return preferences_->show_online_only(); }
  bool GetCompactBuddyList() const { return preferences_->compact_buddy_list(); }
  QString GetServiceAddress() const { return preferences_->service_address(); }
  // The default conference service, kept and written at once.
  void SetServiceAddress(const QString& address) { preferences_->SetServiceAddress(address); }
  bool GetRegisterOnLogin() const { return reconnector_.GetRegisterOnLogin(); }
  void SetRegisterOnLogin(bool on) { reconnector_.SetRegisterOnLogin(on); }
  bool IsNetworkUp() const { return reconnector_.IsNetworkUp(); }
  // A reconnection waits for its timer; the user's Logout stops it.
  bool IsReconnectPending() const { return reconnector_.IsReconnectPending(); }
  // Drops since the back-off last started again.
  int32_t GetReconnectCounter() const { return reconnector_.GetReconnectCounter(); }
  void StopReconnecting() {
    reconnector_.StopReconnecting();
    login_after_stop_.clear();
    disconnect_messages_.EndOutage();
  }
  // Before a logout the user asked for: with rooms joined, asks whether
  // they are joined again at the next login. False when the user closed
  // the question unanswered: the logout does not happen then.
  bool AskAboutRoomsBeforeLogout();
  CBuddy* GetCurrentChatBuddy() const override { return current_chat_buddy_; }
  void SetCurrentChatBuddy(CBuddy* buddy) { current_chat_buddy_ = buddy; }
  void* GetConferenceDialog() const { return conference_dialog_; }
  void SetConferenceDialog(void* dialog) { conference_dialog_ = dialog; }
  void SetFileShareOn(bool on) { file_share_on_.store(on); }
  // The latest version the service announced; empty until known.
  int GetOtherInstances() const { return other_instances_; }
  const QString& GetLatestVersion() const { return latest_version_; }
  void SetLatestVersion(const QString& version) { latest_version_ = version; }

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
  bool GetShowSender() const override { return preferences_->show_sender(); }
  bool GetMultipleTabs() const override { return preferences_->multiple_tabs(); }
  bool IsFileShareOn() const override { return file_share_on_.load(); }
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
  void CloseChatTabs() override;
  void RemoveNotification(CBuddy* buddy) override;
  void CreateOrJoinRoom(const QString& room, const QString& nickname, bool rejoin) override {
    rooms_.CreateOrJoin(room, nickname, rejoin);
  }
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
  // Another client of |account| took the JID off the roster.
  void HandleRosterItemRemoved(CJabber& account, const JidEvent& removed);
  void HandleRosterAddFailed(const AccountEvent& failed);
  void HandlePresence(CJabber& account, const StatusEvent& presence);
  CBuddy* UpdateBuddyPresence(CJabber& account, const buzz::Status& status) override;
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
  void ShowConnectionNotice(int32_t type) override { AddNotification(this, type); }
  bool IsAnyAccountSignedIn() override;
  void PingFirstAccount() override;
  bool IsFirstAccountSignedIn() override { return SignedInFirstAccount() != nullptr; }
  void QueryGatewayRegistration(const buzz::Jid& gateway) override;
  void RegisterWithGateway(const buzz::Jid& gateway, const LegacyAccountInfoStrt& legacy) override;
  void SendPresence() override;
  std::optional<GatewayLogins::Contact> FindGatewayContact(int32_t network) override;
  const LegacyAccountInfoStrt* FindLegacyAccount(int32_t network) override {
    return GetLegacyAccount(network);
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

  void* conference_dialog_ = nullptr;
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
  QString latest_version_;
  int other_instances_ = 0;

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
  HubFileOffers file_offers_;
  SubscriptionRequests subscriptions_;
  DisconnectMessages disconnect_messages_;
  HubCalls calls_;

  // Last: destroyed first, so that no event reaches a half-destroyed hub.
  std::unique_ptr<HubWindow> window_;
};

#endif  // QUORVANE_APP_MAIN_APP_H_
