// How the hub tells the user about events: the notification list and where
// its entries show, activating an entry, the desktop notification with the
// message sound, the ring of an incoming call with the sound-profile check,
// and the status item library (status and unread count).
#include <QString>

#include <algorithm>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/notification_info.h"
#include "platform/hub/desktop_notifier.h"
#include "platform/registry.h"
#include "platform/shared_library.h"
#include "platform/sound_player.h"

namespace {

// The desktop notification stays up this long unless replaced.
constexpr int32_t kShellNotificationMs = 5000;
constexpr char kRingSuffix[] = "_phone.wav";
constexpr char kMessageSuffix[] = "_message.wav";
// Where the device keeps its sound profile (current user).
constexpr char kProfileKey[] = "System\\State";
constexpr char kProfileValue[] = "Profile";

bool IsQuietProfile(const QString& profile) {
  return profile.compare(QStringLiteral("Silent"), Qt::CaseInsensitive) == 0 ||
         profile.compare(QStringLiteral("Meeting"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The notification list.

NotificationInfoStruct* CMainApp::FindNotification(int32_t, NotificationInformer* informer) {
  for (const auto& entry : notifications_) {
    if (entry->informer == informer) return entry.get();
  }
  return nullptr;
}

NotificationInfoStruct* CMainApp::AddNotification(NotificationInformer* informer, int32_t type) {
  NotificationInfoStruct* entry = FindNotification(0, informer);
  NotificationInfoStruct* created = nullptr;
  if (entry) {
    entry->Refresh(type);
  } else {
    auto made = std::make_unique<NotificationInfoStruct>(type, informer);
    made->id = NotificationInfoStruct::TakeId(&notification_counter_);
    created = entry = made.get();
    notifications_.push_back(std::move(made));
  }
  if (entry->type == NotificationInfoStruct::kTransient) {
    SetTimer(entry->GetDisplayTimerId(), static_cast<uint32_t>(entry->display_time));
  } else {
    KillTimer(entry->GetDisplayTimerId());
  }
  ShowNotificationRow(entry, false);
  return created;
}

void CMainApp::RemoveNotification(NotificationInfoStruct* entry) {
  auto it = std::find_if(notifications_.begin(), notifications_.end(),
                         [entry](const auto& held) { return held.get() == entry; });
  if (it == notifications_.end()) return;
  KillTimer(entry->GetDisplayTimerId());
  ShowNotificationRow(entry, true);
  // Kept until the next removal: the entry whose activation is being
  // handled removes itself from inside its own signal.
  last_removed_notification_ = std::move(*it);
  notifications_.erase(it);
}

void CMainApp::ShowNotificationRow(NotificationInfoStruct* entry, bool remove) {
  if (!main_window_) return;
  HubBuddyListView* view = main_window_->GetBuddyListView();
  if (remove) {
    if (view) {
      view->UpdateTodayUnreadCount(entry, true);
      view->UpdateNotificationRow(entry, true);
    }
    // Whatever the chat page shows now, it lets go of the entry.
    main_window_->UpdateChatNotificationRow(entry, true);
    return;
  }
  CBuddy* chat_buddy = main_window_->GetChatPageBuddy();
  const bool shown_by_chat = chat_buddy && static_cast<NotificationInformer*>(chat_buddy) == entry->informer;
  // The informer whose chat the user has in view is listed nowhere.
  if (view && !(shown_by_chat && main_window_->IsChatPageVisible())) {
    view->UpdateTodayUnreadCount(entry, false);
    view->UpdateNotificationRow(entry, false);
  }
  // The chat page (when there is one) lists the others.
  if (!shown_by_chat) main_window_->UpdateChatNotificationRow(entry, false);
}

void CMainApp::OnBuddyNotificationActivated(NotificationInfoStruct* entry) {
  auto* buddy = dynamic_cast<CBuddy*>(entry->informer);
  RemoveNotification(entry);
  if (!buddy || !main_window_) return;
  if (HubBuddyListView* view = main_window_->GetBuddyListView()) view->OpenChat(buddy);
}

void CMainApp::OnAccountNotificationActivated(NotificationInfoStruct* entry) {
  CJabber* account = FindAccountByInformer(entry->informer);
  if (!account) return;
  // Held by id: the question runs a loop in which the account may go.
  const int32_t account_id = account->GetAccountId();
  const QString caption = QStringLiteral("Quorvane");
  switch (account->GetState()) {
    case kAccountIdle:
    case kAccountClosed:
      if (!windows_->AskOkCancel(QStringLiteral("Do you want to connect?"), caption)) return;
      if (!FindAccountById(account_id)) return;
      reconnect_counter_.store(0);
      DoLogin(register_on_login_.load());
      return;
    case kAccountConnecting:
    case kAccountLoggingIn:
    case kAccountSignedIn: {
      const QString question = account->GetState() == kAccountSignedIn
                                   ? QStringLiteral("Do you want to logout?")
                                   : QStringLiteral("Do you want to stop connecting?");
      if (!windows_->AskOkCancel(question, caption)) return;
      account = FindAccountById(account_id);
      if (!account) return;
      account->SetNoReconnect(true);
      account->SetUseDefaultStatus(true);
      if (account->HasThread()) account->Logout();
      return;
    }
    default:
      return;
  }
}

void CMainApp::HandleAccountNotice(CJabber* account) {
  if (NotificationInfoStruct* created = AddNotification(account, NotificationInfoStruct::kPersistent)) {
    created->SignalActivated.connect(this, &CMainApp::OnAccountNotificationActivated);
  }
}

// ---------------------------------------------------------------------------
// Alerts.

bool CMainApp::ShouldAlert(CBuddy* buddy) {
  if (!alerts_.always) return false;
  if (!alerts_.active) {
    const bool in_view = main_window_ && main_window_->GetChatPageBuddy() == buddy &&
                         main_window_->IsChatPageVisible() && main_window_->IsInForeground();
    if (in_view) return false;
  }
  return !IsQuietProfile(GetPhoneProfile());
}

void CMainApp::ShowShellNotification(const QString& title, const QString& body) {
  // The message sound stands in for the sound the device's notification
  // plays; the desktop's own sound is then asked to keep quiet.
  bool played = false;
  if (alerts_.sound) {
    if (!message_player_) message_player_ = std::make_unique<platform::SoundPlayer>(sound_backend_);
    played = message_player_->Play(GetMessageSoundPath(), false);
  }
  if (!desktop_notifier_) desktop_notifier_ = std::make_unique<platform::DesktopNotifier>();
  // Without a session bus the entry in the notification list is the notice.
  desktop_notifier_->Show(title, body, kShellNotificationMs, played || !alerts_.sound);
}

QString CMainApp::GetPhoneProfile() const {
  platform::RegKey key;
  if (key.Open(platform::RegRoot::kCurrentUser, kProfileKey) != platform::RegResult::kOk) {
    return QString();
  }
  std::string profile;
  if (key.QueryString(kProfileValue, &profile) != platform::RegResult::kOk) return QString();
  return QString::fromUtf8(profile.c_str());
}

std::string CMainApp::ExecutablePathForSounds() const {
  if (!executable_path_.empty()) return executable_path_;
  std::string path = platform::ExecutablePath();
  // The handheld's limit for the program's path; a longer one plays nothing.
  return path.size() > 256 ? std::string() : path;
}

void CMainApp::BuildSoundPaths() const {
  if (!ring_sound_path_.empty() && !message_sound_path_.empty()) return;
  const std::string executable = ExecutablePathForSounds();
  ring_sound_path_ = platform::SoundFileBesideExecutable(executable, kRingSuffix);
  message_sound_path_ = platform::SoundFileBesideExecutable(executable, kMessageSuffix);
}

std::string CMainApp::GetRingSoundPath() const {
  BuildSoundPaths();
  return ring_sound_path_;
}

std::string CMainApp::GetMessageSoundPath() const {
  BuildSoundPaths();
  return message_sound_path_;
}

void CMainApp::PlayRing(bool start) {
  BuildSoundPaths();
  if (!ring_player_) ring_player_ = std::make_unique<platform::SoundPlayer>(sound_backend_);
  if (!start) {
    ring_player_->Stop();
    return;
  }
  if (IsQuietProfile(GetPhoneProfile()) || !alerts_.sound) return;
  // A missing ring file plays nothing and is no error.
  ring_player_->Play(ring_sound_path_, true);
}

bool CMainApp::IsRinging() const { return ring_player_ && ring_player_->IsPlaying(); }

void CMainApp::StopAlerts() {
  if (ring_player_) ring_player_->Stop();
  if (message_player_) message_player_->Stop();
  if (desktop_notifier_) desktop_notifier_->Close();
}

// ---------------------------------------------------------------------------
// The status item library.

void CMainApp::LoadTodayPlugin() {
  if (today_library_) return;
  std::string path = today_library_path_;
  if (path.empty()) {
    const std::string folder = platform::ExecutableFolder();
    if (folder.empty()) return;
    path = folder + "/" + platform::kStatusItemLibrary;
  }
  // By absolute path only: a library of that name elsewhere is never used.
  if (path.empty() || path[0] != '/') return;
  today_library_ = platform::SharedLibrary::Load(path);
  if (!today_library_) return;
  today_set_message_ = reinterpret_cast<TodaySetMessage>(today_library_->Find("SetMessage"));
  today_set_status_ = reinterpret_cast<TodaySetStatus>(today_library_->Find("SetStatus"));
  today_show_ = reinterpret_cast<TodayShow>(today_library_->Find("Show"));
  today_show_always_ = reinterpret_cast<TodayShowAlways>(today_library_->Find("ShowAlways"));
  if (today_set_message_ && today_set_status_ && today_show_ && today_show_always_) today_show_();
}

int32_t CMainApp::TodayStatusFor(int32_t account_state) {
  switch (account_state) {
    case 0:
      return 1;
    case 1:
      return 0;
    case 2:
      return 2;
    case 3:
      return 3;
    default:
      return 0;
  }
}

void CMainApp::UpdateTodayStatus() {
  if (today_set_status_) today_set_status_(TodayStatusFor(GetAccountState()));
}
