// A throwaway certificate authority and the server certificates TLS tests
// need, made with OpenSSL once per test program in a temporary folder that
// goes away at exit. From the moment it exists SSL_CERT_FILE names the CA,
// so the program's TLS layer, and any openssl or Prosody peer started
// afterwards, trust it. The TLS layer reads its trusted roots once, when
// its first handshake begins: get the CA before that.
#ifndef QUORVANE_TESTS_SUPPORT_TEST_CA_H_
#define QUORVANE_TESTS_SUPPORT_TEST_CA_H_

#include <string>

#include "tests/support/scratch_folder.h"

namespace testing_support {

// PEM files of one certificate and its private key.
struct CertFiles {
  std::string cert;
  std::string key;
};

class TestCa {
 public:
  // Made on the first call.
  static const TestCa& Get();

  // False when something could not be made; the paths are then unusable.
  bool ok() const { return ok_; }
  const std::string& folder() const { return folder_.path(); }
  // The CA's certificate, the file SSL_CERT_FILE names.
  const std::string& ca_cert() const { return ca_cert_; }

  // Every server certificate below names "localhost" (also as its common
  // name), "conference.localhost" and 127.0.0.1.

  // Signed by the CA, valid now: what a good server presents.
  const CertFiles& localhost() const { return localhost_; }
  // Signed by itself, valid now.
  const CertFiles& self_signed() const { return self_signed_; }
  // Signed by the CA, but its validity ended yesterday.
  const CertFiles& expired() const { return expired_; }
  // Signed by the CA, but its validity begins tomorrow.
  const CertFiles& not_yet_valid() const { return not_yet_valid_; }
  // Signed by the CA, valid now, but meant for client authentication only.
  const CertFiles& client_only() const { return client_only_; }

 private:
  TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  bool Make();

  ScratchFolder folder_;
  bool ok_ = false;
  std::string ca_cert_;
  CertFiles localhost_;
  CertFiles self_signed_;
  CertFiles expired_;
  CertFiles not_yet_valid_;
  CertFiles client_only_;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_TEST_CA_H_
