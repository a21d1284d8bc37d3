// Shell hand-offs through QDesktopServices.
#include "platform/ui/shell.h"

#include <QDesktopServices>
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
    return QDesktopServices::openUrl(url);
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

void SetShellHandler(ShellHandler handler) { Handler() = std::move(handler); }

}  // namespace platform_ui
