// Message stanzas: the outgoing chat, bot and room messages, and the
// classification of an incoming message into the kinds the account reports.
#ifndef QUORVANE_NET_XMPP_MESSAGE_STANZAS_H_
#define QUORVANE_NET_XMPP_MESSAGE_STANZAS_H_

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
  // kNormal: body and subject, each empty when missing.
  std::string body;
  std::string subject;
};

ReceivedMessage ClassifyMessage(const XmlElement& message);

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_MESSAGE_STANZAS_H_
