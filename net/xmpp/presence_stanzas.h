// Presence stanzas of the account: building its own presence, subscription
// and room presences, and reading an incoming presence into a Status or a
// subscription or room event. Stateless, so the presence tasks stay thin.
#ifndef QUORVANE_NET_XMPP_PRESENCE_STANZAS_H_
#define QUORVANE_NET_XMPP_PRESENCE_STANZAS_H_

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "net/xmpp/jid.h"
#include "net/xmpp/status.h"
#include "net/xmpp/xml_element.h"

namespace buzz {

// The account's own presence; |now| gives the delayed-delivery stamp.
std::unique_ptr<XmlElement> BuildPresence(const Status& status, time_t now);
std::unique_ptr<XmlElement> BuildSubscription(const Jid& to, bool subscribe);
// Addressed to the bare form of |to|.
std::unique_ptr<XmlElement> BuildSubscriptionAnswer(const Jid& to, bool accept);
std::unique_ptr<XmlElement> BuildRoomJoin(const Jid& room_with_nick);
// |seconds| goes into the history request unchanged.
std::unique_ptr<XmlElement> BuildRoomJoinWithHistory(const Jid& room_with_nick,
                                                     const std::string& seconds);
std::unique_ptr<XmlElement> BuildRoomLeave(const Jid& room_with_nick);

std::string FormatPriority(int32_t priority);
// YYYYMMDDThh:mm:ss in UTC, the legacy delayed-delivery form.
std::string FormatDelayStamp(time_t when);
// Reads a leading integer the way an input stream does (white space, sign,
// digits); 0 when there is none, clamped to the 32-bit range.
int32_t ReadPriority(const std::string& text);
// Cuts a status text longer than 300 bytes without splitting a UTF-8
// character.
std::string TrimStatusText(const std::string& text);
// Whether |token| stands as a whole word at its first occurrence in |list|
// (words separated by blanks, tabs and line ends).
bool HasToken(const std::string& list, const std::string& token);

// What one incoming presence means.
struct PresenceEvent {
  enum Kind {
    kDropped,
    kPresence,                  // a contact's (un)available presence
    kSubscriptionRequest,
    kSubscriptionRequestKnown,  // the sender claims the subscription exists
    kRoomPresence,
    kRoomStatusCode,
    kRoomJoinError,
  };
  Kind kind = kDropped;
  Status status;       // kPresence, kRoomPresence, kRoomStatusCode
  Jid sender;          // subscription requests and room-join errors
  std::string code;    // room status code, or the room-join error's code
  std::string text;    // room-join error text
};

PresenceEvent ReadPresence(const XmlElement& presence);

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_PRESENCE_STANZAS_H_
