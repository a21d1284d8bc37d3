// Payloads of the requests to other services and the reading of their
// answers: gateway registration and prompts, conference discovery and
// instant rooms, and the relay information of the Jingle service.
#ifndef QUORVANE_NET_XMPP_SERVICE_STANZAS_H_
#define QUORVANE_NET_XMPP_SERVICE_STANZAS_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/base/socket_address.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"

namespace buzz {

// Gateway registration (jabber:iq:register).
std::unique_ptr<XmlElement> BuildRegisterQuery();
std::unique_ptr<XmlElement> BuildRegisterFields(const std::string& username,
                                                const std::string& password);
std::unique_ptr<XmlElement> BuildRegisterRemove();
// The form of a registration result: false when the answer has no register
// query; a missing field reads as empty.
bool ReadRegistrationFields(const XmlElement& iq, std::string* username, std::string* password);

// Gateway prompts (jabber:iq:gateway).
std::unique_ptr<XmlElement> BuildGatewayPrompt(const std::string& prompt);
// The address a gateway made of a legacy contact: the jid child, else the
// prompt child of older gateways. False when the answer holds neither.
bool ReadGatewayAnswer(const XmlElement& iq, std::string* text);

// Conference discovery and configuration.
std::unique_ptr<XmlElement> BuildDiscoInfoQuery();
std::unique_ptr<XmlElement> BuildDiscoItemsQuery();
// An empty submitted form: accept the service's defaults and unlock the room.
std::unique_ptr<XmlElement> BuildInstantRoomQuery();
// The items of a disco#items result, in document order, as (JID, name).
std::vector<std::pair<Jid, std::string>> ReadRoomList(const XmlElement& iq);
// The text of a stanza's error element when it holds only text, else empty.
std::string ReadErrorText(const XmlElement& stanza);

// Relay information (google:jingleinfo).
std::unique_ptr<XmlElement> BuildRelayInfoQuery();
struct RelayInfo {
  std::string token;
  std::vector<std::string> relay_hosts;
  std::vector<talk_base::SocketAddress> stun_servers;
};
// False when the stanza has no jingleinfo query. STUN host names may be
// resolved on the spot.
bool ReadRelayInfo(const XmlElement& stanza, RelayInfo* info);

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_SERVICE_STANZAS_H_
