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

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAppName[] = "Quorvane";

QString NextConnectionName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("quorvane-notifier-%1").arg(counter.fetch_add(1));
}

QDBusMessage MakeCall(const char* method) {
  return QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                        QLatin1String(kInterface), QLatin1String(method));
}

}  // namespace

DesktopNotifier::DesktopNotifier()
    : server_reads_markup_(std::make_shared<bool>(true)), last_id_(std::make_shared<uint32_t>(0)) {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return;
  connection_name_ = NextConnectionName();
  auto bus = std::make_unique<QDBusConnection>(
      QDBusConnection::connectToBus(QString::fromUtf8(address), connection_name_));
  if (!bus->isConnected()) {
    QDBusConnection::disconnectFromBus(connection_name_);
    return;
  }
  bus_ = std::move(bus);
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(MakeCall("GetCapabilities")));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [markup = server_reads_markup_](QDBusPendingCallWatcher* call) {
                     QDBusPendingReply<QStringList> reply = *call;
                     if (!reply.isError()) *markup = reply.value().contains(QStringLiteral("body-markup"));
                     call->deleteLater();
                   });
}

DesktopNotifier::~DesktopNotifier() {
  if (!bus_) return;
  bus_.reset();
  QDBusConnection::disconnectFromBus(connection_name_);
}

bool DesktopNotifier::Available() const { return bus_ != nullptr; }

bool DesktopNotifier::Show(const QString& summary, const QString& body, int32_t timeout_ms,
                           bool silent) {
  if (!bus_) return false;
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quorvane"));
  if (silent) hints.insert(QStringLiteral("suppress-sound"), true);
  // The summary is never markup; the body may be, so it is escaped when the
  // server reads markup.
  const QString shown_body = *server_reads_markup_ ? EscapeMarkup(body) : body;
  QDBusMessage call = MakeCall("Notify");
  call << QString::fromLatin1(kAppName) << *last_id_ << QString() << summary << shown_body
       << QStringList() << hints << timeout_ms;
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [last = last_id_](QDBusPendingCallWatcher* pending) {
                     QDBusPendingReply<uint32_t> reply = *pending;
                     if (!reply.isError()) *last = reply.value();
                     pending->deleteLater();
                   });
  return true;
}

void DesktopNotifier::Close() {
  if (!bus_ || *last_id_ == 0) return;
  QDBusMessage call = MakeCall("CloseNotification");
  call << *last_id_;
  bus_->asyncCall(call);
  *last_id_ = 0;
}

QString DesktopNotifier::EscapeMarkup(const QString& text) {
  QString out;
  out.reserve(text.size());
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
