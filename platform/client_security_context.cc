// NTLM and Negotiate client contexts over GSSAPI, or none at all when the
// build found no GSSAPI.
#include "platform/client_security_context.h"

#if defined(QUORVANE_HAVE_GSSAPI)
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#endif

#include "platform/sanitizer_build.h"

#if defined(QUORVANE_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

#if defined(QUORVANE_HAVE_GSSAPI)
namespace {

// 1.3.6.1.4.1.311.2.2.10, the NTLM security support provider.
gss_OID_desc kNtlmMech = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
// 1.3.6.1.5.5.2, SPNEGO: what HTTP's Negotiate scheme carries.
gss_OID_desc kSpnegoMech = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// Replay and sequence detection and confidentiality, as HTTP clients ask.
constexpr OM_uint32 kRequestFlags = GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG | GSS_C_CONF_FLAG;

// Owns one GSSAPI name and releases it on destruction. Import is meant to be called once per
// object, as it overwrites name_ without releasing an earlier name.
class GssName {
 public:
  ~GssName() {
    OM_uint32 minor;
    if (name_ != GSS_C_NO_NAME) gss_release_name(&minor, &name_);
  }
  bool Import(const std::string& text, gss_OID type) {
    OM_uint32 minor;
    // The buffer carries its length, so no terminating zero is needed; the cast is there because
    // GSSAPI's buffer type has no const form.
    gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
    return gss_import_name(&minor, &buffer, type, &name_) == GSS_S_COMPLETE;
  }
  gss_name_t get() const { return name_; }

 private:
  gss_name_t name_ = GSS_C_NO_NAME;
};

class GssContext : public ClientSecurityContext {
 public:
  // Takes over |credentials| and releases them in the destructor. |mech| is only pointed to and
  // must outlive the context, which the static mechanism descriptors do.
  GssContext(gss_OID mech, gss_cred_id_t credentials) : mech_(mech), credentials_(credentials) {}
  ~GssContext() override {
    OM_uint32 minor;
    if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
    if (credentials_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &credentials_);
  }

  // Must succeed before the first Step, which passes the name as the peer to authenticate to. The
  // host-based form is the service, an at sign and the host.
  bool SetTarget(const std::string& host) {
    return target_.Import("HTTP@" + host, GSS_C_NT_HOSTBASED_SERVICE);
  }

  // Runs one round of the handshake: |input| is the peer's token, empty on the first call, and
  // |output| receives the token to send back. The output can hold a token even with kComplete, so
  // the caller has to look at it before treating the exchange as over.
  Status Step(const std::string& input, std::string* output) override {
    OM_uint32 minor = 0;
    gss_buffer_desc in{input.size(), const_cast<char*>(input.data())};
    gss_buffer_desc out{0, nullptr};
    // The first call creates context_ and later calls continue it, so the rounds of one handshake
    // must go through the same object.
    OM_uint32 major = gss_init_sec_context(
        &minor, credentials_, &context_, target_.get(), mech_, kRequestFlags, GSS_C_INDEFINITE,
        GSS_C_NO_CHANNEL_BINDINGS, input.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out, nullptr,
        nullptr);
    // Copied before the release, which frees the memory out.value points to.
    output->assign(static_cast<const char*>(out.value), out.length);
    gss_release_buffer(&minor, &out);
    // GSS_ERROR looks at the error bits only; the need for another round is a supplementary bit,
    // tested separately below.
    if (GSS_ERROR(major)) return Status::kFailed;
    return (major & GSS_S_CONTINUE_NEEDED) ? Status::kContinue : Status::kComplete;
  }

 private:
  gss_OID mech_;
  gss_cred_id_t credentials_;
  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
  GssName target_;
};

gss_cred_id_t AcquireCredentials(gss_OID mech, const SecurityIdentity* identity) {
  OM_uint32 minor;
  gss_OID_set_desc mechs{1, mech};
  gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
  // Without an identity the credentials are the default ones of the user the process runs as.
  if (identity == nullptr) {
    OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs,
                                       GSS_C_INITIATE, &credentials, nullptr, nullptr);
    return major == GSS_S_COMPLETE ? credentials : GSS_C_NO_CREDENTIAL;
  }
  // The mechanisms read DOMAIN\user themselves.
  std::string principal =
      identity->domain.empty() ? identity->user : identity->domain + "\\" + identity->user;
  GssName name;
  // With a domain the name is the domain, a backslash and the user; without one it is the user
  // alone.
  if (!name.Import(principal, GSS_C_NT_USER_NAME)) return GSS_C_NO_CREDENTIAL;
  gss_buffer_desc password{identity->password.size(),
                           const_cast<char*>(identity->password.data())};
#if defined(QUORVANE_ADDRESS_SANITIZER)
  // gss-ntlmssp loads OpenSSL digests for every password it hashes and
  // never frees them: about 6 KB per credential, not ours to report.
  __lsan::ScopedDisabler not_our_leak;
#endif
  OM_uint32 major = gss_acquire_cred_with_password(&minor, name.get(), &password,
                                                   GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                                                   &credentials, nullptr, nullptr);
  // The caller owns the credentials returned here; GSS_C_NO_CREDENTIAL stands for any failure.
  return major == GSS_S_COMPLETE ? credentials : GSS_C_NO_CREDENTIAL;
}

}  // namespace

// Returns a context whose first token has yet to be made by Step, or null when the credentials or
// the target name cannot be had.
std::unique_ptr<ClientSecurityContext> ClientSecurityContext::Create(
    SecurityPackage package, const std::string& target_host, const SecurityIdentity* identity) {
  gss_OID mech = package == SecurityPackage::kNtlm ? &kNtlmMech : &kSpnegoMech;
  gss_cred_id_t credentials = AcquireCredentials(mech, identity);
  // Must be caught here: GSSAPI reads GSS_C_NO_CREDENTIAL as the default credentials, so going on
  // after a failed explicit identity would authenticate as the process's own user.
  if (credentials == GSS_C_NO_CREDENTIAL) return nullptr;
  auto context = std::make_unique<GssContext>(mech, credentials);
  // The context already owns the credentials, so dropping it here releases them as well.
  if (!context->SetTarget(target_host)) return nullptr;
  return context;
}

#else  // !QUORVANE_HAVE_GSSAPI

// Null is also the result of a failed creation in the GSSAPI build, so callers handle both with
// the same check.
std::unique_ptr<ClientSecurityContext> ClientSecurityContext::Create(SecurityPackage,
                                                                     const std::string&,
                                                                     const SecurityIdentity*) {
  return nullptr;
}

#endif

}  // namespace platform
