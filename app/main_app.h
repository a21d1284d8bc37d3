// The program's hub on the UI thread: it owns the accounts with their
// settings, the buddy collection, the notification list, the preferences and
// the main window, and its hidden message window is where every account's
// XMPP thread and the connection manager report. It also logs the accounts
// in, keeps the data connection and reconnects accounts that lost theirs.
#ifndef QUORVANE_APP_MAIN_APP_H_
#define QUORVANE_APP_MAIN_APP_H_

#include <QString>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "app/buddy_collection_hub.h"
#include "app/buddy_hub.h"
#include "app/hub_event.h"
#include "app/hub_event_table.h"
#include "app/hub_states.h"
#include "app/hub_records.h"
#include "app/jabber_hub.h"
#include "app/notification_informer.h"
#include "fileshare/file_share_manifest.h"
#include "fileshare/file_share_query.h"
#include "fileshare/file_share_sizes.h"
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
class HubSubscriptionDialog;
struct FileShareNotifyInfo;
class HubWindow;
class HubWindowFactory;
class NotificationInfoStruct;

namespace platform {
class DesktopNotifier;
class SharedLibrary;
class SoundPlayer;
class WaveBackend;
struct RunAtTimeRequest;
}

class CMainApp : public sigslot::has_slots,
                 public NotificationInformer,
                 public JabberHub,
                 public BuddyHub,
                 public BuddyCollectionHub {
 public:
  using SettingsList = std::vector<std::unique_ptr<buzz::XmppClientSettings>>;
  using AccountList = std::vector<std::unique_ptr<CJabber>>;

  // Timers of the hub's window.
  static constexpr uint32_t kTimerFirstLogin = 1135;
  static constexpr uint32_t kTimerAutoLogout = 1138;
  static constexpr uint32_t kTimerGatewayRegister = 1140;  // + network
  static constexpr uint32_t kTimerGatewayLogin = 1145;     // + network
  static constexpr uint32_t kTimerReconnect = 1238;
  static constexpr uint32_t kTimerCallAwake = 1239;
  // A session that stays up this long resets the reconnect back-off.
  static constexpr uint32_t kTimerStableSession = 1240;
  static constexpr uint32_t kStableSessionMs = 60000;

  // The texts of the hub's own notification entry.
  static constexpr char kTextConnected[] = "Connected to Internet";
  static constexpr char kTextConnecting[] = "Connecting to Internet (%1)";
  static constexpr char kTextReconnecting[] = "Reconnecting to Internet...";
  // The command line with which the run-at-time service starts the program.
  static constexpr char kRunAtTimeCommand[] = "AppRunAtTime";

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
  static void FixServerAddress(buzz::XmppClientSettings* settings);
  static void FixDomain(buzz::XmppClientSettings* settings);

  // Legacy (gateway) accounts: MSN, AIM, ICQ, Yahoo!.
  void LoadLegacyAccounts();
  void SaveLegacyAccounts();
  // Null when |index| is out of range.
  LegacyAccountInfoStrt* GetLegacyAccount(int32_t index);
  static buzz::Jid GetGatewayJid(int32_t network);
  // 0-3 for a JID on a gateway's domain, 5 for any other.
  static int32_t GetLegacyNetwork(const buzz::Jid& jid);
  int32_t CountOnlineGateways() const;
  void LoginGateway(int32_t network);
  // A gateway contact that went unavailable is logged in again, at once or
  // after a wait.
  void CheckGatewayPresence(const buzz::Status& status);

  // Connection and login.
  // Logs every idle account in, or first obtains a data connection.
  void DoLogin(bool register_on_login);
  // Asks the connection manager for a connection; returns its result.
  int32_t DoConnection();
  void OnConnMgrStatus(uint32_t status);
  void Reconnect();
  // A reconnection is waiting for its timer (the user may stop it).
  bool IsReconnectPending() const { return reconnect_pending_; }
  // The user's Logout between two attempts: no further attempt follows.
  void StopReconnecting();
  // Starts timer 1135, whose expiry runs the first login.
  void StartLoginTimer();
  // A second start of the program handed its command line over. Only
  // "AppRunAtTime", while the main window exists, logs in; anything else is
  // ignored.
  void OnCommandLineHandOver(const QString& command_line);

  // NotificationInformer: the connection state line.
  QString GetNotificationText() override;

  // Notifications (the hub's list; the windows show it).
  NotificationInfoStruct* FindNotification(int32_t type, NotificationInformer* informer);
  // Adds or refreshes the informer's entry and shows it where the user is
  // not looking at the informer already. The entry when it was made now
  // (its caller connects its activation), else null.
  NotificationInfoStruct* AddNotification(NotificationInformer* informer, int32_t type);
  void RemoveNotification(NotificationInfoStruct* entry);
  // Activation of an entry in a notification list: a buddy's opens its
  // chat, an account's asks whether to connect, stop connecting or log out.
  void OnBuddyNotificationActivated(NotificationInfoStruct* entry);
  void OnAccountNotificationActivated(NotificationInfoStruct* entry);

  // Alerts.
  // The desktop notification (at most one of the program's is up), and
  // with the sound alert on, the message sound. |title| and |body| are
  // plain text.
  void ShowShellNotification(const QString& title, const QString& body);
  // Whether a new line or offer from |buddy| alerts: the alert switches
  // against what the user sees, and the sound profile.
  bool ShouldAlert(CBuddy* buddy);
  // The sound profile's name ("Silent", "Meeting", ...), empty when unset.
  QString GetPhoneProfile() const;
  // Starts (looping, without blocking) or stops the ring of an incoming
  // call; silent under the "Silent" and "Meeting" profiles or with the
  // sound alert off.
  void PlayRing(bool start);
  bool IsRinging() const;
  // The program's sound files.
  std::string GetRingSoundPath() const;
  std::string GetMessageSoundPath() const;

  // Automatic start and stop (their record is GetAutoStart()).
  // Registers the next automatic start when it is on. False, with a
  // message for the user, when the platform refused it.
  bool ScheduleAutoStart(std::string* error = nullptr);
  // Starts timer 1138 for the next automatic logout when it is on and today
  // is one of its days.
  void ScheduleAutoLogout();
  // What the automatic-start page's OK does: keeps |record|, schedules both
  // and stores it. An automatic start the platform cannot schedule is
  // refused: the user is told why and it is stored switched off.
  bool ApplyAutoStart(const AutoStartRecord& record);
  // The local time of the next automatic start after |now|.
  static std::tm NextAutoStart(const AutoStartRecord& record, time_t now);
  // Seconds from |now| to the next automatic logout; negative when there
  // is none today.
  static int64_t AutoLogoutDelay(const AutoStartRecord& record, time_t now);
  const std::list<std::unique_ptr<NotificationInfoStruct>>& GetNotifications() const {
    return notifications_;
  }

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

  // Sends |text| to |buddy| through its account, addressed to the bare JID
  // of its first presence (a room gets a groupchat message); nothing enters
  // the history.
  void SendTextToBuddy(CBuddy* buddy, const QString& text);
  // Removes the buddy's row, notification entry and collection entry; the
  // windows let go of it first.
  void CloseSession(CBuddy* buddy);
  // Removes every contact of |account| on |gateway|'s domain, from the
  // roster too.
  void RemoveGatewayContacts(const buzz::Jid& gateway, CJabber* account);
  // Gives |nickname| (UTF-8) a participant colour if it has none.
  void AssignParticipantColour(const std::string& nickname);

  // Dispatch helpers, UI thread.
  // Hands |jid| to the open subscription dialog, or runs one for it.
  void ShowSubscriptionRequest(const buzz::Jid& jid);
  // The sentence and the question of a file-share offer.
  static void BuildFileOfferTexts(const FileShareNotifyInfo& offer, QString* sentence,
                                  QString* prompt);
  // The conference dialog registers while it runs; null when closed.
  void SetRoomListView(HubRoomListView* view) { room_list_view_ = view; }

  // Shared-folder listing. The folders buddies may browse are read on the
  // accounts' threads from a copy that the UI thread keeps up to date; call
  // after a buddy's own shared folder or the global one changed.
  void RefreshSharedFolders();
  // Fills |entries| with the sub-folders and then the files of |folder|
  // (hidden entries, "." and ".." left out); returns their number.
  static int32_t ListDirectory(const QString& folder, std::list<platform::FileFindData>* entries);

  // The status item library, loaded beside the executable; its absence
  // only means no status item.
  void LoadTodayPlugin();
  using TodaySetMessage = int (*)(int);
  using TodaySetStatus = int (*)(int);
  using TodayShow = int (*)();
  using TodayShowAlways = int (*)(int);
  // The status item's status for an image index of GetAccountState:
  // 0 offline, 1 online, 2 busy, 3 away.
  static int32_t TodayStatusFor(int32_t account_state);
  // Tells the status item the first account's state, when it is bound.
  void UpdateTodayStatus();
  TodaySetMessage today_set_message() const { return today_set_message_; }
  TodaySetStatus today_set_status() const { return today_set_status_; }
  TodayShowAlways today_show_always() const { return today_show_always_; }

  // Preferences the windows change.
  void SetNickname(const QString& nickname);
  void SetDefaultStatus(const QString& text, int32_t show);
  void SetCallDisabled(bool disabled);
  void SetCompactBuddyList(bool compact);
  void SetMultipleTabs(bool multiple);
  void SetGlobalFileSharePath(bool file_transfer_disabled, const QString& folder);
  QString GetReceivedFilesPath() const { return received_files_path_; }
  void SetShowOnlineOnly(bool on);
  void SetSharedFolder(const QString& folder);
  void SetReceivedFilesPath(const QString& folder);
  void SetShowTimeStamp(bool on);
  void SetShowSender(bool on);
  // The alert switches, stored all six at once.
  void SetAlertPreferences(const AlertRecord& alerts);

  // Accessors.
  const AccountList& GetAccounts() const { return accounts_; }
  // Null when there is no account.
  CJabber* GetFirstAccount() const;
  CJabber* FindAccountById(int32_t account_id) const;
  // The account a buddy belongs to; null when it is none of the hub's.
  CJabber* GetAccountOf(const CBuddy* buddy) const;
  CJabber* FindAccount(const BuddyAccount* account) const;
  // The account whose notification entry |informer| raised, if any.
  CJabber* FindAccountByInformer(const NotificationInformer* informer) const;
  SettingsList& GetSettingsList() { return settings_; }
  CBuddyCollection* GetBuddyCollection() const { return buddies_.get(); }
  HubMainWindow* GetMainWindow() const { return main_window_.get(); }
  // "Select Font" 0 large, 1 medium, 2 small: stored, the chat font rebuilt
  // and every conversation laid out again.
  void SetChatFontSize(int32_t index);
  HubWindowFactory* GetWindowFactory() const { return windows_; }
  // The hidden window every thread reports to.
  HubEventSink* GetEventSink() const;
  AutoStartRecord& GetAutoStart() { return auto_start_; }
  AlertRecord& GetAlerts() { return alerts_; }
  bool GetShowOnlineOnly() const { return show_online_only_; }
  bool GetCompactBuddyList() const { return compact_buddy_list_; }
  QString GetServiceAddress() const { return service_address_; }
  // The default conference service, kept and written at once.
  void SetServiceAddress(const QString& address);
  bool GetRegisterOnLogin() const { return register_on_login_.load(); }
  void SetRegisterOnLogin(bool on) { register_on_login_.store(on); }
  int32_t GetConnectionRetries() const { return connection_retries_; }
  int32_t GetReconnectCounter() const { return reconnect_counter_.load(); }
  bool IsNetworkUp() const { return network_up_; }
  CBuddy* GetCurrentChatBuddy() const { return current_chat_buddy_; }
  void SetCurrentChatBuddy(CBuddy* buddy) { current_chat_buddy_ = buddy; }
  void* GetConferenceDialog() const { return conference_dialog_; }
  void SetConferenceDialog(void* dialog) { conference_dialog_ = dialog; }
  void SetFileShareOn(bool on) { file_share_on_.store(on); }
  // The latest version the service announced; empty until known.
  const QString& GetLatestVersion() const { return latest_version_; }
  void SetLatestVersion(const QString& version) { latest_version_ = version; }

  // JabberHub (any thread).
  bool IsCallDisabled() override { return call_disabled_.load(); }
  bool IsFileTransferDisabled() override { return file_transfer_disabled_.load(); }
  void GetDefaultStatus(QString* text, int32_t* show) override;
  QString GetNickname() override;
  JingleServerNames GetJingleServerNames() override;
  std::string GetReceivedFilesFolder() override;
  // |folder| in UTF-8, or the desktop's download folder when none is set:
  // received files never land in a temporary folder.
  static std::string ReceivedFilesFolderOrDownloads(const QString& folder);

  // BuddyHub and BuddyCollectionHub.
  CRegistrySettings* GetRegistrySettings() override { return registry_.get(); }
  bool GetShowTimeStamp() const override { return show_time_stamp_; }
  bool GetShowSender() const override { return show_sender_; }
  bool GetMultipleTabs() const override { return multiple_tabs_; }
  bool IsFileShareOn() const override { return file_share_on_.load(); }
  QString GetGlobalFileSharePath() const override { return global_file_share_path_; }
  int32_t GetParticipantColorIndex(const std::string& nickname) override;
  // UI thread.
  void SetTimer(uint32_t timer_id, uint32_t period_ms) override;
  void KillTimer(uint32_t timer_id) override;
  void OnSharedFolderChanged() override { RefreshSharedFolders(); }
  void CloseChatTabs() override;
  void RemoveNotification(CBuddy* buddy) override;
  void CreateOrJoinRoom(const QString& room, const QString& nickname, bool rejoin) override;
  std::string GetAccountNickname(BuddyAccount* account) override;
  void LeaveChatRoom(BuddyAccount* account, const buzz::Jid& room_with_nick) override;

  // The hidden window's procedure: one posted event or a timer, UI thread.
  void WindowProc(HubEvent event);
  void OnTimer(uint32_t timer_id);

 private:
  // Slots, one per account signal; they run on the account's XMPP thread.
  void OnLoggedIn(const CJabber* account);
  void OnStateChange(const CJabber* account);
  void OnPresence(const CJabber* account, const buzz::Status& status);
  void OnRosterItem(const CJabber* account, const buzz::Jid& jid, const std::string& subscription,
                    const std::string& name, const std::string& group);
  void OnRosterReceived(const CJabber* account);
  void OnRosterItemRemoved(const CJabber* account, const buzz::Jid& jid);
  void OnLoggedOut(const CJabber* account, const int& error, const int& subcode);
  void OnMessage(const CJabber* account, const buzz::Jid& from, const std::string& text,
                 MessageReceivedType kind, bool delayed);
  void OnNormalMessage(const CJabber* account, const buzz::Jid& from, const std::string& body,
                       const std::string& subject);
  void OnSubscriptionRequest(const CJabber* account, const buzz::Jid& jid);
  void OnGatewayRegistrationInfo(const CJabber* account, const buzz::Jid& gateway,
                                 const std::string& user, const std::string& password);
  void OnGatewayError(const CJabber* account, const buzz::Jid& gateway);
  void OnGatewayUnregistered(const CJabber* account, const buzz::Jid& gateway);
  void OnGatewayPromptError(const CJabber* account, const std::string& gateway);
  void OnRosterAddFailed(const CJabber* account);
  void OnRoomListItem(CJabber* account, buzz::Jid& room, std::string& name);
  void OnRoomListEnded(CJabber* account, bool failed, std::string& text);
  void OnRoomPresence(const CJabber* account, const buzz::Status& status);
  void OnRoomError(const CJabber* account, const buzz::Jid& room, const std::string& text,
                   const std::string& code);
  void OnRoomStatus(const CJabber* account, const buzz::Status& status, std::string& code);
  void OnFileShareListRequest(CJabber* account, const buzz::Jid& requester,
                              const std::string& path, std::list<platform::FileFindData>& entries);
  void OnFileShareOffer(CJabber* account, int session_id, int state, std::string& text, buzz::Jid& peer,
                        bool single_item, std::vector<cricket::FileShareManifest::Item>& items,
                        std::string& folder, FileShareSizes* sizes);
  void OnFileShareProgress(CJabber* account, int session_id, int percent, std::string& text,
                           buzz::Jid& peer, std::vector<cricket::FileShareManifest::Item>& items);
  void OnFileShareUpdate(CJabber* account, int session_id, buzz::Jid& peer,
                         std::vector<cricket::FileShareManifest::Item>& items);
  void OnFileShareState(CJabber* account, int session_id, int state, buzz::Jid& peer);
  void OnFileShareListResult(CJabber* account, const buzz::Jid& buddy,
                             const std::list<buzz::SharedItemStrt>& files,
                             const std::list<std::string>& folders);

  // The event table and its handlers, UI thread. Handlers of records that
  // name an account get the account, and only while it exists.
  static std::span<const HubEventRow<CMainApp>> EventRoutes();
  template <class Record>
  void IgnoreEvent(const Record&) {}
  void HandleReconnectTimerRequest(const ReconnectTimerRequest& request);
  void HandleLoggedIn(CJabber& account, const AccountEvent& logged_in);
  void HandleLoggedOut(CJabber& account, const LoggedOutEvent& logged_out);
  // The message box (and the account dialog) a disconnection asks for.
  void ShowDisconnectError(int32_t account_id, int32_t error);
  void HandleStateChange(const AccountEvent& changed);
  void HandleRosterItem(CJabber& account, const RosterItemEvent& item);
  // Another client of |account| took the JID off the roster.
  void HandleRosterItemRemoved(CJabber& account, const JidEvent& removed);
  void HandleRosterAddFailed(const AccountEvent& failed);
  void HandlePresence(CJabber& account, const StatusEvent& presence);
  // The buddy whose presence |status| is, updated and redrawn; null when
  // the presence is nobody's.
  CBuddy* UpdateBuddyPresence(CJabber& account, const buzz::Status& status);
  void HandleChatMessage(CJabber& account, const ChatMessageEvent& message);
  // Whether a chat line is a command for the file-share bot rather than a
  // line of the conversation.
  bool GoesToFileShareBot(const CJabber& account, const CBuddy& buddy,
                          const ChatMessageEvent& message);
  void HandleNormalMessage(const NormalMessageEvent& normal);
  void HandleSubscriptionRequest(CJabber& account, const JidEvent& request);
  void HandleRoomPresence(CJabber& account, const StatusEvent& presence);
  void HandleRoomNicknameChange(CJabber& account, const StatusEvent& presence);
  void HandleRoomError(CJabber& account, const RoomErrorEvent& error);
  void HandleRoomListItem(const RoomListItemEvent& item);
  void HandleGatewayRegistrationInfo(CJabber& account, const GatewayRegistrationEvent& info);
  void HandleGatewayUnregistered(CJabber& account, const JidEvent& unregistered);
  void HandleIncomingCall(CJabber& account, const CallStateEvent& call);
  void HandleCallPlaced(const CallStateEvent& call);
  void HandleCallActive(const CallStateEvent& call);
  void HandleCallEnded(const CallStateEvent& call);
  void SetBuddyCallState(const buzz::Jid& peer, CallState state);
  void HandleCallFocus(const CallFocusEvent& focus);
  void HandleFileShareOffer(CJabber& account, const FileShareOfferEvent& offer);
  void AskAboutFileShareOffer(CJabber* account, const FileShareNotifyInfo& offer);
  void HandleFileShareProgress(const FileShareProgressEvent& progress);
  void HandleFileShareState(const FileShareStateEvent& state);
  void HandleFileShareUpdate(const FileShareItemsEvent& update);
  void HandleFileShareListResult(const FileShareListResultEvent& result);
  // Closes every chat tab when one shows a contact of |gateway|'s domain.
  void CloseGatewayChats(const buzz::Jid& gateway);
  void OnConnMgrStatusMessage();
  void UpdateBuddyListTab();
  HubBuddyListView* BuddyListView() const;
  void ReadPreferences();
  void GatewayLogin(int32_t network);
  void ShowNotificationRow(NotificationInfoStruct* entry, bool remove);
  void HandleAccountNotice(CJabber* account);
  time_t Now() const;
  std::string ExecutablePathForSounds() const;
  void BuildSoundPaths() const;
  void LogoutFirstAccountAsUser();
  // Ends the ring and any sound, and takes the desktop notification down.
  void StopAlerts();

  HubWindowFactory* windows_;
  std::unique_ptr<platform::ConnectionManager> connection_manager_;
  const double time_scale_;
  const int32_t account_watchdog_ms_;

  bool show_online_only_ = false;
  void* conference_dialog_ = nullptr;
  std::unique_ptr<CRegistrySettings> registry_;
  std::unique_ptr<CBuddyCollection> buddies_;
  AccountList accounts_;
  std::list<std::unique_ptr<NotificationInfoStruct>> notifications_;
  int32_t notification_counter_ = 0;
  SettingsList settings_;
  std::unique_ptr<HubMainWindow> main_window_;
  std::unique_ptr<NotificationInfoStruct> last_removed_notification_;

  // Connection management (UI thread but the atomics).
  uint32_t connection_handle_ = 0;
  bool network_up_ = false;
  bool login_pending_ = false;
  int32_t connection_retries_ = 0;
  bool reconnect_pending_ = false;
  // The server was said to be out of reach; said again only after a login
  // or the user's Logout.
  bool unreachable_told_ = false;
  // Written by every account's XMPP thread.
  std::atomic<int32_t> reconnect_counter_{0};
  std::atomic<int32_t> last_disconnect_subcode_{0};
  std::atomic<bool> register_on_login_{false};
  std::atomic<bool> file_share_on_{false};

  std::unique_ptr<platform::SharedLibrary> today_library_;
  std::string today_library_path_;
  TodayShow today_show_ = nullptr;
  TodaySetStatus today_set_status_ = nullptr;
  TodaySetMessage today_set_message_ = nullptr;
  TodayShowAlways today_show_always_ = nullptr;

  // Alerts.
  std::function<std::unique_ptr<platform::WaveBackend>()> sound_backend_;
  std::string executable_path_;
  std::function<time_t()> clock_;
  std::unique_ptr<platform::SoundPlayer> ring_player_;
  std::unique_ptr<platform::SoundPlayer> message_player_;
  std::unique_ptr<platform::DesktopNotifier> desktop_notifier_;
  mutable std::string ring_sound_path_;
  mutable std::string message_sound_path_;

  std::map<std::string, int32_t> participant_colours_;
  int32_t next_participant_colour_ = 1;
  std::mutex colour_mutex_;

  std::atomic<bool> file_transfer_disabled_{false};
  std::atomic<bool> call_disabled_{false};
  QString received_files_path_;
  // The same in UTF-8 for the accounts' XMPP threads.
  std::mutex received_files_mutex_;
  std::string received_files_utf8_;
  QString global_file_share_path_;
  AutoStartRecord auto_start_;
  AlertRecord alerts_;
  std::vector<std::unique_ptr<LegacyAccountInfoStrt>> legacy_accounts_;
  bool multiple_tabs_ = false;
  bool show_sender_ = false;
  bool show_time_stamp_ = false;
  bool compact_buddy_list_ = false;
  QString service_address_;
  // Read by the accounts' threads.
  mutable std::mutex preferences_mutex_;
  QString nickname_;
  QString default_status_text_;
  int32_t default_status_type_ = 5;

  struct GatewayLoginRecord {
    time_t last_attempt = 0;
    int32_t attempts = 0;
  };
  GatewayLoginRecord gateway_logins_[4];
  CBuddy* current_chat_buddy_ = nullptr;
  QString latest_version_;

  // Dialogs of the dispatch while they run.
  HubSubscriptionDialog* subscription_dialog_ = nullptr;
  HubRoomListView* room_list_view_ = nullptr;
  std::map<std::string, HubQuestionDialog*> call_prompts_;
  std::map<int32_t, HubQuestionDialog*> file_offer_prompts_;

  // What the listing slot reads on the accounts' threads: per account id,
  // the bare JIDs of the roster buddies with their own shared folders.
  struct ShareSnapshot {
    std::map<int32_t, std::map<std::string, QString>> roster;
    QString global_folder;
    bool disabled = false;
  };
  mutable std::mutex share_mutex_;
  ShareSnapshot shares_;

  // Last: destroyed first, so that no event reaches a half-destroyed hub.
  std::unique_ptr<HubWindow> window_;
};

#endif  // QUORVANE_APP_MAIN_APP_H_
