// How far a line the user typed for a buddy or a room got: on its way to
// the account, waiting for the server, gone, or given up with the reason.
// The account tells each change; the conversation shows it on the line.
#ifndef QUORVANE_APP_CHAT_LINE_STATE_H_
#define QUORVANE_APP_CHAT_LINE_STATE_H_

#include <QString>

#include <cstdint>

enum class ChatLineState : int32_t {
  // Handed to the account; it has not said yet whether the line left.
  kSending,
  // No open stream (or the room not joined on it yet): the line goes once
  // there is one.
  kWaiting,
  // Handed to an open stream.
  kSent,
  // Given up, each for its reason.
  kNotSignedIn,
  kSignedOut,
  kTooMany,
  kTooLate,
  // The room refused the join the line waited for; the room's reason comes
  // with it.
  kRoomRefused,
};

// The line is over one way or the other: nothing changes it any more.
constexpr bool IsFinal(ChatLineState state) {
  return state != ChatLineState::kSending && state != ChatLineState::kWaiting;
}

// The line never left and never will.
constexpr bool IsNotSent(ChatLineState state) {
  return IsFinal(state) && state != ChatLineState::kSent;
}

// The note shown under a line that has not left: "waiting to be sent", or
// "not sent: " and the reason (for kRoomRefused, |room_reason|, the room's
// own words). Empty for a line on its way or gone.
QString ChatLineNote(ChatLineState state, const QString& room_reason = QString());

#endif  // QUORVANE_APP_CHAT_LINE_STATE_H_
