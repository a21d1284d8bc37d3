// Message stanzas: the outgoing chat, bot and room messages, and the
// classification of an incoming message into the kinds the account reports.
#ifndef QUORVANE_NET_XMPP_MESSAGE_STANZAS_H_
#define QUORVANE_NET_XMPP_MESSAGE_STANZAS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"

// The kind of a received message, passed by value up to the UI thread.
enum MessageReceivedType {
  MRT_CHAT = 0,
  MRT_BOT_CHAT = 1,
  MRT_ROOM_MESSAGE = 2,
  MRT_ROOM_SUBJECT = 3,
  MRT_ROOM_MESSAGE_AND_SUBJECT = 4,
  MRT_ERROR = 5,
  MRT_BOT_ERROR = 6,
};

namespace buzz {

std::unique_ptr<XmlElement> BuildChatMessage(const Jid& to, const std::string& text);
// A chat message carrying the marker of this program's file-share chat bot.
std::unique_ptr<XmlElement> BuildBotChatMessage(const Jid& to, const std::string& text);
std::unique_ptr<XmlElement> BuildGroupChatMessage(const Jid& room, const std::string& text);

// What one incoming message means.
struct ReceivedMessage {
  enum Report { kDropped, kReceived, kNormal };
  Report report = kDropped;
  Jid sender;
  // kReceived: the text shown, its kind and whether it was stored and
  // delivered late (offline or room history).
  std::string text;
  MessageReceivedType kind = MRT_CHAT;
  bool delayed = false;
  // Seconds since 1970 (UTC) the sender's server stamped a delayed message
  // with; 0 when there is no stamp or it cannot be read.
  int64_t delay_stamp = 0;
  // kNormal: body and subject, each empty when missing.
  std::string body;
  std::string subject;
};

ReceivedMessage ClassifyMessage(const XmlElement& message);

// Seconds since 1970 (UTC) of a delayed-delivery stamp, in either the
// current form (2026-12-15T01:02:03.250Z, or with a +hh:mm / -hh:mm offset)
// or the legacy one (20261215T01:02:03, always UTC); 0 when |stamp| is not
// exactly one of them, names a date that does not exist, or falls at or
// before 1970.
int64_t ParseDelayStamp(const std::string& stamp);

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_MESSAGE_STANZAS_H_
