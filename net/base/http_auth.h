// Answers the authentication challenges of an HTTP proxy (Basic, Digest,
// NTLM, Negotiate), one "Proxy-Authenticate" value at a time, keeping the
// state of the exchange in a context that lives across its rounds.
#ifndef QUORVANE_NET_BASE_HTTP_AUTH_H_
#define QUORVANE_NET_BASE_HTTP_AUTH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/base/crypt_string.h"
#include "net/base/socket_address.h"
#include "platform/client_security_context.h"

namespace talk_base {

// The scheme in progress, as the challenge wrote it.
class HttpAuthContext {
 public:
  explicit HttpAuthContext(const std::string& auth) : auth_method(auth) {}
  virtual ~HttpAuthContext() = default;

  std::string auth_method;
};

// An NTLM or Negotiate handshake in progress.
class NegotiateAuthContext : public HttpAuthContext {
 public:
  NegotiateAuthContext(const std::string& auth,
                       std::unique_ptr<platform::ClientSecurityContext> security,
                       bool specified)
      : HttpAuthContext(auth), security(std::move(security)), specified(specified) {}

  std::unique_ptr<platform::ClientSecurityContext> security;
  uint32_t steps = 0;  // rounds after the first
  bool specified;      // made with the caller's user name, not the logged-on user's
};

enum HttpAuthResult : int32_t {
  HAR_RESPONSE = 0,     // send |response| as "Proxy-Authorization" and retry
  HAR_IGNORE = 1,       // unknown or other scheme, or no provider: try the next
  HAR_CREDENTIALS = 2,  // credentials missing or refused: give up
  HAR_ERROR = 3,        // provider failure or endless handshake: give up
};

// |context| starts null for an exchange; this creates, replaces or deletes
// it. |server| names the NTLM/Negotiate target; |method| and |uri| enter the
// Digest response.
HttpAuthResult AnswerAuthChallenge(const char* challenge, size_t length,
                                   const SocketAddress& server, const std::string& method,
                                   const std::string& uri, const std::string& username,
                                   const CryptString& password,
                                   std::unique_ptr<HttpAuthContext>* context,
                                   std::string* response, std::string* auth_method);

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_HTTP_AUTH_H_
