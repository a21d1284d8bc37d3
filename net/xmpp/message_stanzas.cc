// Message stanzas: building chat and room messages, classifying received ones.
#include "net/xmpp/message_stanzas.h"

#include "net/xmpp/constants.h"

namespace buzz {

namespace {

// Reads exactly |count| decimal digits at |pos|.
bool ReadDigits(const std::string& text, size_t& pos, int count, int* value) {
  // The position never passes the end of the text, so this unsigned subtraction cannot wrap.
  if (text.size() - pos < static_cast<size_t>(count)) return false;
  int read = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    read = read * 10 + (c - '0');
  }
  // Position and value change only once all digits are read; a failed read leaves both as they
  // were.
  pos += count;
  *value = read;
  return true;
}

// Consumes the character only when it matches. A miss leaves the position alone, so
// ParseDelayStamp can use this to probe for optional parts.
bool ReadChar(const std::string& text, size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

// The month indexes the table and must be 1 to 12; ParseDelayStamp tests that before it calls
// this. 2000 is a leap year, 1900 is not.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysSinceEpoch(int year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  // Rounds down for negative years too: January of year 0 gives y = -1 and era -1, which keeps
  // year_of_era within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  // With months numbered from March = 0, the fraction gives the days before each month: 0, 31, 61,
  // 92 and so on. January 1 is month 10, hence day 306.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 146097 is the number of days in 400 years, 719468 the days from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the era is 4 and day_of_era 135080; 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

std::unique_ptr<XmlElement> MessageWithBody(const Jid& to, const std::string& type,
                                            const std::string& text) {
  auto message = std::make_unique<XmlElement>(QN_MESSAGE);
  message->AddAttr(QN_TO, to.ToString());
  message->AddAttr(QN_TYPE, type);
  auto* body = new XmlElement(QN_BODY);
  // Empty text still leaves an empty body element in the message.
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
  // An error that holds only a text, or nothing from that namespace, gets this name.
  return "undefined-condition";
}

// "code:" then the stanza-error text and ":", or the error element's own
// text. Current servers send no code: the condition stands in its place
// (a bare "error" told the user nothing).
std::string ErrorDescription(const std::string& type, const XmlElement& error) {
  (void)type;
  // Code 404 with the text "Gone" gives "404:Gone:". Without a code, the condition item-not-found
  // gives "item-not-found:" and then the text.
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

// The type stays that of a plain chat; the added element is what ClassifyMessage looks for to tell
// the two apart.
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

int64_t ParseDelayStamp(const std::string& stamp) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(stamp, pos, 4, &year)) return 0;
  // The character after the year decides the form: "2026-12" is the current one, "202612" the
  // legacy one. The second dash is then required or refused to match.
  const bool legacy = !ReadChar(stamp, pos, '-');
  if (!ReadDigits(stamp, pos, 2, &month)) return 0;
  if (!legacy && !ReadChar(stamp, pos, '-')) return 0;
  if (!ReadDigits(stamp, pos, 2, &day) || !ReadChar(stamp, pos, 'T') ||
      !ReadDigits(stamp, pos, 2, &hour) || !ReadChar(stamp, pos, ':') ||
      !ReadDigits(stamp, pos, 2, &minute) || !ReadChar(stamp, pos, ':') ||
      !ReadDigits(stamp, pos, 2, &second)) {
    return 0;
  }
  int64_t offset = 0;
  if (!legacy) {
    // Fractions of a second are dropped: the stamps are compared in seconds.
    if (ReadChar(stamp, pos, '.')) {
      const size_t first = pos;
      while (pos < stamp.size() && stamp[pos] >= '0' && stamp[pos] <= '9') ++pos;
      // A point with no digit after it makes the whole stamp unreadable.
      if (pos == first) return 0;
    }
    if (!ReadChar(stamp, pos, 'Z')) {
      const bool east = ReadChar(stamp, pos, '+');
      if (!east && !ReadChar(stamp, pos, '-')) return 0;
      int offset_hours = 0, offset_minutes = 0;
      if (!ReadDigits(stamp, pos, 2, &offset_hours) || !ReadChar(stamp, pos, ':') ||
          !ReadDigits(stamp, pos, 2, &offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
        return 0;
      }
      // Clocks east of Greenwich run ahead of UTC, so their offset is positive and gets subtracted
      // below: 01:00:00+02:00 is 23:00:00 UTC on the day before.
      offset = (offset_hours * 3600 + offset_minutes * 60) * (east ? 1 : -1);
    }
  }
  // Anything left over refuses the stamp, so a legacy stamp followed by "Z" reads as 0.
  if (pos != stamp.size()) return 0;
  // A leap second (:60) is allowed; it reads as the next minute's first.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return 0;
  }
  // The fields are known to be in range by now. 1970-01-02T00:00:00Z is one day, so 86400; with
  // +01:00 it would be 82800.
  const int64_t seconds =
      DaysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return seconds > 0 ? seconds : 0;
}

// The order of the tests decides the result: an error is reported even without body or subject,
// then messages lacking both are dropped, then the type is looked at. Sender and delay are filled
// in first and so are set in every result.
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
  const XmlElement* delay = message.FirstNamed(QN_URN_DELAY);
  if (!delay) delay = message.FirstNamed(QN_DELAY_X);
  result.delayed = delay != nullptr;
  if (delay) result.delay_stamp = ParseDelayStamp(delay->GetAttr(QN_STAMP));

  if (error) {
    result.report = ReceivedMessage::kReceived;
    result.kind = bot ? MRT_BOT_ERROR : MRT_ERROR;
    result.text = "error:" + ErrorDescription(type, *error);
    // The original body follows directly, as in "error:404:Gone:hello".
    if (body) result.text += body->BodyText();
    return result;
  }
  // The report is still kDropped here, which tells MessagePushTask to raise no signal.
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
      // The subject cannot be null here: without a body, only a message with a subject gets past
      // the earlier test.
      result.text = subject->BodyText();
    }
    return result;
  }
  // A subject alone counts only in normal and room messages; for the remaining types the message
  // is dropped.
  if (!body) return result;
  result.report = ReceivedMessage::kReceived;
  // Any type not handled above is taken as chat, but the bot marker counts only when the type
  // really is chat.
  result.kind = type == STR_CHAT && bot ? MRT_BOT_CHAT : MRT_CHAT;
  result.text = body->BodyText();
  return result;
}

}  // namespace buzz
