// Presence stanzas: the account's own presence out, contact, subscription and
// room presences in.
#include "net/xmpp/presence_stanzas.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "net/xmpp/constants.h"

namespace buzz {

namespace {

// Longer status texts are cut; a buddy list has no room for an essay and the
// UI copies the text several times.
constexpr size_t kMaxStatusBytes = 300;

XmlElement* TextElement(const QName& name, const std::string& text) {
  auto* element = new XmlElement(name);
  if (!text.empty()) element->AddText(text);
  return element;
}

std::unique_ptr<XmlElement> PresenceTo(const Jid& to) {
  auto presence = std::make_unique<XmlElement>(QN_PRESENCE);
  presence->AddAttr(QN_TO, to.ToString());
  return presence;
}

const char* ShowWord(int32_t show) {
  switch (show) {
    case Status::SHOW_XA:
      return "xa";
    case Status::SHOW_DND:
      return "dnd";
    case Status::SHOW_CHAT:
      return "chat";
    default:
      return "away";
  }
}

int32_t ShowFromWord(const std::string& word) {
  if (word == STR_AWAY) return Status::SHOW_AWAY;
  if (word == STR_XA) return Status::SHOW_XA;
  if (word == STR_DND) return Status::SHOW_DND;
  if (word == STR_CHAT) return Status::SHOW_CHAT;
  return Status::SHOW_ONLINE;
}

bool IsTokenSeparator(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

void ReadCapabilities(const XmlElement& caps, Status* status) {
  status->caps_present = true;
  if (caps.GetAttr(QN_NODE) != STR_GOOGLE_CLIENT_CAPS_NODE) return;
  status->service_caps_node = true;
  status->caps_version = caps.GetAttr(QN_VER);
  const std::string& ext = caps.GetAttr(QN_EXT);
  status->voice_capable = HasToken(ext, "voice-v1");
  status->share_capable = HasToken(ext, "share-v1");
}

void ReadAvailable(const XmlElement& presence, Status* status) {
  status->available = true;
  status->status = TrimStatusText(presence.TextNamed(QN_STATUS));
  status->priority = ReadPriority(presence.TextNamed(QN_PRIORITY));
  status->show = ShowFromWord(presence.TextNamed(QN_SHOW));
  if (const XmlElement* caps = presence.FirstNamed(QN_CAPS_C)) ReadCapabilities(*caps, status);
  if (const XmlElement* delay = presence.FirstNamed(QN_DELAY_X)) {
    status->delay_stamp = delay->GetAttr(QN_STAMP);
  }
  const XmlElement* update = presence.FirstNamed(QN_VCARD_UPDATE);
  if (update && update->FirstNamed(QN_VCARD_UPDATE_NICKNAME)) {
    status->nickname = update->TextNamed(QN_VCARD_UPDATE_NICKNAME);
  }
}

// How strongly a room status code names its presence's event: see
// ReadRoomPresence.
int CodeWeight(const std::string& code) {
  if (code == "201" || code == "303") return 2;
  return code == "110" ? 0 : 1;
}

PresenceEvent ReadRoomPresence(const XmlElement& presence, const XmlElement& user_x) {
  PresenceEvent event;
  Status& status = event.status;
  status.jid = Jid(presence.GetAttr(QN_FROM));
  if (presence.GetAttr(QN_TYPE) == STR_UNAVAILABLE) {
    status.available = false;
    status.show = Status::SHOW_OFFLINE;
  } else {
    status.available = true;
    status.show = Status::SHOW_ONLINE;
  }
  if (const XmlElement* item = user_x.FirstNamed(QN_MUC_USER_ITEM)) {
    status.room_affiliation = item->GetAttr(QN_AFFILIATION);
    status.nickname = item->GetAttr(QN_NICK);
    status.room_role = item->GetAttr(QN_ROLE);
    status.room_real_jid = Jid(item->GetAttr(QN_JID));
  }
  event.kind = PresenceEvent::kRoomPresence;
  // Rooms list their codes in no fixed order, and "110" (the user's own
  // presence) may come with any other, before or after it. The codes the
  // account acts on, "201" (the join created the room) and "303" (a
  // nickname change), name the event wherever they stand; otherwise the
  // first code that is not "110", and "110" only when it is alone.
  for (const XmlElement* element = user_x.FirstNamed(QN_MUC_USER_STATUS); element;
       element = element->NextNamed(QN_MUC_USER_STATUS)) {
    const std::string& code = element->GetAttr(QN_CODE);
    if (code == "110") status.room_self = true;
    if (event.kind == PresenceEvent::kRoomPresence || CodeWeight(code) > CodeWeight(event.code)) {
      event.kind = PresenceEvent::kRoomStatusCode;
      event.code = code;
    }
  }
  return event;
}

// The name of the error's defined condition, empty when there is none.
std::string ConditionName(const XmlElement& error) {
  for (const XmlElement* child = error.FirstElement(); child; child = child->NextElement()) {
    if (child->Name().Namespace() == NS_STANZA && child->Name() != QN_STANZA_TEXT) {
      return child->Name().LocalPart();
    }
  }
  return std::string();
}

// The numeric code older servers put on an error, for a condition of a
// current one that carries none; rooms refuse a taken nickname with
// "conflict", which the program knows as 409.
std::string LegacyErrorCode(const std::string& condition) {
  static const struct {
    const char* condition;
    const char* code;
  } kCodes[] = {{"bad-request", "400"},          {"jid-malformed", "400"},
                {"not-authorized", "401"},       {"forbidden", "403"},
                {"item-not-found", "404"},       {"not-allowed", "405"},
                {"not-acceptable", "406"},       {"registration-required", "407"},
                {"conflict", "409"},             {"internal-server-error", "500"},
                {"service-unavailable", "503"},  {"remote-server-not-found", "404"}};
  for (const auto& entry : kCodes) {
    if (condition == entry.condition) return entry.code;
  }
  return std::string();
}

PresenceEvent ReadRoomJoinError(const XmlElement& presence, bool echoed_join) {
  PresenceEvent event;
  const XmlElement* error = presence.FirstNamed(QN_ERROR);
  if (presence.GetAttr(QN_TYPE) != STR_ERROR || !error) return event;
  const XmlElement* text = error->FirstNamed(QN_STANZA_TEXT);
  if (text) {
    event.text = text->BodyText();
  } else if (!echoed_join) {
    event.text = ConditionName(*error);
  } else {
    return event;
  }
  event.kind = PresenceEvent::kRoomJoinError;
  event.sender = Jid(presence.GetAttr(QN_FROM));
  event.code = error->GetAttr(QN_CODE);
  if (event.code.empty()) event.code = LegacyErrorCode(ConditionName(*error));
  return event;
}

PresenceEvent ReadSubscriptionRequest(const XmlElement& presence) {
  PresenceEvent event;
  event.sender = Jid(presence.GetAttr(QN_FROM));
  event.kind = PresenceEvent::kSubscriptionRequest;
  const XmlElement* subsync = presence.FirstNamed(QN_SUBSYNC_X);
  const XmlElement* item = subsync ? subsync->FirstNamed(QN_SUBSYNC_ITEM) : nullptr;
  if (item) {
    const std::string& subscription = item->GetAttr(QN_SUBSCRIPTION);
    if (subscription == STR_BOTH || subscription == STR_TO) {
      event.kind = PresenceEvent::kSubscriptionRequestKnown;
    }
  }
  return event;
}

}  // namespace

std::unique_ptr<XmlElement> BuildPresence(const Status& status, time_t now) {
  auto presence = std::make_unique<XmlElement>(QN_PRESENCE);
  if (!status.available) {
    presence->AddAttr(QN_TYPE, STR_UNAVAILABLE);
    return presence;
  }
  if (status.show != Status::SHOW_OFFLINE && status.show != Status::SHOW_ONLINE) {
    presence->AddElement(TextElement(QN_SHOW, ShowWord(status.show)));
  }
  presence->AddElement(TextElement(QN_STATUS, status.status));
  presence->AddElement(TextElement(QN_PRIORITY, FormatPriority(status.priority)));
  if (status.caps_present && status.service_caps_node) {
    auto* caps = new XmlElement(QN_CAPS_C, true);
    caps->AddAttr(QN_NODE, STR_GOOGLE_CLIENT_CAPS_NODE);
    caps->AddAttr(QN_VER, status.caps_version);
    std::string ext;
    if (status.share_capable) ext = "share-v1";
    if (status.voice_capable) ext += " voice-v1";
    caps->AddAttr(QN_EXT, ext);
    presence->AddElement(caps);
  }
  auto* delay = new XmlElement(QN_DELAY_X, true);
  delay->AddAttr(QN_STAMP, FormatDelayStamp(now));
  presence->AddElement(delay);
  return presence;
}

std::unique_ptr<XmlElement> BuildSubscription(const Jid& to, bool subscribe) {
  auto presence = PresenceTo(to);
  presence->AddAttr(QN_TYPE, subscribe ? STR_SUBSCRIBE : STR_UNSUBSCRIBE);
  return presence;
}

std::unique_ptr<XmlElement> BuildSubscriptionAnswer(const Jid& to, bool accept) {
  auto presence = PresenceTo(to.ToBare());
  presence->AddAttr(QN_TYPE, accept ? STR_SUBSCRIBED : STR_UNSUBSCRIBED);
  return presence;
}

std::unique_ptr<XmlElement> BuildRoomJoin(const Jid& room_with_nick) {
  auto presence = PresenceTo(room_with_nick);
  presence->AddElement(new XmlElement(QN_MUC_X, true));
  return presence;
}

std::unique_ptr<XmlElement> BuildRoomJoinWithHistory(const Jid& room_with_nick,
                                                     const std::string& seconds) {
  auto presence = PresenceTo(room_with_nick);
  auto* x = new XmlElement(QN_MUC_X, true);
  auto* history = new XmlElement(QN_MUC_HISTORY);
  history->AddAttr(QN_SECONDS, seconds);
  x->AddElement(history);
  presence->AddElement(x);
  return presence;
}

std::unique_ptr<XmlElement> BuildRoomLeave(const Jid& room_with_nick) {
  auto presence = PresenceTo(room_with_nick);
  presence->AddAttr(QN_TYPE, STR_UNAVAILABLE);
  return presence;
}

std::string FormatPriority(int32_t priority) { return std::to_string(priority); }

std::string FormatDelayStamp(time_t when) {
  struct tm utc = {};
  gmtime_r(&when, &utc);
  char text[80];
  std::snprintf(text, sizeof(text), "%04d%02d%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

int32_t ReadPriority(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t digits = i;
  if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
  if (digits >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits]))) return 0;
  long long value = std::strtoll(text.c_str() + i, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string TrimStatusText(const std::string& text) {
  if (text.size() <= kMaxStatusBytes) return text;
  size_t length = kMaxStatusBytes;
  while (length > 0) {
    unsigned char c = static_cast<unsigned char>(text[length]);
    bool continuation = (c >= 0x80 && c <= 0xBF) || c == 0xFE || c == 0xFF;
    if (!continuation) break;
    --length;
  }
  return text.substr(0, length);
}

bool HasToken(const std::string& list, const std::string& token) {
  if (token.empty()) return false;
  size_t at = list.find(token);
  if (at == std::string::npos) return false;
  size_t end = at + token.size();
  bool starts = at == 0 || IsTokenSeparator(list[at - 1]);
  bool ends = end == list.size() || IsTokenSeparator(list[end]);
  return starts && ends;
}

PresenceEvent ReadPresence(const XmlElement& presence) {
  if (const XmlElement* user_x = presence.FirstNamed(QN_MUC_USER_X)) {
    return ReadRoomPresence(presence, *user_x);
  }
  if (presence.FirstNamed(QN_MUC_X)) return ReadRoomJoinError(presence, true);

  const std::string& type = presence.GetAttr(QN_TYPE);
  PresenceEvent event;
  if (!presence.HasAttr(QN_TYPE)) {
    event.kind = PresenceEvent::kPresence;
    event.status.jid = Jid(presence.GetAttr(QN_FROM));
    ReadAvailable(presence, &event.status);
    return event;
  }
  if (type == STR_UNAVAILABLE) {
    event.kind = PresenceEvent::kPresence;
    event.status.jid = Jid(presence.GetAttr(QN_FROM));
    return event;
  }
  if (type == STR_SUBSCRIBE) return ReadSubscriptionRequest(presence);
  // Current servers answer a failed room join without echoing the join's x
  // element. The join went to room@service/nick, so an error from a full
  // address is taken as the join's answer; errors about subscriptions come
  // from bare addresses and stay dropped.
  if (type == STR_ERROR && Jid(presence.GetAttr(QN_FROM)).IsFull()) {
    return ReadRoomJoinError(presence, false);
  }
  return event;
}

}  // namespace buzz
