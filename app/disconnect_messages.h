// What the user is told when an account's stream closed with an error: a
// refused login, a failed TLS negotiation or a server without a usable
// sign-in mechanism (told once while the retries go on) opens the account's
// settings, a taken user name or a stream the server will not take the
// connection settings, an unknown server version is only told. A passing
// fault (the server shut down or restarted, the connection was reset, the
// server cannot be reached or its name not found) is one notice per outage,
// which needs no answer and is taken back once signed in again; any other
// close says nothing.
#ifndef QUORVANE_APP_DISCONNECT_MESSAGES_H_
#define QUORVANE_APP_DISCONNECT_MESSAGES_H_

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/hub_event.h"

class CJabber;
struct HubServices;

class DisconnectMessages {
 public:
  // |services| outlives the messages.
  explicit DisconnectMessages(const HubServices* services) : services_(services) {}

  // The message box (and the settings dialog) |error| asks for.
  void Show(int32_t account_id, int32_t error);
  // The whole message of |account|'s close: a passing fault is told once
  // per outage as a notice, a stream error the server named with its
  // condition, any other as Show() tells it.
  void ShowLoggedOut(CJabber& account, int32_t account_id, const LoggedOutEvent& logged_out);
  // Signed in again, or the user's Logout ended the retries: the outage is
  // over, its notice goes, and the next one is told again.
  void EndOutage();

  // A close that only waits for the server to come back.
  static bool IsPassingFault(const LoggedOutEvent& logged_out);
  // A close by a newer sign-in of the same address elsewhere.
  static bool IsReplacedSession(const LoggedOutEvent& logged_out);
  // The notice of a passing fault of |account|'s connection.
  static QString OutageText(const CJabber& account, const LoggedOutEvent& logged_out);

  // The platform's code behind the latest close; written by every account's
  // XMPP thread.
  std::atomic<int32_t>* last_subcode() { return &last_subcode_; }

 private:
  const HubServices* services_;
  std::atomic<int32_t> last_subcode_{0};
  // This outage was told already.
  bool outage_told_ = false;
  // The server's lack of a usable sign-in mechanism was told in this outage.
  bool no_mechanism_told_ = false;
};

#endif  // QUORVANE_APP_DISCONNECT_MESSAGES_H_
