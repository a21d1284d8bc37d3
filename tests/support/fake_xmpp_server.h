// A scripted XMPP server (tests/support/fake_xmpp_server.py, Python's
// standard library only) for the misbehaviour a real server will not show:
// a malformed stream start, broken XML, an early end of stream (also in the
// same write as the session answer), a refusal
// with the missing-user-name marker, no SASL mechanism the client knows, a
// bound JID without a resource, clear
// text after its proceed, a hang-up during the TLS handshake. It
// listens on a free port of 127.0.0.1 and secures streams with the test
// CA's "localhost" certificate.
#ifndef QUORVANE_TESTS_SUPPORT_FAKE_XMPP_SERVER_H_
#define QUORVANE_TESTS_SUPPORT_FAKE_XMPP_SERVER_H_

#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_ca.h"

namespace testing_support {

class FakeXmppServer {
 public:
  // One of the script's scenario names: "bad-stream-start", "bad-xml",
  // "stream-close", "missing-username", "no-usable-mechanism", "bind-no-resource",
  // "login-then-close", "session-then-close", "clear-after-proceed",
  // "hangup-in-handshake".
  // Header-only: the script's path comes from the test's own build.
  explicit FakeXmppServer(const std::string& scenario) {
    const TestCa& ca = TestCa::Get();
    if (!ca.ok()) return;
    std::string port;
    // Debian's interpreter: a python3 found first on PATH may be another.
    if (process_.Start(
            {"/usr/bin/python3", testing_support::SourcePath("tests/support/fake_xmpp_server.py"),
             "--scenario", scenario, "--cert", ca.localhost().cert, "--key", ca.localhost().key}) &&
        process_.WaitForOutputLine("^listening on ([0-9]+)$", &port)) {
      port_ = std::stoi(port);
    }
  }
  FakeXmppServer(const FakeXmppServer&) = delete;
  FakeXmppServer& operator=(const FakeXmppServer&) = delete;

  // 0 when the server did not start.
  int port() const { return port_; }
  // What the script reported; worth printing when a test fails.
  const std::string& errors() const { return process_.err(); }

 private:
  PeerProcess process_;
  int port_ = 0;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_FAKE_XMPP_SERVER_H_
