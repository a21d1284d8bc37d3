// Shell hand-offs to xdg-open, started with an argument vector (no shell
// ever parses the address or path): web addresses, and files and folders
// by absolute path. Nothing is run here; the desktop picks the program.
#include "platform/ui/shell.h"

#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace platform_ui {
namespace {

ShellHandler& Handler() {
  static ShellHandler handler;
  return handler;
}

}  // namespace

bool ShellOpen(ShellAction action, const QString& target) {
  if (Handler()) return Handler()(action, target);
  if (action == ShellAction::kOpenUrl) {
    QUrl url(target, QUrl::StrictMode);
    // Only web addresses go to the browser; anything else a message carried
    // (file:, javascript:, a custom scheme) is not opened.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
      return false;
    // The address goes as one argument, exactly as written.
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{target});
  }
  // An absolute path only: it cannot be taken for one of xdg-open's options.
  if (!target.startsWith(QLatin1Char('/'))) return false;
  return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{target});
}

void SetShellHandler(ShellHandler handler) { Handler() = std::move(handler); }

}  // namespace platform_ui
