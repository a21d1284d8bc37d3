// Which closes of the stream are final and which are retried, for every
// engine error, before and after the session opened, and with the security
// provider's sub-codes.
#include "app/disconnect_policy.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "net/xmpp/xmpp_engine.h"
#include "platform/socket_error.h"

namespace {

using buzz::XmppEngine;

constexpr int32_t Code(uint32_t value) { return static_cast<int32_t>(value); }

TEST(DisconnectPolicyTest, EveryErrorBeforeAndAfterLogin) {
  struct Case {
    int32_t error;
    bool final_before_login;
    bool final_when_logged_in;
  };
  const Case cases[] = {
      {XmppEngine::ERROR_NONE, false, false},
      {XmppEngine::ERROR_MALFORMED_STREAM, false, false},
      {XmppEngine::ERROR_STREAM, true, false},
      {XmppEngine::ERROR_UNEXPECTED_START, true, false},
      {XmppEngine::ERROR_AUTH_REFUSED, true, true},
      {XmppEngine::ERROR_TLS, true, true},
      // The server may offer another way in at the next attempt.
      {XmppEngine::ERROR_AUTH_NOT_POSSIBLE, false, false},
      {XmppEngine::ERROR_BIND, false, false},
      {XmppEngine::ERROR_CONNECTION_CLOSED, false, false},
      {XmppEngine::ERROR_SERVER_CLOSED, false, false},
      {XmppEngine::ERROR_SOCKET, false, false},
      {XmppEngine::ERROR_UNASSIGNED, false, false},
      {XmppEngine::ERROR_MISSING_USERNAME, false, false},
      {XmppEngine::ERROR_REGISTRATION, true, true},
      {14, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    for (int32_t old_state : {0, 1, 2}) {
      DisconnectVerdict verdict = ClassifyDisconnect(c.error, 0, old_state);
      EXPECT_EQ(verdict.error, c.error);
      EXPECT_EQ(verdict.final, c.final_before_login) << "old state " << old_state;
    }
    DisconnectVerdict logged_in = ClassifyDisconnect(c.error, 0, XmppEngine::STATE_OPEN);
    EXPECT_EQ(logged_in.error, c.error);
    EXPECT_EQ(logged_in.final, c.final_when_logged_in);
  }
}

// A server that goes away for a while (shut down, restarted, reset) comes
// back, also when it went during a sign-in; a domain it does not serve or a
// stream it will not take stays final before the login. A session replaced
// by a newer sign-in of the same address ("conflict") is final in any state:
// signing in again would only throw the newer one off.
TEST(DisconnectPolicyTest, StreamConditionsBeforeAndAfterTheLogin) {
  const struct {
    const char* condition;
    bool final_before_login;
    bool final_when_logged_in;
  } cases[] = {
      {"system-shutdown", false, false},
      {"system-shutdown: Server is shutting down", false, false},
      {"reset", false, false},
      {"connection-timeout", false, false},
      {"see-other-host", false, false},
      {"host-unknown", true, false},
      {"not-authorized", true, false},
      {"policy-violation", true, false},
      {"", true, false},
      {"conflict", true, true},
      {"conflict: Replaced by new connection", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(
        ClassifyDisconnect(XmppEngine::ERROR_STREAM, 0, XmppEngine::STATE_OPENING, c.condition)
            .final,
        c.final_before_login)
        << "before the login";
    EXPECT_EQ(
        ClassifyDisconnect(XmppEngine::ERROR_STREAM, 0, XmppEngine::STATE_OPEN, c.condition).final,
        c.final_when_logged_in)
        << "logged in";
  }
}

TEST(DisconnectPolicyTest, SecurityProviderSubCodesAreFinalTlsFailures) {
  struct Case {
    int32_t subcode;
    bool security;
  };
  const Case cases[] = {
      {Code(0x80090300u), true},
      {Code(0x80090325u), true},
      {Code(0x80090357u), true},
      {Code(0x800902FFu), false},
      {Code(0x80090358u), false},
      {0, false},
      {platform::WSAECONNREFUSED, false},
      {0x00090300, false},
      // A hang-up during the handshake: retried like a reset.
      {platform::SEC_I_CONTEXT_EXPIRED, false},
      {-1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subcode);
    EXPECT_EQ(IsSecurityProviderError(c.subcode), c.security);
    for (int32_t error :
         {XmppEngine::ERROR_NONE, XmppEngine::ERROR_SOCKET, XmppEngine::ERROR_CONNECTION_CLOSED}) {
      DisconnectVerdict verdict = ClassifyDisconnect(error, c.subcode, XmppEngine::STATE_OPEN);
      EXPECT_EQ(verdict.final, c.security) << "error " << error;
      EXPECT_EQ(verdict.error, c.security ? XmppEngine::ERROR_TLS : error);
    }
  }
}

}  // namespace
