// Choosing and making the client's SASL mechanisms.
#include "net/xmpp/plain_sasl_handler.h"

#include <algorithm>

#include "net/xmpp/sasl_plain_mechanism.h"
#include "net/xmpp/sasl_register_mechanism.h"

namespace buzz {

std::string PlainSaslHandler::ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                                      bool encrypted) {
  if (!encrypted && !allow_plain_) return std::string();
  if (std::find(mechanisms.begin(), mechanisms.end(), "PLAIN") != mechanisms.end()) {
    return "PLAIN";
  }
  return std::string();
}

std::unique_ptr<SaslMechanism> PlainSaslHandler::CreateSaslMechanism(const std::string& mechanism) {
  if (mechanism == "PLAIN") return std::make_unique<SaslPlainMechanism>(user_jid_, password_);
  if (mechanism == "REGISTER") {
    return std::make_unique<SaslRegisterMechanism>(user_jid_, password_);
  }
  return nullptr;
}

}  // namespace buzz
