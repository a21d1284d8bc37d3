// What the login task asks of the engine's SASL handler: pick a mechanism
// from the server's offer and make it.
#ifndef QUORVANE_NET_XMPP_SASL_HANDLER_H_
#define QUORVANE_NET_XMPP_SASL_HANDLER_H_

#include <memory>
#include <string>
#include <vector>

#include "net/xmpp/sasl_mechanism.h"

namespace buzz {

class SaslHandler {
 public:
  virtual ~SaslHandler() = default;
  // |mechanisms| in the server's order; |encrypted| when TLS is active. The
  // empty text when none will do.
  virtual std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                              bool encrypted) = 0;
  // Null for a name the handler does not know.
  virtual std::unique_ptr<SaslMechanism> CreateSaslMechanism(const std::string& mechanism) = 0;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_SASL_HANDLER_H_
