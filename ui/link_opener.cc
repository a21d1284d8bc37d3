// Link activation.
#include "ui/link_opener.h"

#include "platform/ui/message_box.h"
#include "platform/ui/shell.h"
#include "ui/phone_helper.h"

LinkOpener& LinkOpener::Get() {
  static LinkOpener opener;
  return opener;
}

QString LinkOpener::WebAddress(const QString& label) {
  if (label.startsWith(QLatin1String("http://")) || label.startsWith(QLatin1String("https://")))
    return label;
  if (label.startsWith(QLatin1String("www.")) || label.startsWith(QLatin1String("web.")))
    return QStringLiteral("http://") + label;
  return QString();
}

void LinkOpener::OpenUrl(const QString& label) {
  const QString address = WebAddress(label);
  if (!address.isEmpty()) platform_ui::ShellOpen(platform_ui::ShellAction::kOpenUrl, address);
}

void LinkOpener::DialNumber(const QString& label) {
  // No phone radio state to read here: the radio counts as on, as it does
  // on a device whose state cannot be read.
  DialPhoneNumber(label);
}

bool LinkOpener::OpenReceived(const QString& path, bool folder) {
  return platform_ui::ShellOpen(folder ? platform_ui::ShellAction::kOpenFolder
                                       : platform_ui::ShellAction::kOpenFile,
                                path);
}

void LinkOpener::ShowNote(const QString& text) { platform_ui::AfxMessageBox(text); }
