// How the hub alerts the user: whether a new line or offer alerts at all (the
// alert switches against what the user sees, and the sound profile), the
// desktop notification with the message sound, and the ring of an incoming
// call.
#ifndef QUORVANE_APP_HUB_ALERTS_H_
#define QUORVANE_APP_HUB_ALERTS_H_

#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "app/hub_records.h"

class CBuddy;

namespace platform {
class DesktopNotifier;
class SoundPlayer;
class WaveBackend;
}  // namespace platform

class HubAlerts {
 public:
  using SoundBackend = std::function<std::unique_ptr<platform::WaveBackend>()>;
  // Whether the user has |buddy|'s conversation in view in the window he
  // works in.
  using InView = std::function<bool(const CBuddy* buddy)>;

  // |sound_backend| null: the playout back end the environment chooses.
  // |executable_path| empty: the running executable, beside which the sound
  // files lie.
  HubAlerts(SoundBackend sound_backend, std::string executable_path, InView in_view);
  ~HubAlerts();
  HubAlerts(const HubAlerts&) = delete;
  HubAlerts& operator=(const HubAlerts&) = delete;

  AlertRecord& record() { return record_; }
  bool ShouldAlert(const CBuddy* buddy);
  // The desktop notification (at most one of the program's is up), and with
  // the sound alert on, the message sound. Plain text.
  void ShowShellNotification(const QString& title, const QString& body);
  // Starts (looping, without blocking) or stops the ring of an incoming
  // call; silent under the "Silent" and "Meeting" profiles or with the sound
  // alert off.
  void PlayRing(bool start);
  bool IsRinging() const;
  // Ends the ring and any sound, and takes the desktop notification down.
  void Stop();

  // The sound profile's name ("Silent", "Meeting", ...), empty when unset.
  static QString GetPhoneProfile();
  std::string GetRingSoundPath() const;
  std::string GetMessageSoundPath() const;

 private:
  void BuildSoundPaths() const;

  SoundBackend sound_backend_;
  std::string executable_path_;
  InView in_view_;
  AlertRecord record_;
  std::unique_ptr<platform::SoundPlayer> ring_player_;
  std::unique_ptr<platform::SoundPlayer> message_player_;
  std::unique_ptr<platform::DesktopNotifier> desktop_notifier_;
  mutable std::string ring_sound_path_;
  mutable std::string message_sound_path_;
};

#endif  // QUORVANE_APP_HUB_ALERTS_H_
