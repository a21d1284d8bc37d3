// The client side of an NTLM or Negotiate handshake, as HTTP proxy
// authentication needs it: credentials for a package, then one token out for
// each token in. On Linux it runs over GSSAPI (gss-ntlmssp for NTLM, SPNEGO
// for Negotiate); where GSSAPI or the mechanism is missing, nothing starts.
#ifndef QUORVANE_PLATFORM_CLIENT_SECURITY_CONTEXT_H_
#define QUORVANE_PLATFORM_CLIENT_SECURITY_CONTEXT_H_

#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class SecurityPackage { kNtlm, kNegotiate };

// Explicit credentials. The password is only borrowed for the call that
// acquires the credentials; the caller wipes its copy.
struct SecurityIdentity {
  std::string domain;
  std::string user;
  std::string_view password;
};

class ClientSecurityContext {
 public:
  enum class Status { kComplete, kContinue, kFailed };

  virtual ~ClientSecurityContext() = default;

  // Acquires credentials (|identity|, or the logged-on user's when null) for
  // |package| and a service on |target_host|. Null when the package cannot
  // start here: no GSSAPI, no mechanism, or no usable credentials.
  static std::unique_ptr<ClientSecurityContext> Create(
      SecurityPackage package, const std::string& target_host,
      const SecurityIdentity* identity);

  // One round: |input| is empty on the first. |output| receives the token to
  // send (possibly empty when the handshake is complete).
  virtual Status Step(const std::string& input, std::string* output) = 0;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_CLIENT_SECURITY_CONTEXT_H_
