// "REGISTER": not SASL but in-band registration (XEP-0077) of a new account,
// run by the login task before the real authentication.
#ifndef QUORVANE_NET_XMPP_SASL_REGISTER_MECHANISM_H_
#define QUORVANE_NET_XMPP_SASL_REGISTER_MECHANISM_H_

#include <memory>
#include <string>

#include "net/base/crypt_string.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/sasl_mechanism.h"

namespace buzz {

class SaslRegisterMechanism : public SaslMechanism {
 public:
  SaslRegisterMechanism(const Jid& user_jid, const talk_base::CryptString& password)
      : user_jid_(user_jid), password_(password) {}

  std::string GetMechanismName() override { return "REGISTER"; }
  // The registration request: an iq set with id "register" holding the node
  // as user name and the password.
  std::unique_ptr<XmlElement> StartSaslAuth() override;

 private:
  Jid user_jid_;
  talk_base::CryptString password_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_SASL_REGISTER_MECHANISM_H_
