// Message stanzas: building chat and room messages, classifying received ones.
#include "net/xmpp/message_stanzas.h"

#include "net/xmpp/constants.h"

namespace buzz {

namespace {

std::unique_ptr<XmlElement> MessageWithBody(const Jid& to, const std::string& type,
                                            const std::string& text) {
  auto message = std::make_unique<XmlElement>(QN_MESSAGE);
  message->AddAttr(QN_TO, to.ToString());
  message->AddAttr(QN_TYPE, type);
  auto* body = new XmlElement(QN_BODY);
  if (!text.empty()) body->AddText(text);
  message->AddElement(body);
  return message;
}

// The condition an error without the old numeric code names: its first
// child in the stanza-error namespace other than the text.
std::string ConditionOf(const XmlElement& error) {
  for (const XmlElement* child = error.FirstElement(); child; child = child->NextElement()) {
    if (child->Name().Namespace() == NS_STANZA && child->Name() != QN_STANZA_TEXT) return child->Name().LocalPart();
  }
  return "undefined-condition";
}

// "code:" then the stanza-error text and ":", or the error element's own
// text. Current servers send no code: the condition stands in its place
// (a bare "error" told the user nothing).
std::string ErrorDescription(const std::string& type, const XmlElement& error) {
  (void)type;
  std::string description = (error.HasAttr(QN_CODE) ? error.GetAttr(QN_CODE) : ConditionOf(error)) + ":";
  if (const XmlElement* text = error.FirstNamed(QN_STANZA_TEXT)) {
    description += text->BodyText() + ":";
  } else {
    description += error.BodyText();
  }
  return description;
}

}  // namespace

std::unique_ptr<XmlElement> BuildChatMessage(const Jid& to, const std::string& text) {
  return MessageWithBody(to, STR_CHAT, text);
}

std::unique_ptr<XmlElement> BuildBotChatMessage(const Jid& to, const std::string& text) {
  auto message = MessageWithBody(to, STR_CHAT, text);
  message->AddElement(new XmlElement(QN_BOT));
  return message;
}

std::unique_ptr<XmlElement> BuildGroupChatMessage(const Jid& room, const std::string& text) {
  auto message = MessageWithBody(room, "groupchat", text);
  message->AddElement(new XmlElement(QN_JEP0038_X, true));
  return message;
}

ReceivedMessage ClassifyMessage(const XmlElement& message) {
  ReceivedMessage result;
  result.sender = Jid(message.GetAttr(QN_FROM));
  const std::string& type = message.GetAttr(QN_TYPE);

  const XmlElement* error = type == STR_ERROR ? message.FirstNamed(QN_ERROR) : nullptr;
  const XmlElement* body = message.FirstNamed(QN_BODY);
  const XmlElement* subject = message.FirstNamed(QN_SUBJECT);
  bool bot = message.FirstNamed(QN_BOT) != nullptr;
  // Offline storage and room history are stamped with urn:xmpp:delay by
  // current servers; older ones use jabber:x:delay.
  result.delayed = message.FirstNamed(QN_DELAY_X) || message.FirstNamed(QN_URN_DELAY);

  if (error) {
    result.report = ReceivedMessage::kReceived;
    result.kind = bot ? MRT_BOT_ERROR : MRT_ERROR;
    result.text = "error:" + ErrorDescription(type, *error);
    if (body) result.text += body->BodyText();
    return result;
  }
  if (!body && !subject) return result;

  if (type == "normal") {
    result.report = ReceivedMessage::kNormal;
    if (body) result.body = body->BodyText();
    if (subject) result.subject = subject->BodyText();
    return result;
  }
  if (type == "groupchat") {
    result.report = ReceivedMessage::kReceived;
    if (body) {
      result.kind = subject ? MRT_ROOM_MESSAGE_AND_SUBJECT : MRT_ROOM_MESSAGE;
      result.text = body->BodyText();
    } else {
      result.kind = MRT_ROOM_SUBJECT;
      result.text = subject->BodyText();
    }
    return result;
  }
  if (!body) return result;
  result.report = ReceivedMessage::kReceived;
  result.kind = type == STR_CHAT && bot ? MRT_BOT_CHAT : MRT_CHAT;
  result.text = body->BodyText();
  return result;
}

}  // namespace buzz
