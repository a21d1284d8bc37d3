// The classification of engine errors into final and retried closes.
#include "app/disconnect_policy.h"

#include "net/xmpp/xmpp_engine.h"

namespace {

constexpr uint32_t kSecurityErrorFirst = 0x80090300u;
constexpr uint32_t kSecurityErrorLast = 0x80090357u;

}  // namespace

bool IsSecurityProviderError(int32_t subcode) {
  // The codes are HRESULTs with the top bit set: as signed values they are
  // negative, so only an unsigned comparison sees the range.
  const uint32_t code = static_cast<uint32_t>(subcode);
  return code >= kSecurityErrorFirst && code <= kSecurityErrorLast;
}

bool IsPassingStreamCondition(std::string_view condition) {
  condition = condition.substr(0, condition.find(':'));
  for (std::string_view passing :
       {"system-shutdown", "reset", "connection-timeout", "remote-connection-failed",
        "internal-server-error", "resource-constraint", "see-other-host"}) {
    if (condition == passing) return true;
  }
  return false;
}

bool IsReplacedSessionCondition(std::string_view condition) {
  return condition.substr(0, condition.find(':')) == "conflict";
}

DisconnectVerdict ClassifyDisconnect(int32_t error, int32_t subcode, int32_t old_state,
                                     std::string_view condition) {
  using buzz::XmppEngine;
  if (IsSecurityProviderError(subcode)) error = XmppEngine::ERROR_TLS;
  switch (error) {
    case XmppEngine::ERROR_AUTH_REFUSED:
    case XmppEngine::ERROR_TLS:
    case XmppEngine::ERROR_REGISTRATION:
      return {error, true};
    case XmppEngine::ERROR_STREAM:
      // Every copy of the program binds the same resource: signing in
      // again would throw the newer sign-in off, and it this one in turn.
      if (IsReplacedSessionCondition(condition)) return {error, true};
      // A server going down while we sign in comes back like any other.
      if (IsPassingStreamCondition(condition)) return {error, false};
      [[fallthrough]];
    case XmppEngine::ERROR_UNEXPECTED_START:
      // A server that refuses the stream before the session opens will
      // refuse it again; once logged in it was a passing fault.
      return {error, old_state != XmppEngine::STATE_OPEN};
    default:
      return {error, false};
  }
}

const char* GetErrorText(int32_t error) {
  using buzz::XmppEngine;
  switch (error) {
    case XmppEngine::ERROR_NONE:
      return "";
    case XmppEngine::ERROR_MALFORMED_STREAM:
      return "Malformed XML or encoding error";
    case XmppEngine::ERROR_STREAM:
      return "XMPP stream error";
    case XmppEngine::ERROR_UNEXPECTED_START:
      return "XMPP version error";
    case XmppEngine::ERROR_AUTH_REFUSED:
      return "User is not authorized (Check your username and password)";
    case XmppEngine::ERROR_TLS:
      return "TLS could not be negotiated";
    case XmppEngine::ERROR_AUTH_NOT_POSSIBLE:
      return "Authentication could not be negotiated";
    case XmppEngine::ERROR_BIND:
      return "Resource or session binding could not be negotiated";
    case XmppEngine::ERROR_CONNECTION_CLOSED:
      return "Connection closed by output handler.";
    case XmppEngine::ERROR_SERVER_CLOSED:
      return "Closed by </stream:stream>";
    case XmppEngine::ERROR_SOCKET:
      return "Socket error";
    case XmppEngine::ERROR_REGISTRATION:
      return "This username is already in use please try another username";
    default:
      return "Unknown error";
  }
}
