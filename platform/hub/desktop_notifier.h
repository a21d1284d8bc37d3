// Desktop notifications (org.freedesktop.Notifications on the session bus),
// in place of the handheld's shell notification icon: at most one of the
// program's notifications is up at a time, each new one replacing the last.
// Without a session bus nothing is sent and the caller shows its notices
// only inside the program.
#ifndef QUORVANE_PLATFORM_HUB_DESKTOP_NOTIFIER_H_
#define QUORVANE_PLATFORM_HUB_DESKTOP_NOTIFIER_H_

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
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
  bool ServerReadsMarkup() const { return state_->reads_markup; }
  uint32_t LastId() const { return state_->last_id; }

  // Text made safe for a server that interprets markup in the body.
  static QString EscapeMarkup(const QString& text);

 private:
  // Shared with the replies still on their way, which may outlive this.
  struct State {
    QString connection_name;
    // Owns the calls still waiting for their answers; gone with the
    // notifier, which takes them with it.
    QPointer<QObject> pending;
    // Until the server answered, it is assumed to read markup, so that
    // text from the network is never taken for markup.
    bool reads_markup = true;
    uint32_t last_id = 0;
    // A notification waits while the server's capabilities are not known
    // yet, and while the one before has no id yet (so that it replaces that
    // one instead of standing beside it).
    bool in_flight = false;
    bool queued = false;
    QString summary;
    QString body;
    int32_t timeout_ms = 0;
    bool silent = false;
  };
  static void Send(const std::shared_ptr<State>& state);

  std::unique_ptr<QDBusConnection> bus_;
  std::unique_ptr<QObject> pending_;
  std::shared_ptr<State> state_;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_HUB_DESKTOP_NOTIFIER_H_
