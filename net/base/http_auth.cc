// Proxy authentication: Basic and Digest here, NTLM and Negotiate through
// the platform's security provider.
#include "net/base/http_auth.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/base/base64.h"
#include "net/base/http_data.h"
#include "net/base/md5.h"
#include "net/base/random.h"
#include "platform/secret_text.h"

namespace talk_base {
namespace {

// Limits of the identity record the providers were written for.
constexpr size_t kMaxDomainLength = 15;
// Longer user names and passwords are cut to these lengths in StartNegotiate, not refused.
constexpr size_t kMaxUserLength = 255;
constexpr size_t kMaxPasswordLength = 255;

// A handshake that has not finished after this many continuations is
// going nowhere.
constexpr uint32_t kMaxNegotiateSteps = 9;

// The password out of its holder, for as long as one answer takes.
class PasswordCopy {
 public:
  // One character more than the password, for the terminator; view() leaves it out again.
  explicit PasswordCopy(const CryptString& password) : text_(password.GetLength() + 1) {
    password.CopyTo(text_.data(), true);
  }
  // Points into text_, so the view must not be used once this object is gone.
  std::string_view view() const { return std::string_view(text_.data(), text_.size() - 1); }

 private:
  platform::SecretText text_;
};

// Wraps a value as an HTTP quoted string, putting a backslash before each quote and backslash:
// CORP\ann becomes "CORP\\ann".
std::string Quote(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Ends the hash, so the context takes no more input without a new MD5Init. Each snprintf writes
// two digits and a terminator, which the next pair overwrites; the extra byte of the buffer holds
// the last one.
std::string MD5Hex(MD5Context* md5) {
  uint8_t digest[kMD5DigestLength];
  MD5Final(md5, digest);
  char hex[2 * kMD5DigestLength + 1];
  for (size_t i = 0; i < kMD5DigestLength; ++i) {
    std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  }
  return std::string(hex, 2 * kMD5DigestLength);
}

// Successive calls hash as one run of bytes: "a", ":" and "b" give the same digest as "a:b".
void MD5Add(MD5Context* md5, std::string_view text) { MD5Update(md5, text.data(), text.size()); }

// 128 bits from the system's generator, as 32 lower-case hex digits: the
// client nonce must not be guessable from anything the proxy sees.
std::string ClientNonce() {
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    // The zero padding keeps each word at eight digits (0x1f gives 0000001f), so the nonce has a
    // fixed length.
    std::snprintf(word, sizeof(word), "%08x", CreateRandomId());
    nonce += word;
  }
  return nonce;
}

HttpAuthResult AnswerBasic(const std::string& username, const CryptString& password,
                           std::unique_ptr<HttpAuthContext>* context, std::string* response,
                           const std::string& auth_method) {
  // An existing context means that our one answer was already sent and the proxy challenged again,
  // so the same credentials are not repeated.
  if (*context || username.empty()) return HAR_CREDENTIALS;
  *context = std::make_unique<HttpAuthContext>(auth_method);

  PasswordCopy secret(password);
  std::string plain;
  // Reserving the full size up front keeps the appends from reallocating, which would leave parts
  // of the password in freed memory that the wipe below cannot reach.
  plain.reserve(username.size() + 1 + secret.view().size());
  plain.append(username).append(1, ':').append(secret.view());
  *response = auth_method + " " + Base64::Encode(plain);
  platform::WipeString(&plain);
  return HAR_RESPONSE;
}

HttpAuthResult AnswerDigest(const AttributeList& args, const std::string& method,
                            const std::string& uri, const std::string& username,
                            const CryptString& password,
                            std::unique_ptr<HttpAuthContext>* context, std::string* response,
                            const std::string& auth_method) {
  // As with Basic, there is one answer per exchange; a second challenge ends it, whatever nonce it
  // brings.
  if (*context || username.empty()) return HAR_CREDENTIALS;
  *context = std::make_unique<HttpAuthContext>(auth_method);

  const std::string cnonce = ClientNonce();
  // The count of requests sent with this nonce, as eight hex digits. It stays at one because a
  // context answers only once.
  const std::string nc = "00000001";
  std::string realm, nonce, qop, opaque;
  FindAttribute(args, "realm", &realm);
  FindAttribute(args, "nonce", &nonce);
  // The results, not the strings, decide below whether qop and opaque take part in the answer.
  const bool has_qop = FindAttribute(args, "qop", &qop);
  const bool has_opaque = FindAttribute(args, "opaque", &opaque);

  MD5Context md5;
  MD5Init(&md5);
  {
    // Hashes username:realm:password piece by piece, so no joined string ever holds the password,
    // and the block ends the copy's life as soon as it has been hashed.
    PasswordCopy secret(password);
    MD5Add(&md5, username);
    MD5Add(&md5, ":");
    MD5Add(&md5, realm);
    MD5Add(&md5, ":");
    MD5Add(&md5, secret.view());
  }
  const std::string ha1 = MD5Hex(&md5);  // MD5Final clears the context
  // The proxy recomputes this from the request it receives, so method and uri must be exactly
  // those of the request that carries the answer.
  const std::string ha2 = MD5HexDigest(method + ":" + uri);

  std::string middle = nonce;
  if (has_qop) {
    // Replaces whatever list the proxy offered, such as "auth,auth-int", by the one value we
    // answer with. The same string goes into the hash and the header, which have to agree.
    qop = "auth";
    middle += ":" + nc + ":" + cnonce + ":" + qop;
  }
  const std::string digest = MD5HexDigest(ha1 + ":" + middle + ":" + ha2);

  std::string out = auth_method;
  // The header carries the escaped forms, while the hashes above were taken over the raw values.
  out += " username=" + Quote(username);
  out += ", realm=" + Quote(realm);
  out += ", nonce=" + Quote(nonce);
  out += ", uri=" + Quote(uri);
  if (has_qop) {
    // qop and nc are sent without quotes, unlike the values around them.
    out += ", qop=" + qop;
    out += ", nc=" + nc;
    out += ", cnonce=" + Quote(cnonce);
  }
  out += ", response=\"" + digest + "\"";
  if (has_opaque) out += ", opaque=" + Quote(opaque);
  *response = out;
  return HAR_RESPONSE;
}

// The first round of NTLM or Negotiate: credentials, then the first token.
HttpAuthResult StartNegotiate(platform::SecurityPackage package, const SocketAddress& server,
                              const std::string& username, const CryptString* password,
                              std::unique_ptr<HttpAuthContext>* context, std::string* token,
                              const std::string& auth_method) {
  std::unique_ptr<platform::ClientSecurityContext> security;
  // Without a password holder or a user name, the provider gets no identity and uses the logged-on
  // user.
  if (password != nullptr && !username.empty()) {
    platform::SecurityIdentity identity;
    size_t slash = username.find('\\');
    if (slash == std::string::npos) {
      identity.user = username.substr(0, kMaxUserLength);
    } else {
      // CORP\ann splits at 4 into domain CORP and user ann. A domain over the limit is cut, but
      // the user still starts right after the backslash; if nothing follows it, the user is empty.
      identity.domain = username.substr(0, std::min(slash, kMaxDomainLength));
      identity.user = username.substr(slash + 1, kMaxUserLength);
    }
    PasswordCopy secret(*password);
    identity.password = secret.view().substr(0, kMaxPasswordLength);
    security = platform::ClientSecurityContext::Create(package, server.HostAsString(), &identity);
  } else {
    security = platform::ClientSecurityContext::Create(package, server.HostAsString(), nullptr);
  }
  if (!security) return HAR_IGNORE;
  // No challenge has arrived yet, so the first step gets empty input. On failure the provider is
  // freed here and the context stays null.
  if (security->Step(std::string(), token) == platform::ClientSecurityContext::Status::kFailed) {
    return HAR_IGNORE;
  }
  *context = std::make_unique<NegotiateAuthContext>(auth_method, std::move(security),
                                                    password != nullptr && !username.empty());
  return HAR_RESPONSE;
}

HttpAuthResult AnswerNegotiate(const AttributeList& args, const SocketAddress& server,
                               const std::string& username, const CryptString& password,
                               std::unique_ptr<HttpAuthContext>* context, std::string* response,
                               const std::string& auth_method) {
  const platform::SecurityPackage package = EqualsIgnoreCase(auth_method, "negotiate")
                                                ? platform::SecurityPackage::kNegotiate
                                                : platform::SecurityPackage::kNtlm;
  std::string token;
  HttpAuthResult result;
  if (!*context) {
    result = StartNegotiate(package, server, username, &password, context, &token, auth_method);
  } else {
    // The scheme matched, so the context is ours.
    auto* negotiate = static_cast<NegotiateAuthContext*>(context->get());
    // Counted before the input is looked at: nine continuations pass and the tenth fails. A
    // restart below makes a new context, whose count begins at zero.
    if (++negotiate->steps > kMaxNegotiateSteps) return HAR_ERROR;
    std::string encoded;
    // Entry 0 is the scheme name, so the proxy's token is entry 1. A bare "NTLM" has none, leaving
    // the input empty.
    GetAttributeAt(args, 1, &encoded, nullptr);
    std::string input = Base64::Decode(encoded);
    if (input.empty()) {
      // The proxy refused what we sent. Explicit credentials get one more
      // try as the logged-on user; the logged-on user gets none.
      if (!negotiate->specified) return HAR_CREDENTIALS;
      // Frees the object that negotiate points to; it must not be used after this.
      context->reset();
      // The null password selects the logged-on user and marks the new context as not specified,
      // so another refusal ends the exchange.
      result = StartNegotiate(package, server, username, nullptr, context, &token, auth_method);
    } else {
      if (negotiate->security->Step(input, &token) ==
          platform::ClientSecurityContext::Status::kFailed) {
        return HAR_ERROR;
      }
      result = HAR_RESPONSE;
    }
  }
  // On any other result the caller's response is left untouched.
  if (result != HAR_RESPONSE) return result;
  *response = auth_method + " " + Base64::Encode(token);
  return HAR_RESPONSE;
}

}  // namespace

HttpAuthResult AnswerAuthChallenge(const char* challenge, size_t length,
                                   const SocketAddress& server, const std::string& method,
                                   const std::string& uri, const std::string& username,
                                   const CryptString& password,
                                   std::unique_ptr<HttpAuthContext>* context,
                                   std::string* response, std::string* auth_method) {
  AttributeList args;
  ParseHeaderAttributes(challenge, length, args);
  auth_method->clear();
  if (args.empty()) return HAR_IGNORE;
  *auth_method = args[0].first;

  // This check is what makes the cast in AnswerNegotiate valid: a context bearing an NTLM or
  // Negotiate name is only ever created by StartNegotiate.
  if (*context && (*context)->auth_method != *auth_method) return HAR_IGNORE;

  if (EqualsIgnoreCase(*auth_method, "basic")) {
    return AnswerBasic(username, password, context, response, *auth_method);
  }
  if (EqualsIgnoreCase(*auth_method, "digest")) {
    return AnswerDigest(args, method, uri, username, password, context, response, *auth_method);
  }
  if (EqualsIgnoreCase(*auth_method, "negotiate") || EqualsIgnoreCase(*auth_method, "ntlm")) {
    return AnswerNegotiate(args, server, username, password, context, response, *auth_method);
  }
  return HAR_IGNORE;
}

}  // namespace talk_base
