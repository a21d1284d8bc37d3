// SASL PLAIN (RFC 4616) with an empty authorization identity.
#ifndef QUORVANE_NET_XMPP_SASL_PLAIN_MECHANISM_H_
#define QUORVANE_NET_XMPP_SASL_PLAIN_MECHANISM_H_

#include <memory>
#include <string>

#include "net/base/crypt_string.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/sasl_mechanism.h"

namespace buzz {

class SaslPlainMechanism : public SaslMechanism {
 public:
  SaslPlainMechanism(const Jid& user_jid, const talk_base::CryptString& password)
      : user_jid_(user_jid), password_(password) {}

  std::string GetMechanismName() override { return "PLAIN"; }
  // An auth element whose text is the Base64 of NUL, identity, NUL,
  // password. The identity is the whole JID for users of the service's mail
  // domain and the node alone for everyone else.
  std::unique_ptr<XmlElement> StartSaslAuth() override;

 private:
  Jid user_jid_;
  talk_base::CryptString password_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_SASL_PLAIN_MECHANISM_H_
