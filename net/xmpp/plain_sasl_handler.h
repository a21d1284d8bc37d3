// The client's SASL handler: SCRAM-SHA-256, SCRAM-SHA-1 and PLAIN, and
// REGISTER when the login task asks for it by name.
#ifndef QUORVANE_NET_XMPP_PLAIN_SASL_HANDLER_H_
#define QUORVANE_NET_XMPP_PLAIN_SASL_HANDLER_H_

#include <memory>
#include <string>
#include <vector>

#include "net/base/crypt_string.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/sasl_handler.h"

namespace buzz {

class PlainSaslHandler : public SaslHandler {
 public:
  // |allow_plain|: PLAIN may be used without TLS.
  PlainSaslHandler(const Jid& user_jid, const talk_base::CryptString& password, bool allow_plain);

  // The first offered (names exactly so) of "SCRAM-SHA-256" and
  // "SCRAM-SHA-1", on any connection; else "PLAIN" when offered and the
  // connection is encrypted or plain is allowed; never "REGISTER". A
  // password with characters beyond ASCII takes PLAIN first wherever PLAIN
  // may go: servers prepare such passwords (SASLprep) before deriving their
  // SCRAM keys, and we cannot, so SCRAM would refuse some of them.
  std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                      bool encrypted) override;
  std::unique_ptr<SaslMechanism> CreateSaslMechanism(const std::string& mechanism) override;

 private:
  Jid user_jid_;
  talk_base::CryptString password_;
  bool allow_plain_;
  bool password_is_ascii_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_PLAIN_SASL_HANDLER_H_
