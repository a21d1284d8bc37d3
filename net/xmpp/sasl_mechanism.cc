// The SASL mechanism base.
#include "net/xmpp/sasl_mechanism.h"

#include "net/base/base64.h"
#include "net/xmpp/constants.h"

namespace buzz {

// Supplies what a mechanism falls back on when it does not override a step, plus the encoding and
// identity helpers that derived classes share.
std::unique_ptr<XmlElement> SaslMechanism::StartSaslAuth() {
  return std::make_unique<XmlElement>(QN_SASL_AUTH, true);
}

std::unique_ptr<XmlElement> SaslMechanism::HandleSaslChallenge(const XmlElement*) {
  return std::make_unique<XmlElement>(QN_SASL_ABORT, true);
}

std::string SaslMechanism::Base64Encode(const std::string& plain) {
  return talk_base::Base64::Encode(plain);
}

std::string SaslMechanism::AuthenticationIdentity(const Jid& user_jid) {
  if (user_jid.domain() == GetServiceNames().mail_domain) return user_jid.ToString();
  return user_jid.node();
}

}  // namespace buzz
