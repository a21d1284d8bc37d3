// Desktop notifications over D-Bus.
#include "platform/hub/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

// Sends notifications as asynchronous D-Bus calls and keeps their progress in a State shared with
// the reply handlers. The constructor connects and asks for the server's capabilities; Show stores
// the text and either sends it or leaves it queued while a call is in flight, in which case the
// reply handler sends it. Each Notify carries the id from the last successful reply, which is how
// the server knows what to replace. Replies arrive through the Qt event loop, and State has no
// lock of its own.
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAppName[] = "Quorvane";

// Qt looks connections up by name, so each notifier needs its own; otherwise disconnecting one
// would cut off another.
QString NextConnectionName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("quorvane-notifier-%1").arg(counter.fetch_add(1));
}

QDBusMessage MakeCall(const char* method) {
  return QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                        QLatin1String(kInterface), QLatin1String(method));
}

}  // namespace

DesktopNotifier::DesktopNotifier() : state_(std::make_shared<State>()) {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  // From here on a null bus_ marks the notifier as unavailable, and Show, Close and the destructor
  // test for it.
  if (!address || !*address) return;
  state_->connection_name = NextConnectionName();
  auto bus = std::make_unique<QDBusConnection>(
      QDBusConnection::connectToBus(QString::fromUtf8(address), state_->connection_name));
  if (!bus->isConnected()) {
    // Qt keeps the named connection even when connecting failed, so it is removed by name.
    QDBusConnection::disconnectFromBus(state_->connection_name);
    return;
  }
  bus_ = std::move(bus);
  pending_ = std::make_unique<QObject>();
  state_->pending = pending_.get();
  // A notification made before the answer waits for it, so that a server
  // without markup never shows escaped text.
  state_->in_flight = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(MakeCall("GetCapabilities")), pending_.get());
  // The handler captures the shared State and not this, so it never touches a destroyed notifier.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [state = state_](QDBusPendingCallWatcher* call) {
                     QDBusPendingReply<QStringList> reply = *call;
                     // On an error reads_markup stays true, and bodies go on being escaped.
                     if (!reply.isError()) {
                       state->reads_markup = reply.value().contains(QStringLiteral("body-markup"));
                     }
                     state->in_flight = false;
                     if (state->queued) Send(state);
                     call->deleteLater();
                   });
}

DesktopNotifier::~DesktopNotifier() {
  if (!bus_) return;
  // A call without its answer yet is dropped with its watcher.
  pending_.reset();
  bus_.reset();
  // Replies still on their way find the connection gone and send nothing.
  state_->queued = false;
  // Qt holds its own reference under the name, so dropping bus_ alone would not close the
  // connection.
  QDBusConnection::disconnectFromBus(state_->connection_name);
}

bool DesktopNotifier::Available() const { return bus_ != nullptr; }

bool DesktopNotifier::Show(const QString& summary, const QString& body, int32_t timeout_ms,
                           bool silent) {
  if (!bus_) return false;
  state_->summary = summary;
  state_->body = body;
  state_->timeout_ms = timeout_ms;
  state_->silent = silent;
  // There is one slot, not a list: if B and C are shown while A is in flight, C overwrites B and
  // only C follows A.
  state_->queued = true;
  if (!state_->in_flight) Send(state_);
  return true;
}

void DesktopNotifier::Send(const std::shared_ptr<State>& state) {
  state->queued = false;
  // The connection is looked up by name because a reply handler has only the State; once the name
  // is disconnected, the lookup gives an unconnected object and the send ends here.
  QDBusConnection bus(state->connection_name);
  if (!bus.isConnected() || !state->pending) return;
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quorvane"));
  if (state->silent) hints.insert(QStringLiteral("suppress-sound"), true);
  // The summary is never markup; the body may be, so it is escaped when the
  // server reads markup.
  const QString body = state->reads_markup ? EscapeMarkup(state->body) : state->body;
  QDBusMessage call = MakeCall("Notify");
  // Order and types must match the signature of Notify: name, id to replace, icon, summary, body,
  // actions, hints, timeout. The id has to go out unsigned and the timeout signed. An id of 0 asks
  // for a new notification.
  call << QString::fromLatin1(kAppName) << state->last_id << QString() << state->summary << body
       << QStringList() << hints << state->timeout_ms;
  state->in_flight = true;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), state->pending);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [state](QDBusPendingCallWatcher* pending) {
                     QDBusPendingReply<uint32_t> reply = *pending;
                     // A failed call leaves the earlier id in place, so the next send still tries
                     // to replace that notification.
                     if (!reply.isError()) state->last_id = reply.value();
                     state->in_flight = false;
                     if (state->queued) Send(state);
                     pending->deleteLater();
                   });
}

void DesktopNotifier::Close() {
  if (!bus_) return;
  // Drops a waiting notification as well, so that the next reply does not bring it up after the
  // close.
  state_->queued = false;
  if (state_->last_id == 0) return;
  QDBusMessage call = MakeCall("CloseNotification");
  call << state_->last_id;
  bus_->asyncCall(call);
  // With the id cleared, the next Show asks for a new notification instead of replacing the closed
  // one.
  state_->last_id = 0;
}

QString DesktopNotifier::EscapeMarkup(const QString& text) {
  QString out;
  out.reserve(text.size());
  // Each input character is handled once, so the ampersands added here are not escaped again: a<b
  // becomes a&lt;b, while a literal &lt; becomes &amp;lt; and is displayed as it was typed.
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&':
        out += QStringLiteral("&amp;");
        break;
      case '<':
        out += QStringLiteral("&lt;");
        break;
      case '>':
        out += QStringLiteral("&gt;");
        break;
      case '"':
        out += QStringLiteral("&quot;");
        break;
      case '\'':
        out += QStringLiteral("&apos;");
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace platform
