#include "app/disconnect_messages.h"

#include <QString>

#include "app/hub_windows.h"
#include "app/jabber.h"
#include "net/xmpp/xmpp_engine.h"
#include "platform/socket_error.h"

void DisconnectMessages::Show(int32_t account_id, int32_t error) {
  const QString caption = QStringLiteral("Quorvane");
  using Error = buzz::XmppEngine::Error;
  switch (error) {
    case Error::ERROR_AUTH_REFUSED:
      windows_->ShowMessage(
          QStringLiteral("User is not authorized (Check your username and password)"), caption);
      if (HubMainWindow* main_window = host_->GetMainWindow()) main_window->OnEditAccount();
      return;
    case Error::ERROR_TLS: {
      const int32_t subcode = last_subcode_.load();
      QString text = QStringLiteral("TLS could not be negotiated. ");
      if (platform::HasErrorText(subcode)) {
        text += QString::fromStdString(platform::ErrorText(subcode));
      } else {
        text += QStringLiteral("Error code (0x%1)").arg(static_cast<uint32_t>(subcode), 0, 16);
      }
      // The reason is a sentence of its own, whatever its source ends with.
      if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
      text += QStringLiteral(
          " If you know that the certificate provided by the jabber server is invalid, you may go "
          "to Menu > Options > Accounts > GoogleTalk/Jabber > Advanced and select \"Ignore Bad "
          "Certificate\".");
      windows_->ShowMessage(text, caption);
      if (HubMainWindow* main_window = host_->GetMainWindow()) main_window->OnEditAccount();
      return;
    }
    case Error::ERROR_REGISTRATION:
    case Error::ERROR_STREAM: {
      windows_->ShowMessage(
          error == Error::ERROR_REGISTRATION
              ? QStringLiteral("This username is already in use please try another username")
              : QStringLiteral("Unable to connect or disconnected from the server. Check your "
                               "connection Settings."),
          caption);
      // The box ran its own loop: the account may be gone by now.
      SettingsList& settings = host_->GetSettingsList();
      if (!host_->FindAccountById(account_id) || settings.empty()) return;
      windows_->RunConfigurationDialog(owner_, settings.front().get(), true);
      return;
    }
    case Error::ERROR_UNEXPECTED_START:
      windows_->ShowMessage(
          QStringLiteral("The version of Jabber running on the remote server is not supported"),
          caption);
      return;
    default:
      return;
  }
}

void DisconnectMessages::ShowLoggedOut(CJabber& account, int32_t account_id,
                                       const LoggedOutEvent& logged_out) {
  if (logged_out.error == buzz::XmppEngine::ERROR_SOCKET) {
    // Said once, while the retries go on, with what the system said.
    if (unreachable_told_ || !account.GetSettings()) return;
    unreachable_told_ = true;
    const talk_base::SocketAddress& server = account.GetSettings()->server();
    const QString reason = QString::fromStdString(platform::ErrorText(logged_out.subcode));
    windows_->ShowMessage(QStringLiteral("The server %1 (port %2) cannot be reached: %3.\n\nQuorvane keeps "
                                         "trying; choose Logout to stop.")
                              .arg(QString::fromStdString(server.HostAsString()))
                              .arg(server.GetPort())
                              .arg(reason),
                          QStringLiteral("Quorvane"));
    return;
  }
  if (logged_out.error == buzz::XmppEngine::ERROR_STREAM && !logged_out.stream_condition.empty()) {
    // Named, as a server names it: a domain the server does not serve is
    // no connection problem.
    const QString condition = QString::fromStdString(logged_out.stream_condition);
    const QString domain = account.GetSettings() ? QString::fromStdString(account.GetSettings()->host()) : QString();
    const QString text =
        condition.startsWith(QStringLiteral("host-unknown"))
            ? QStringLiteral("The server does not serve the domain \"%1\" (stream error: %2). Check the domain "
                             "of your user name.")
                  .arg(domain, condition)
            : QStringLiteral("Unable to connect or disconnected from the server. Check your connection Settings. "
                             "(stream error: %1)")
                  .arg(condition);
    windows_->ShowMessage(text, QStringLiteral("Quorvane"));
    SettingsList& settings = host_->GetSettingsList();
    if (!host_->FindAccountById(account_id) || settings.empty()) return;
    windows_->RunConfigurationDialog(owner_, settings.front().get(), true);
    return;
  }
  Show(account_id, logged_out.error);
}
