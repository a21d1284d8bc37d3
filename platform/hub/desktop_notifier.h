// Desktop notifications (org.freedesktop.Notifications on the session bus),
// in place of the handheld's shell notification icon: at most one of the
// program's notifications is up at a time, each new one replacing the last.
// Without a session bus nothing is sent and the caller shows its notices
// only inside the program.
#ifndef QUORVANE_PLATFORM_HUB_DESKTOP_NOTIFIER_H_
#define QUORVANE_PLATFORM_HUB_DESKTOP_NOTIFIER_H_

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

class DesktopNotifier {
 public:
  // Connects to the bus DBUS_SESSION_BUS_ADDRESS names (never starting
  // one) and asks the notification server what it takes.
  DesktopNotifier();
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // True when a session bus is connected.
  bool Available() const;
  // Sends a notification replacing the program's last one; it does not wait
  // for the server. |summary| and |body| are plain text: a server that
  // reads markup gets them escaped. With |silent| the server is asked not
  // to play its own sound. False when there is no bus.
  bool Show(const QString& summary, const QString& body, int32_t timeout_ms, bool silent);
  // Takes the program's notification down.
  void Close();

  // What the server said so far: whether it reads markup (true until it
  // answered), and the id of the program's notification (0: none yet).
  bool ServerReadsMarkup() const { return *server_reads_markup_; }
  uint32_t LastId() const { return *last_id_; }

  // Text made safe for a server that interprets markup in the body.
  static QString EscapeMarkup(const QString& text);

 private:
  QString connection_name_;
  std::unique_ptr<QDBusConnection> bus_;
  // Whether the server interprets markup: until it has answered, it is
  // assumed to, so that text from the network is never taken for markup.
  std::shared_ptr<bool> server_reads_markup_;
  // The id of the program's last notification, once the server gave it.
  std::shared_ptr<uint32_t> last_id_;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_HUB_DESKTOP_NOTIFIER_H_
