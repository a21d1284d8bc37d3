// Choosing and making the client's SASL mechanisms.
#include "net/xmpp/plain_sasl_handler.h"

#include <string.h>

#include <algorithm>

#include "net/xmpp/sasl_plain_mechanism.h"
#include "net/xmpp/sasl_register_mechanism.h"
#include "net/xmpp/sasl_scram_mechanism.h"

namespace buzz {

namespace {

// SASLprep changes nothing in a printable ASCII password (and refuses
// control characters, which no server would take either).
bool IsAscii(const talk_base::CryptString& password) {
  std::string text = password.CopyToString();
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  explicit_bzero(text.data(), text.size());
  return ascii;
}

}  // namespace

PlainSaslHandler::PlainSaslHandler(const Jid& user_jid, const talk_base::CryptString& password,
                                   bool allow_plain)
    : user_jid_(user_jid),
      password_(password),
      allow_plain_(allow_plain),
      password_is_ascii_(IsAscii(password)) {}

std::string PlainSaslHandler::ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                                      bool encrypted) {
  auto offered = [&](const char* name) {
    return std::find(mechanisms.begin(), mechanisms.end(), name) != mechanisms.end();
  };
  // SCRAM never shows the password to the server or the wire, so it is
  // fine on any stream; PLAIN hands it over and needs TLS (or the user's
  // explicit leave).
  const bool plain = (encrypted || allow_plain_) && offered("PLAIN");
  if (plain && !password_is_ascii_) return "PLAIN";
  for (const char* name : {"SCRAM-SHA-256", "SCRAM-SHA-1"}) {
    if (offered(name)) return name;
  }
  if (plain) return "PLAIN";
  return std::string();
}

std::unique_ptr<SaslMechanism> PlainSaslHandler::CreateSaslMechanism(const std::string& mechanism) {
  if (mechanism == "SCRAM-SHA-256") {
    return std::make_unique<SaslScramMechanism>(SaslScramMechanism::Hash::kSha256, user_jid_,
                                                password_);
  }
  if (mechanism == "SCRAM-SHA-1") {
    return std::make_unique<SaslScramMechanism>(SaslScramMechanism::Hash::kSha1, user_jid_,
                                                password_);
  }
  if (mechanism == "PLAIN") return std::make_unique<SaslPlainMechanism>(user_jid_, password_);
  if (mechanism == "REGISTER") {
    return std::make_unique<SaslRegisterMechanism>(user_jid_, password_);
  }
  return nullptr;
}

}  // namespace buzz
