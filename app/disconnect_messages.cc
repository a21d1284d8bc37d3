/*
 * Turns the close of an account's stream into what the user sees: a notice, a message box, a
 * settings dialog or nothing. ShowLoggedOut() is the way in and sorts the close in a fixed order:
 * passing faults first, then a missing sign-in mechanism, a replaced session, a stream error with
 * a condition, and last whatever Show() picks by the error number alone. Two flags keep the
 * retries of one outage from repeating themselves, and they stay set until EndOutage() clears
 * them.
 */
#include "app/disconnect_messages.h"

#include <QString>

#include "app/account_directory.h"
#include "app/disconnect_policy.h"
#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "net/xmpp/xmpp_engine.h"
#include "platform/socket_error.h"

void DisconnectMessages::Show(int32_t account_id, int32_t error) {
  const QString caption = QStringLiteral("Quorvane");
  using Error = buzz::XmppEngine::Error;
  switch (error) {
    case Error::ERROR_AUTH_REFUSED:
      services_->windows->ShowMessage(
          QStringLiteral("User is not authorized (Check your username and password)"), caption);
      // Runs after the box has returned; without a main window the message is all the user gets.
      if (HubMainWindow* main_window = services_->main_window) main_window->OnEditAccount();
      return;
    case Error::ERROR_AUTH_NOT_POSSIBLE:
      services_->windows->ShowMessage(
          QStringLiteral(
              "Authentication could not be negotiated: the server offers no way of signing "
              "in that Quorvane may use on this connection. Check the account's settings "
              "(TLS, plain-text passwords).\n\nQuorvane keeps trying; choose Logout to stop."),
          caption);
      if (HubMainWindow* main_window = services_->main_window) main_window->OnEditAccount();
      return;
    case Error::ERROR_TLS: {
      // Loaded once, so that the test and the text below speak of the same code even if an XMPP
      // thread stores a newer one meanwhile.
      const int32_t subcode = last_subcode_.load();
      QString text = QStringLiteral("TLS could not be negotiated. ");
      if (platform::HasErrorText(subcode)) {
        text += QString::fromStdString(platform::ErrorText(subcode));
      } else {
        // The cast shows the bit pattern of a negative code: -1 reads 0xffffffff.
        text += QStringLiteral("Error code (0x%1)").arg(static_cast<uint32_t>(subcode), 0, 16);
      }
      // The reason is a sentence of its own, whatever its source ends with.
      if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
      text += QStringLiteral(
          " If you know that the certificate provided by the jabber server is invalid, you may go "
          "to Menu > Options > Accounts > GoogleTalk/Jabber > Advanced and select \"Ignore Bad "
          "Certificate\".");
      services_->windows->ShowMessage(text, caption);
      if (HubMainWindow* main_window = services_->main_window) main_window->OnEditAccount();
      return;
    }
    // Both errors end in the connection settings and differ only in the text. A stream error gets
    // here from ShowLoggedOut() only when it has no condition, since a named one is told there.
    case Error::ERROR_REGISTRATION:
    case Error::ERROR_STREAM: {
      services_->windows->ShowMessage(
          error == Error::ERROR_REGISTRATION
              ? QStringLiteral("This username is already in use please try another username")
              : QStringLiteral("Unable to connect or disconnected from the server. Check your "
                               "connection Settings."),
          caption);
      // The box ran its own loop: the account may be gone by now.
      AccountDirectory::SettingsList& settings = services_->accounts->GetSettingsList();
      // The account is looked up again by its id, and the empty test protects front() below.
      if (!services_->accounts->FindAccountById(account_id) || settings.empty()) return;
      services_->windows->RunConfigurationDialog(services_, settings.front().get(), true);
      return;
    }
    case Error::ERROR_UNEXPECTED_START:
      services_->windows->ShowMessage(
          QStringLiteral("The version of Jabber running on the remote server is not supported"),
          caption);
      return;
    default:
      return;
  }
}

// Only a stream error needs its condition looked at: "system-shutdown" passes, while
// "host-unknown" or an empty condition does not. Refused logins, TLS failures and the other errors
// fall to the default and are told in a box.
bool DisconnectMessages::IsPassingFault(const LoggedOutEvent& logged_out) {
  using Error = buzz::XmppEngine::Error;
  switch (logged_out.error) {
    case Error::ERROR_SOCKET:
    case Error::ERROR_CONNECTION_CLOSED:
    case Error::ERROR_SERVER_CLOSED:
      return true;
    case Error::ERROR_STREAM:
      return IsPassingStreamCondition(logged_out.stream_condition);
    default:
      return false;
  }
}

bool DisconnectMessages::IsReplacedSession(const LoggedOutEvent& logged_out) {
  // The condition counts only together with ERROR_STREAM; text after a colon does not matter, so
  // "conflict: replaced" matches too.
  return logged_out.error == buzz::XmppEngine::ERROR_STREAM &&
         IsReplacedSessionCondition(logged_out.stream_condition);
}

// Goes from the most specific cause to the least, and the first match returns. It expects a close
// that IsPassingFault() accepted, as every wording speaks of a connection that will be tried
// again.
QString DisconnectMessages::OutageText(const CJabber& account, const LoggedOutEvent& logged_out) {
  const buzz::XmppClientSettings* settings = account.GetSettings();
  // An account without settings gets a default address, so the text is still built, without a real
  // host.
  const talk_base::SocketAddress server =
      settings ? settings->server() : talk_base::SocketAddress();
  const QString host = QString::fromStdString(server.HostAsString());
  const QString keeps_trying = QStringLiteral("Quorvane keeps trying; choose Logout to stop.");
  if (logged_out.error == buzz::XmppEngine::ERROR_STREAM) {
    const QString condition = QString::fromStdString(logged_out.stream_condition);
    // Matched by its beginning, because the server's own text may follow the condition. The other
    // passing conditions get the general sentence below, with the condition in brackets.
    if (condition.startsWith(QStringLiteral("system-shutdown"))) {
      return QStringLiteral(
                 "The server %1 is shutting down or restarting.\n\nQuorvane signs in again "
                 "when it is back; choose Logout to stop.")
          .arg(host);
    }
    // One arg() call with all three strings fills the markers in a single pass, so a "%1" inside
    // the server's text stays as it is.
    return QStringLiteral("The server %1 closed the connection for now (%2).\n\n%3")
        .arg(host, condition, keeps_trying);
  }
  // Has to come before the general socket case, which would otherwise say that a server whose name
  // was never resolved cannot be reached.
  if (logged_out.error == buzz::XmppEngine::ERROR_SOCKET &&
      logged_out.subcode == platform::WSAHOST_NOT_FOUND) {
    return QStringLiteral("The server name \"%1\" cannot be found: %2.\n\n%3")
        .arg(QString::fromStdString(server.hostname()),
             QString::fromStdString(platform::ErrorText(logged_out.subcode)), keeps_trying);
  }
  // These codes belong to a connection that was already up. A refused connect, for instance,
  // leaves this false and is told as a server that cannot be reached.
  const bool dropped = logged_out.subcode == platform::WSAESHUTDOWN ||
                       logged_out.subcode == platform::WSAECONNRESET ||
                       logged_out.subcode == platform::WSAECONNABORTED;
  // Tested ahead of the port case below, which would take these closes as well. Each arg() fills
  // the lowest marker left: the host %1, the port %2, and the last call %3 and %4.
  if (logged_out.error == buzz::XmppEngine::ERROR_SOCKET && dropped) {
    // An open connection that went: the server stopped, restarted or the
    // way to it broke.
    return QStringLiteral("The connection to the server %1 (port %2) was lost: %3.\n\n%4")
        .arg(host)
        .arg(server.GetPort())
        .arg(QString::fromStdString(platform::ErrorText(logged_out.subcode)), keeps_trying);
  }
  // With port 0 there is no port worth naming, and the close falls to the plain sentence at the
  // end.
  if (logged_out.error == buzz::XmppEngine::ERROR_SOCKET && server.GetPort() != 0) {
    return QStringLiteral("The server %1 (port %2) cannot be reached: %3.\n\n%4")
        .arg(host)
        .arg(server.GetPort())
        .arg(QString::fromStdString(platform::ErrorText(logged_out.subcode)), keeps_trying);
  }
  // Also serves closes that carry no socket error, such as the server ending the stream itself.
  return QStringLiteral("The connection to the server %1 was lost.\n\n%2").arg(host, keeps_trying);
}

// Clears both flags, so that the next passing fault and the next missing mechanism are told again.
// The notice is withdrawn whether or not one was shown in this outage.
void DisconnectMessages::EndOutage() {
  outage_told_ = false;
  no_mechanism_told_ = false;
  services_->windows->WithdrawNotice();
}

// The account may be gone once a box has returned, so what is needed from |account| is copied into
// strings before the box, and afterwards only |account_id| is used.
void DisconnectMessages::ShowLoggedOut(CJabber& account, int32_t account_id,
                                       const LoggedOutEvent& logged_out) {
  // Comes first so that a passing stream condition never reaches the stream error branch below,
  // which would open the settings at each retry.
  if (IsPassingFault(logged_out)) {
    // Told once, while the retries go on; nothing to answer, nothing to
    // change in the settings.
    if (outage_told_) return;
    outage_told_ = true;
    services_->windows->ShowNotice(OutageText(account, logged_out), QStringLiteral("Quorvane"));
    return;
  }
  if (logged_out.error == buzz::XmppEngine::ERROR_AUTH_NOT_POSSIBLE) {
    // Retried: the server may offer another way in next time. The cause
    // and the settings are shown once per outage, not at every attempt.
    if (no_mechanism_told_) return;
    // Does not return: neither branch below takes this error, so Show() tells it and opens the
    // account's settings.
    no_mechanism_told_ = true;
  }
  // Must precede the next branch, which would take "conflict" for a connection problem and open
  // the settings.
  if (IsReplacedSession(logged_out)) {
    // Nothing in the settings is wrong, and signing in again is the user's
    // own choice: it signs the other place out.
    const buzz::XmppClientSettings* settings = account.GetSettings();
    const QString address =
        settings ? QString::fromStdString(settings->user() + "@" + settings->host()) : QString();
    services_->windows->ShowMessage(
        QStringLiteral("The account %1 was signed in from another place, which ended this "
                       "session (stream error: %2).\n\nQuorvane does not sign in again on its "
                       "own, as that would sign the other place out; choose Login to use the "
                       "account here.")
            .arg(address, QString::fromStdString(logged_out.stream_condition)),
        QStringLiteral("Quorvane"));
    return;
  }
  // What is left here is a named condition that is neither passing nor a conflict. An empty one
  // goes on to Show(), whose text does without it.
  if (logged_out.error == buzz::XmppEngine::ERROR_STREAM && !logged_out.stream_condition.empty()) {
    // Named, as a server names it: a domain the server does not serve is
    // no connection problem.
    const QString condition = QString::fromStdString(logged_out.stream_condition);
    const QString domain = account.GetSettings() ? QString::fromStdString(account.GetSettings()->host()) : QString();
    // "host-unknown" followed by the server's text still matches by its beginning, and the whole
    // condition is shown.
    const QString text =
        condition.startsWith(QStringLiteral("host-unknown"))
            ? QStringLiteral("The server does not serve the domain \"%1\" (stream error: %2). Check the domain "
                             "of your user name.")
                  .arg(domain, condition)
            : QStringLiteral("Unable to connect or disconnected from the server. Check your connection Settings. "
                             "(stream error: %1)")
                  .arg(condition);
    services_->windows->ShowMessage(text, QStringLiteral("Quorvane"));
    AccountDirectory::SettingsList& settings = services_->accounts->GetSettingsList();
    // As in Show(), the account can have been removed while the box was open; then no dialog
    // follows.
    if (!services_->accounts->FindAccountById(account_id) || settings.empty()) return;
    services_->windows->RunConfigurationDialog(services_, settings.front().get(), true);
    return;
  }
  // Takes the errors no branch above has finished with; those Show() has no case for, such as a
  // failed resource binding, end without a word.
  Show(account_id, logged_out.error);
}
