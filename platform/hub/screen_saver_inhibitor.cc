// The screen-saver inhibit over D-Bus.
#include "platform/hub/screen_saver_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

#include <cstdlib>

namespace platform {

namespace {

constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kInterface[] = "org.freedesktop.ScreenSaver";
// The UI thread waits for the answer: a service that hangs must not hang
// the program with it.
constexpr int kCallTimeoutMs = 2000;

QDBusMessage MakeCall(const char* method) {
  return QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                                        QLatin1String(method));
}

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QString application)
    : application_(std::move(application)),
      connection_name_(QStringLiteral("quorvane-screensaver-%1").arg(reinterpret_cast<quintptr>(this))) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
  Release();
  QDBusConnection::disconnectFromBus(connection_name_);
}

bool ScreenSaverInhibitor::Inhibit(const QString& reason) {
  if (held()) return true;
  // Only the bus the environment names; none is started for us.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), connection_name_);
  if (!bus.isConnected()) return false;
  QDBusMessage call = MakeCall("Inhibit");
  call << application_ << reason;
  QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  cookie_ = reply.arguments().first().toUInt();
  return held();
}

void ScreenSaverInhibitor::Release() {
  if (!held()) return;
  const uint32_t cookie = cookie_;
  cookie_ = 0;
  QDBusConnection bus(connection_name_);
  if (!bus.isConnected()) return;
  QDBusMessage call = MakeCall("UnInhibit");
  call << cookie;
  // Not waited for: the service forgets a cookie whose owner leaves anyway.
  bus.send(call);
}

}  // namespace platform
