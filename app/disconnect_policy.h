// What an account makes of the engine's error when its stream closes: the
// error the hub is told, and whether reconnecting could ever help.
#ifndef QUORVANE_APP_DISCONNECT_POLICY_H_
#define QUORVANE_APP_DISCONNECT_POLICY_H_

#include <cstdint>
#include <string_view>

struct DisconnectVerdict {
  // The engine's error, or 5 (TLS) when the sub-code is a security-provider
  // failure.
  int32_t error;
  // No reconnection: the user must change something first.
  bool final;
};

// The security provider's own failures (0x80090300 to 0x80090357).
bool IsSecurityProviderError(int32_t subcode);

// Stream conditions a server gives when it goes away for a while (a
// shutdown or restart, a reset, an overload): nothing in the account's
// settings is wrong. |condition| may carry the server's text after a colon.
bool IsPassingStreamCondition(std::string_view condition);

// The server's "conflict": this session was replaced by a newer sign-in of
// the same address. |condition| may carry the server's text after a colon.
bool IsReplacedSessionCondition(std::string_view condition);

// |old_state| is the engine state before the close (3: logged in);
// |condition| a stream error's condition, empty for other closes.
DisconnectVerdict ClassifyDisconnect(int32_t error, int32_t subcode, int32_t old_state,
                                     std::string_view condition = {});

// The trace text of an engine error; empty for 0.
const char* GetErrorText(int32_t error);

#endif  // QUORVANE_APP_DISCONNECT_POLICY_H_
