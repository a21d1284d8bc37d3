// SASL PLAIN.
#include "net/xmpp/sasl_plain_mechanism.h"

#include <string.h>

#include "net/xmpp/constants.h"

namespace buzz {

namespace {

// The plain copies of the password die wiped.
void Wipe(std::string* secret) {
  // Zeroing has to come before clear(), which sets the size to 0 and would leave nothing to
  // overwrite.
  explicit_bzero(secret->data(), secret->size());
  secret->clear();
}

}  // namespace

std::unique_ptr<XmlElement> SaslPlainMechanism::StartSaslAuth() {
  auto auth = std::make_unique<XmlElement>(QN_SASL_AUTH, true);
  auth->AddAttr(QN_MECHANISM, "PLAIN");

  std::string password = password_.CopyToString();
  const std::string identity = AuthenticationIdentity(user_jid_);
  std::string credential;
  // The 2 counts the NULs. With the full size reserved, no append reallocates and leaves part of
  // the password behind in a freed buffer.
  credential.reserve(identity.size() + password.size() + 2);
  credential.push_back('\0');
  credential.append(identity);
  credential.push_back('\0');
  credential.append(password);
  Wipe(&password);

  auth->AddText(Base64Encode(credential));
  // Encoding comes first because Wipe also empties the string.
  Wipe(&credential);
  return auth;
}

}  // namespace buzz
