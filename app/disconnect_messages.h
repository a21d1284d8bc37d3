// What the user is told when an account's stream closed with an error: a
// refused login or a failed TLS negotiation opens the account's settings, a
// taken user name or a broken stream the connection settings, an unknown
// server version is only told; an unreachable server is told once while the
// retries go on; any other close says nothing.
#ifndef QUORVANE_APP_DISCONNECT_MESSAGES_H_
#define QUORVANE_APP_DISCONNECT_MESSAGES_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/hub_event.h"

class CJabber;
class CMainApp;
class HubMainWindow;
class HubWindowFactory;

namespace buzz {
class XmppClientSettings;
}

class DisconnectMessages {
 public:
  using SettingsList = std::vector<std::unique_ptr<buzz::XmppClientSettings>>;

  // What the messages ask of the hub, UI thread.
  class Host {
   public:
    virtual ~Host() = default;
    virtual HubMainWindow* GetMainWindow() const = 0;
    virtual CJabber* FindAccountById(int32_t account_id) const = 0;
    virtual SettingsList& GetSettingsList() = 0;
  };

  // |owner| only owns the dialogs (the window factory's argument).
  DisconnectMessages(Host* host, CMainApp* owner, HubWindowFactory* windows)
      : host_(host), owner_(owner), windows_(windows) {}

  // The message box (and the settings dialog) |error| asks for.
  void Show(int32_t account_id, int32_t error);
  // The whole message of |account|'s close: an unreachable server is told
  // once until ResetUnreachable(), a stream error the server named with its
  // condition, any other as Show() tells it.
  void ShowLoggedOut(CJabber& account, int32_t account_id, const LoggedOutEvent& logged_out);
  // After a login or the user's Logout an unreachable server is told again.
  void ResetUnreachable() { unreachable_told_ = false; }

  // The platform's code behind the latest close; written by every account's
  // XMPP thread.
  std::atomic<int32_t>* last_subcode() { return &last_subcode_; }

 private:
  Host* host_;
  CMainApp* owner_;
  HubWindowFactory* windows_;
  std::atomic<int32_t> last_subcode_{0};
  // The server was said to be out of reach.
  bool unreachable_told_ = false;
};

#endif  // QUORVANE_APP_DISCONNECT_MESSAGES_H_
