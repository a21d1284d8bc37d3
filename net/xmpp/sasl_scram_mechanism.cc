// SCRAM client: the exchange, its checks and the kept keys.
#include "net/xmpp/sasl_scram_mechanism.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "net/base/base64.h"
#include "net/xmpp/constants.h"

namespace buzz {

namespace {

using Digest = std::array<unsigned char, EVP_MAX_MD_SIZE>;

// Random bytes behind the client nonce; 24 give 32 Base64 characters.
constexpr int kNonceBytes = 24;
// Logins to a handful of accounts and servers; the oldest go first.
constexpr size_t kMaxKeptKeys = 32;

// We do no channel binding: "n" says so. ("y" would claim we could and
// make a server that offers a -PLUS variant refuse us as a downgrade.)
constexpr std::string_view kGs2Header = "n,,";

const EVP_MD* Md(SaslScramMechanism::Hash hash) {
  return hash == SaslScramMechanism::Hash::kSha256 ? EVP_sha256() : EVP_sha1();
}

size_t DigestSize(SaslScramMechanism::Hash hash) {
  return static_cast<size_t>(EVP_MD_get_size(Md(hash)));
}

void Wipe(std::string* secret) {
  OPENSSL_cleanse(secret->data(), secret->size());
  secret->clear();
}

void Wipe(Digest* digest) { OPENSSL_cleanse(digest->data(), digest->size()); }

bool Hmac(const EVP_MD* md, const unsigned char* key, size_t key_size, std::string_view data,
          Digest* out) {
  unsigned int size = 0;
  return HMAC(md, key, static_cast<int>(key_size),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out->data(),
              &size) != nullptr;
}

// RFC 5802's saslname: ',' and '=' may not appear as they are.
std::string EscapeUserName(const std::string& name) {
  std::string escaped;
  escaped.reserve(name.size());
  for (char c : name) {
    if (c == ',') {
      escaped += "=2C";
    } else if (c == '=') {
      escaped += "=3D";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Printable ASCII except ',': what a nonce may hold.
bool IsNonceText(std::string_view text) {
  for (char c : text) {
    if (c < 0x21 || c > 0x7E || c == ',') return false;
  }
  return true;
}

// Splits "a=x,b=y" into its attributes. False when a part is not one letter
// followed by '='.
bool SplitAttributes(std::string_view message,
                     std::vector<std::pair<char, std::string_view>>* attributes) {
  attributes->clear();
  size_t start = 0;
  while (true) {
    size_t end = message.find(',', start);
    std::string_view part =
        message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.size() < 2 || part[1] != '=') return false;
    char name = part[0];
    if (!((name >= 'a' && name <= 'z') || (name >= 'A' && name <= 'Z'))) return false;
    attributes->emplace_back(name, part.substr(2));
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The kept keys. The password itself is never kept: entries are found by
// an HMAC of it under a key made afresh for each process, so a changed
// password finds nothing and the table says nothing about the password.
class KeyCache {
 public:
  static KeyCache& Get() {
    static KeyCache* cache = new KeyCache();
    return *cache;
  }

  // The entry's identity; empty when no random key could be had (nothing
  // is kept then).
  std::string Identity(SaslScramMechanism::Hash hash, const std::string& server,
                       const std::string& user, const std::string& salt, uint32_t iterations,
                       const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!keyed_) {
      if (RAND_bytes(password_key_.data(), static_cast<int>(password_key_.size())) != 1) {
        return std::string();
      }
      keyed_ = true;
    }
    Digest password_digest;
    if (!Hmac(EVP_sha256(), password_key_.data(), password_key_.size(), password,
              &password_digest)) {
      return std::string();
    }
    std::string identity = SaslScramMechanism::NameOf(hash);
    for (const std::string* part : {&server, &user, &salt}) {
      // Lengths first, so that no two different sets of parts run together
      // into the same text.
      identity += std::to_string(part->size());
      identity += ':';
      identity += *part;
    }
    identity += std::to_string(iterations);
    identity += ':';
    identity.append(reinterpret_cast<const char*>(password_digest.data()), 32);
    Wipe(&password_digest);
    return identity;
  }

  bool Find(const std::string& identity, Digest* client_key, Digest* server_key) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.identity != identity) continue;
      *client_key = entry.client_key;
      *server_key = entry.server_key;
      ++stats_.hits;
      return true;
    }
    return false;
  }

  void Store(std::string identity, const Digest& client_key, const Digest& server_key) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.derivations;
    if (identity.empty()) return;
    // Two logins on different threads may both have derived the same keys.
    for (const Entry& entry : entries_) {
      if (entry.identity == identity) {
        Wipe(&identity);
        return;
      }
    }
    if (entries_.size() >= kMaxKeptKeys) {
      Forget(&entries_.front());
      entries_.pop_front();
    }
    entries_.push_back(Entry{std::move(identity), client_key, server_key});
  }

  ScramKeyCacheStats stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_) Forget(&entry);
    entries_.clear();
  }

 private:
  struct Entry {
    std::string identity;
    Digest client_key;
    Digest server_key;
  };

  static void Forget(Entry* entry) {
    Wipe(&entry->identity);
    Wipe(&entry->client_key);
    Wipe(&entry->server_key);
  }

  std::mutex mutex_;
  bool keyed_ = false;
  std::array<unsigned char, 32> password_key_{};
  std::deque<Entry> entries_;
  ScramKeyCacheStats stats_;
};

}  // namespace

SaslScramMechanism::SaslScramMechanism(Hash hash, const Jid& user_jid,
                                       const talk_base::CryptString& password,
                                       std::string client_nonce)
    : hash_(hash),
      user_jid_(user_jid),
      password_(password),
      client_nonce_(std::move(client_nonce)) {}

SaslScramMechanism::~SaslScramMechanism() { Wipe(&server_signature_); }

const char* SaslScramMechanism::NameOf(Hash hash) {
  return hash == Hash::kSha256 ? "SCRAM-SHA-256" : "SCRAM-SHA-1";
}

std::unique_ptr<XmlElement> SaslScramMechanism::StartSaslAuth() {
  if (step_ != Step::kStart) return nullptr;
  if (client_nonce_.empty()) {
    std::string random(kNonceBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), kNonceBytes) != 1) {
      step_ = Step::kFailed;
      return nullptr;
    }
    client_nonce_ = Base64Encode(random);
  }
  client_first_bare_ =
      "n=" + EscapeUserName(AuthenticationIdentity(user_jid_)) + ",r=" + client_nonce_;
  auto auth = std::make_unique<XmlElement>(QN_SASL_AUTH, true);
  auth->AddAttr(QN_MECHANISM, GetMechanismName());
  auth->AddText(Base64Encode(std::string(kGs2Header) + client_first_bare_));
  step_ = Step::kSentFirst;
  return auth;
}

std::unique_ptr<XmlElement> SaslScramMechanism::HandleSaslChallenge(const XmlElement* challenge) {
  std::string message;
  const bool decoded = DecodeBody(challenge, &message);
  if (decoded && step_ == Step::kSentFirst) {
    std::string client_final;
    if (AnswerServerFirst(message, &client_final)) {
      step_ = Step::kSentFinal;
      auto response = std::make_unique<XmlElement>(QN_SASL_RESPONSE, true);
      response->AddText(Base64Encode(client_final));
      return response;
    }
  } else if (decoded && step_ == Step::kSentFinal) {
    // Some servers send their final message as a challenge and the success
    // after our (empty) answer.
    if (CheckServerFinal(message)) {
      step_ = Step::kVerified;
      return std::make_unique<XmlElement>(QN_SASL_RESPONSE, true);
    }
  }
  step_ = Step::kFailed;
  Wipe(&server_signature_);
  return nullptr;
}

bool SaslScramMechanism::HandleSaslSuccess(const XmlElement* success) {
  std::string message;
  bool accepted = false;
  if (DecodeBody(success, &message)) {
    if (step_ == Step::kSentFinal) {
      // The usual case: the server's final message rides on the success.
      accepted = !message.empty() && CheckServerFinal(message);
    } else if (step_ == Step::kVerified) {
      accepted = message.empty() || CheckServerFinal(message);
    }
  }
  step_ = accepted ? Step::kVerified : Step::kFailed;
  Wipe(&server_signature_);
  return accepted;
}

bool SaslScramMechanism::DecodeBody(const XmlElement* element, std::string* out) {
  std::string text = element->BodyText();
  if (text.empty() || text == "=") {
    out->clear();
    return true;
  }
  return talk_base::Base64::DecodeStrict(text, out);
}

bool SaslScramMechanism::AnswerServerFirst(std::string_view server_first,
                                           std::string* client_final) {
  std::vector<std::pair<char, std::string_view>> attributes;
  if (!SplitAttributes(server_first, &attributes)) return false;
  if (attributes[0].first == 'e') {
    // Not a server-first message, but the server's verdict all the same.
    set_refused();
    return false;
  }
  if (attributes.size() < 3) return false;
  // The order is fixed; a leading "m" is an extension we would have to
  // understand, so we may not go on.
  if (attributes[0].first == 'm') {
    set_declined_by_us();
    return false;
  }
  if (attributes[0].first != 'r' || attributes[1].first != 's' || attributes[2].first != 'i') {
    return false;
  }
  const std::string_view nonce = attributes[0].second;
  if (!IsNonceText(nonce) || nonce.size() <= client_nonce_.size() ||
      nonce.substr(0, client_nonce_.size()) != client_nonce_) {
    return false;
  }
  std::string salt;
  if (!talk_base::Base64::DecodeStrict(attributes[1].second, &salt) || salt.empty()) return false;
  const std::string_view count_text = attributes[2].second;
  if (count_text.empty() || count_text[0] == '0' ||
      count_text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  // A well-formed count we will not spend our time on (or whose keys are
  // too cheap) is our choice, not the server's fault: another mechanism
  // may still do.
  uint32_t iterations = 0;
  const std::errc error =
      std::from_chars(count_text.data(), count_text.data() + count_text.size(), iterations).ec;
  if (error != std::errc() || iterations < kMinIterations || iterations > kMaxIterations) {
    set_declined_by_us();
    return false;
  }

  const EVP_MD* md = Md(hash_);
  const size_t size = DigestSize(hash_);
  Digest client_key{}, server_key{};
  {
    std::string password = password_.CopyToString();
    std::string identity = KeyCache::Get().Identity(
        hash_, user_jid_.domain(), AuthenticationIdentity(user_jid_), salt, iterations, password);
    if (!KeyCache::Get().Find(identity, &client_key, &server_key)) {
      Digest salted{};
      bool ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                  reinterpret_cast<const unsigned char*>(salt.data()),
                                  static_cast<int>(salt.size()), static_cast<int>(iterations), md,
                                  static_cast<int>(size), salted.data()) == 1 &&
                Hmac(md, salted.data(), size, "Client Key", &client_key) &&
                Hmac(md, salted.data(), size, "Server Key", &server_key);
      Wipe(&salted);
      if (!ok) {
        set_declined_by_us();
        Wipe(&password);
        Wipe(&identity);
        Wipe(&client_key);
        Wipe(&server_key);
        return false;
      }
      KeyCache::Get().Store(std::move(identity), client_key, server_key);
    }
    Wipe(&password);
    Wipe(&identity);
  }

  std::string without_proof =
      "c=" + Base64Encode(std::string(kGs2Header)) + ",r=" + std::string(nonce);
  std::string auth_message =
      client_first_bare_ + "," + std::string(server_first) + "," + without_proof;

  Digest stored_key{}, client_signature{}, server_signature{};
  unsigned int stored_size = 0;
  bool ok =
      EVP_Digest(client_key.data(), size, stored_key.data(), &stored_size, md, nullptr) == 1 &&
      Hmac(md, stored_key.data(), size, auth_message, &client_signature) &&
      Hmac(md, server_key.data(), size, auth_message, &server_signature);
  if (ok) {
    std::string proof(size, '\0');
    for (size_t i = 0; i < size; ++i) {
      proof[i] = static_cast<char>(client_key[i] ^ client_signature[i]);
    }
    *client_final = without_proof + ",p=" + Base64Encode(proof);
    Wipe(&proof);
    server_signature_.assign(reinterpret_cast<const char*>(server_signature.data()), size);
  }
  Wipe(&client_key);
  Wipe(&server_key);
  Wipe(&stored_key);
  Wipe(&client_signature);
  Wipe(&server_signature);
  return ok;
}

bool SaslScramMechanism::CheckServerFinal(std::string_view server_final) {
  std::vector<std::pair<char, std::string_view>> attributes;
  if (!SplitAttributes(server_final, &attributes)) return false;
  if (attributes[0].first == 'e') {
    // The server's own verdict (invalid-proof, unknown-user...).
    set_refused();
    return false;
  }
  if (attributes[0].first != 'v' || server_signature_.empty()) return false;
  std::string signature;
  if (!talk_base::Base64::DecodeStrict(attributes[0].second, &signature)) return false;
  return signature.size() == server_signature_.size() &&
         CRYPTO_memcmp(signature.data(), server_signature_.data(), signature.size()) == 0;
}

ScramKeyCacheStats GetScramKeyCacheStats() { return KeyCache::Get().stats(); }

void ClearScramKeyCache() { KeyCache::Get().Clear(); }

}  // namespace buzz
