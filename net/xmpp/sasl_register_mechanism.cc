// The in-band registration request.
#include "net/xmpp/sasl_register_mechanism.h"

#include <string.h>

#include "net/xmpp/constants.h"

namespace buzz {

// Builds the account creation request from the inside out, filling the user name and password
// elements before the query goes into the iq.
std::unique_ptr<XmlElement> SaslRegisterMechanism::StartSaslAuth() {
  auto iq = std::make_unique<XmlElement>(QN_IQ);
  iq->AddAttr(QN_TYPE, STR_SET);
  iq->AddAttr(QN_ID, "register");
  auto* query = new XmlElement(QN_REGISTER_QUERY, true);
  auto* username = new XmlElement(QN_REGISTER_USERNAME);
  username->AddText(user_jid_.node());
  query->AddElement(username);
  auto* password = new XmlElement(QN_REGISTER_PASSWORD);
  std::string plain = password_.CopyToString();
  password->AddText(plain);
  // Cleared only after AddText has read it; a plain memset here could be dropped as a dead store.
  explicit_bzero(plain.data(), plain.size());
  query->AddElement(password);
  iq->AddElement(query);
  return iq;
}

}  // namespace buzz
