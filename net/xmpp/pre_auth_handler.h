// An optional step before the XMPP login: a SASL handler that first runs an
// asynchronous check of its own (a token service, say) and then serves the
// login's authentication.
#ifndef QUORVANE_NET_XMPP_PRE_AUTH_HANDLER_H_
#define QUORVANE_NET_XMPP_PRE_AUTH_HANDLER_H_

#include <string>

#include "net/base/crypt_string.h"
#include "net/base/sigslot.h"
#include "net/base/socket_address.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/sasl_handler.h"

namespace buzz {

// What a refusing pre-authentication returned.
struct PreAuthChallenge {
  bool present = false;
  std::string first;
  std::string second;
};

class PreAuthHandler : public SaslHandler {
 public:
  virtual void StartPreXmppAuth(const Jid& jid, const talk_base::SocketAddress& server,
                                const talk_base::CryptString& pass,
                                const std::string& auth_cookie) = 0;
  virtual bool IsAuthDone() = 0;
  virtual bool IsAuthorized() = 0;
  virtual bool HadError() = 0;
  virtual int GetError() = 0;
  virtual PreAuthChallenge GetChallenge() = 0;
  virtual std::string GetAuthCookie() = 0;

  // Raised once the step is over.
  sigslot::signal0 SignalAuthDone;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_PRE_AUTH_HANDLER_H_
