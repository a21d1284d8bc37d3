// The alert rules, the message sound with the desktop notification, and the
// ring.
#include "app/hub_alerts.h"

#include <utility>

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
// The handheld's limit for the program's path; a longer one plays nothing.
constexpr size_t kMaxInstallPath = 256;

bool IsQuietProfile(const QString& profile) {
  return profile.compare(QStringLiteral("Silent"), Qt::CaseInsensitive) == 0 ||
         profile.compare(QStringLiteral("Meeting"), Qt::CaseInsensitive) == 0;
}

}  // namespace

HubAlerts::HubAlerts(SoundBackend sound_backend, std::string executable_path, InView in_view)
    : sound_backend_(std::move(sound_backend)),
      executable_path_(std::move(executable_path)),
      in_view_(std::move(in_view)) {}

HubAlerts::~HubAlerts() { Stop(); }

bool HubAlerts::ShouldAlert(const CBuddy* buddy) {
  if (!record_.always) return false;
  if (!record_.active && in_view_ && in_view_(buddy)) return false;
  return !IsQuietProfile(GetPhoneProfile());
}

void HubAlerts::ShowShellNotification(const QString& title, const QString& body) {
  // The message sound stands in for the sound the device's notification
  // plays; the desktop's own sound is then asked to keep quiet.
  bool played = false;
  if (record_.sound) {
    if (!message_player_) message_player_ = std::make_unique<platform::SoundPlayer>(sound_backend_);
    played = message_player_->Play(GetMessageSoundPath(), false);
  }
  if (!desktop_notifier_) desktop_notifier_ = std::make_unique<platform::DesktopNotifier>();
  // Without a session bus the entry in the notification list is the notice.
  desktop_notifier_->Show(title, body, kShellNotificationMs, played || !record_.sound);
}

QString HubAlerts::GetPhoneProfile() {
  platform::RegKey key;
  if (key.Open(platform::RegRoot::kCurrentUser, kProfileKey) != platform::RegResult::kOk) {
    return QString();
  }
  std::string profile;
  if (key.QueryString(kProfileValue, &profile) != platform::RegResult::kOk) return QString();
  return QString::fromUtf8(profile.c_str());
}

void HubAlerts::BuildSoundPaths() const {
  if (!ring_sound_path_.empty() && !message_sound_path_.empty()) return;
  std::string executable = executable_path_;
  if (executable.empty()) {
    executable = platform::ExecutablePath();
    if (executable.size() > kMaxInstallPath) executable.clear();
  }
  ring_sound_path_ = platform::SoundFileBesideExecutable(executable, kRingSuffix);
  message_sound_path_ = platform::SoundFileBesideExecutable(executable, kMessageSuffix);
}

std::string HubAlerts::GetRingSoundPath() const {
  BuildSoundPaths();
  return ring_sound_path_;
}

std::string HubAlerts::GetMessageSoundPath() const {
  BuildSoundPaths();
  return message_sound_path_;
}

void HubAlerts::PlayRing(bool start) {
  BuildSoundPaths();
  if (!ring_player_) ring_player_ = std::make_unique<platform::SoundPlayer>(sound_backend_);
  if (!start) {
    ring_player_->Stop();
    return;
  }
  if (IsQuietProfile(GetPhoneProfile()) || !record_.sound) return;
  // A missing ring file plays nothing and is no error.
  ring_player_->Play(ring_sound_path_, true);
}

bool HubAlerts::IsRinging() const { return ring_player_ && ring_player_->IsPlaying(); }

void HubAlerts::Stop() {
  if (ring_player_) ring_player_->Stop();
  if (message_player_) message_player_->Stop();
  if (desktop_notifier_) desktop_notifier_->Close();
}
