// SASL SCRAM-SHA-1 (RFC 5802) and SCRAM-SHA-256 (RFC 7677) without channel
// binding. Unlike PLAIN the password never reaches the server, and the
// server has to prove that it knows the password's keys before the login
// counts as a success.
#ifndef QUORVANE_NET_XMPP_SASL_SCRAM_MECHANISM_H_
#define QUORVANE_NET_XMPP_SASL_SCRAM_MECHANISM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/base/crypt_string.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/sasl_mechanism.h"

namespace buzz {

class SaslScramMechanism : public SaslMechanism {
 public:
  enum class Hash { kSha1, kSha256 };

  // Bounds on the server's iteration count: below the RFC's floor the keys
  // are too cheap to guess, and far above it a hostile server would have us
  // spin.
  static constexpr uint32_t kMinIterations = 4096;
  static constexpr uint32_t kMaxIterations = 1000000;

  // |client_nonce| empty: a fresh random one (tests pass the published
  // examples' nonces).
  SaslScramMechanism(Hash hash, const Jid& user_jid, const talk_base::CryptString& password,
                     std::string client_nonce = std::string());
  ~SaslScramMechanism() override;
  SaslScramMechanism(const SaslScramMechanism&) = delete;
  SaslScramMechanism& operator=(const SaslScramMechanism&) = delete;

  // "SCRAM-SHA-1" or "SCRAM-SHA-256".
  static const char* NameOf(Hash hash);

  std::string GetMechanismName() override { return NameOf(hash_); }
  // The client-first message: no channel binding, no authorization identity.
  std::unique_ptr<XmlElement> StartSaslAuth() override;
  // The server-first message gets the client-final message with our proof;
  // a server-final message sent as a challenge is checked and gets an empty
  // response. Null for anything malformed, unexpected or refused.
  std::unique_ptr<XmlElement> HandleSaslChallenge(const XmlElement* challenge) override;
  // True only once the server's signature was checked, here or in a
  // challenge before.
  bool HandleSaslSuccess(const XmlElement* success) override;

 private:
  enum class Step { kStart, kSentFirst, kSentFinal, kVerified, kFailed };

  // The server-first message; on success |client_final| holds our answer.
  bool AnswerServerFirst(std::string_view server_first, std::string* client_final);
  // A server-final message: true when it carries our expected signature.
  bool CheckServerFinal(std::string_view server_final);
  // The element's Base64 text, strictly decoded; "=" and nothing are both
  // the empty message.
  static bool DecodeBody(const XmlElement* element, std::string* out);

  const Hash hash_;
  Jid user_jid_;
  talk_base::CryptString password_;
  std::string client_nonce_;
  std::string client_first_bare_;
  // What the server's final message must carry; wiped when done.
  std::string server_signature_;
  Step step_ = Step::kStart;
};

// Keys derived from a password for one service are kept, in memory and for
// this process only, so that the next login there skips the slow
// derivation. They are found again only for the same mechanism, server,
// user, salt, iteration count and password.
struct ScramKeyCacheStats {
  uint64_t hits = 0;
  uint64_t derivations = 0;
};
ScramKeyCacheStats GetScramKeyCacheStats();
// Forgets (and wipes) every kept key.
void ClearScramKeyCache();

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_SASL_SCRAM_MECHANISM_H_
