// Keeps the desktop from going idle (screen saver, blanking, the idle
// suspend that follows them) while a call is up: an inhibit over the
// session bus's org.freedesktop.ScreenSaver interface, released again when
// the call ends. Where no session bus or no such service exists nothing
// happens, as on a desktop that never idles.
#ifndef QUORVANE_PLATFORM_HUB_SCREEN_SAVER_INHIBITOR_H_
#define QUORVANE_PLATFORM_HUB_SCREEN_SAVER_INHIBITOR_H_

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

class ScreenSaverInhibitor {
 public:
  // |application| names the program to the service.
  explicit ScreenSaverInhibitor(QString application);
  // Releases an inhibit still held.
  ~ScreenSaverInhibitor();
  ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
  ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

  // Holds the desktop awake, giving |reason|; a second call while held does
  // nothing. False when no service took it.
  bool Inhibit(const QString& reason);
  // Lets the desktop idle again.
  void Release();
  bool held() const { return cookie_ != 0; }

 private:
  QString application_;
  QString connection_name_;
  uint32_t cookie_ = 0;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_HUB_SCREEN_SAVER_INHIBITOR_H_
