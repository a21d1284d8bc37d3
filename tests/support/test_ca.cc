// The test CA's certificates, made with OpenSSL's own API so that even
// unit tests, which start no processes, can have them.
#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <memory>
#include <utility>
#include <vector>

namespace testing_support {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using Extensions = std::vector<std::pair<int, const char*>>;

// In seconds, as X509_gmtime_adj wants its offset: -30 days become -2592000.
constexpr long kDay = 24 * 60 * 60;

// Written in the syntax of OpenSSL's subjectAltName setting, which X509V3_EXT_nconf_nid parses.
const char kServerAltNames[] = "DNS:localhost,DNS:conference.localhost,IP:127.0.0.1";

// P-256 keys: made in a blink, unlike RSA ones.
KeyPtr MakeKey() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// The key is borrowed and must outlive the MakeCert call. Negative days lie in the past, so -30 to
// -1 describes a validity that is already over.
struct CertRequest {
  EVP_PKEY* key;
  const char* common_name;
  long valid_from_days;  // relative to now
  long valid_to_days;
  Extensions extensions;
};

// Signed by |issuer| with |issuer_key|, or by itself when |issuer| is null.
CertPtr MakeCert(const CertRequest& request, X509* issuer, EVP_PKEY* issuer_key) {
  // Each certificate gets a serial number of its own, since issuer and serial together identify a
  // certificate.
  static long next_serial = 1;
  CertPtr cert(X509_new(), &X509_free);
  if (!cert) return cert;
  X509* c = cert.get();
  // This points into the certificate, so the entries added below land in it directly. For a
  // self-signed one the same name is copied as issuer, which is why that step comes after both
  // entries.
  X509_NAME* name = X509_get_subject_name(c);
  X509V3_CTX context;
  // The chain stops at the first failing step; |ok| then keeps extensions and signature from being
  // tried.
  bool ok = X509_set_version(c, X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(c), next_serial++) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(c), request.valid_from_days * kDay) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(c), request.valid_to_days * kDay) != nullptr &&
            X509_set_pubkey(c, request.key) == 1 &&
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("Quorvane tests"),
                                       -1, -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(
                name, "CN", MBSTRING_ASC,
                reinterpret_cast<const unsigned char*>(request.common_name), -1, -1, 0) == 1 &&
            X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1;
  X509V3_set_ctx_nodb(&context);
  // The context gives the extensions their subject: "hash" derives the key identifier from the
  // public key of |c|, which therefore has to be set by now.
  X509V3_set_ctx(&context, issuer ? issuer : c, c, nullptr, nullptr, 0);
  for (const auto& [nid, value] : request.extensions) {
    if (!ok) break;
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value);
    ok = extension != nullptr && X509_add_ext(c, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed in either case; freeing null does nothing.
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers all fields and extensions. A null result is
  // how callers learn of any failure.
  if (!ok || X509_sign(c, issuer_key, EVP_sha256()) <= 0) cert.reset();
  return cert;
}

bool WriteCert(const std::string& path, X509* cert) {
  BIO* file = BIO_new_file(path.c_str(), "w");
  bool ok = file != nullptr && PEM_write_bio_X509(file, cert) == 1;
  // Freeing the BIO also closes the file; null, from a file that could not be opened, is accepted.
  BIO_free(file);
  return ok;
}

// No cipher and no passphrase: the key is stored unencrypted, so a server can load it without
// asking.
bool WriteKey(const std::string& path, EVP_PKEY* key) {
  BIO* file = BIO_new_file(path.c_str(), "w");
  bool ok = file != nullptr &&
            PEM_write_bio_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  BIO_free(file);
  return ok;
}

// |usage| is the one part that varies: "serverAuth", or "clientAuth" for the certificate a TLS
// client should refuse from a server.
Extensions ServerExtensions(const char* usage) {
  return {{NID_basic_constraints, "CA:FALSE"},
          {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
          {NID_ext_key_usage, usage},
          {NID_subject_key_identifier, "hash"},
          {NID_subject_alt_name, kServerAltNames}};
}

}  // namespace

// A function's static object is made once even when threads race for it, and destroyed at program
// exit together with its folder.
const TestCa& TestCa::Get() {
  static TestCa instance;
  return instance;
}

TestCa::TestCa() {
  ok_ = folder_.ok() && Make();
  // Set only after everything was made, so a failure leaves the program's trusted roots as they
  // were.
  if (ok_) setenv("SSL_CERT_FILE", ca_cert_.c_str(), 1);
}

// The CA comes first because its name and key sign most of the others. The first failure ends the
// work, and files written before it stay in the folder.
bool TestCa::Make() {
  KeyPtr ca_key = MakeKey();
  if (!ca_key) return false;
  // With a null issuer the CA signs itself. Its validity begins a day back, so a clock slightly
  // behind still accepts it.
  CertPtr ca = MakeCert({ca_key.get(),
                         "Quorvane test CA",
                         -1,
                         365,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}}},
                        nullptr, ca_key.get());
  ca_cert_ = folder_ / "ca.pem";
  if (!ca || !WriteCert(ca_cert_, ca.get())) return false;

  struct Server {
    CertFiles* files;
    const char* stem;
    bool self_signed;
    long from_days;
    long to_days;
    const char* usage;
  };
  // Each row after the first departs from the good certificate in one respect: the signer, the
  // validity or the usage. "expired" ran from 30 days ago to yesterday, "not-yet-valid" runs from
  // tomorrow to day 30.
  const Server servers[] = {
      {&localhost_, "localhost", false, -1, 365, "serverAuth"},
      {&self_signed_, "self-signed", true, -1, 365, "serverAuth"},
      {&expired_, "expired", false, -30, -1, "serverAuth"},
      {&not_yet_valid_, "not-yet-valid", false, 1, 30, "serverAuth"},
      {&client_only_, "client-only", false, -1, 365, "clientAuth"},
  };
  for (const Server& server : servers) {
    KeyPtr key = MakeKey();
    if (!key) return false;
    CertRequest request{key.get(), "localhost", server.from_days, server.to_days,
                        ServerExtensions(server.usage)};
    // A self-signed certificate must be signed with the key it contains, the others with the CA's.
    CertPtr cert = server.self_signed ? MakeCert(request, nullptr, key.get())
                                      : MakeCert(request, ca.get(), ca_key.get());
    server.files->cert = folder_ / (std::string(server.stem) + ".pem");
    server.files->key = folder_ / (std::string(server.stem) + ".key");
    if (!cert || !WriteCert(server.files->cert, cert.get()) ||
        !WriteKey(server.files->key, key.get())) {
      return false;
    }
  }
  return true;
}

}  // namespace testing_support
