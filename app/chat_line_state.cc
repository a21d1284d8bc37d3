// The notes under lines that have not left.
#include "app/chat_line_state.h"

#include "app/chat_outbox.h"

// Turns a line's state into the text shown under it, taking the figures for the two limits from
// ChatOutbox so the notes follow the constants the queue enforces. The wait limit is divided as
// integers, so a fraction of a second is dropped. A refusal without a reason gets a general
// sentence, and a value outside the enumeration yields no note.
QString ChatLineNote(ChatLineState state, const QString& room_reason) {
  switch (state) {
    case ChatLineState::kSending:
    case ChatLineState::kSent:
      return QString();
    case ChatLineState::kWaiting:
      return QStringLiteral("waiting to be sent");
    case ChatLineState::kNotSignedIn:
      return QStringLiteral("not sent: not signed in");
    case ChatLineState::kSignedOut:
      return QStringLiteral("not sent: signed out before it could go");
    case ChatLineState::kTooMany:
      return QStringLiteral("not sent: %1 lines were already waiting")
          .arg(static_cast<qulonglong>(ChatOutbox::kMaxWaiting));
    case ChatLineState::kTooLate:
      return QStringLiteral("not sent: it could not go within %1 seconds")
          .arg(ChatOutbox::kMaxWaitMs / 1000);
    case ChatLineState::kRoomRefused:
      if (room_reason.isEmpty()) return QStringLiteral("not sent: the conference room refused it");
      return QStringLiteral("not sent: ") + room_reason;
  }
  return QString();
}
