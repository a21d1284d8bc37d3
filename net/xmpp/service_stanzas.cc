// Gateway, conference and relay-information payloads and answers.
#include "net/xmpp/service_stanzas.h"

#include <cctype>
#include <climits>

#include "net/xmpp/constants.h"

namespace buzz {

namespace {

// Builds the query payloads sent to gateways, conference services and the relay service, and picks
// the useful values out of their answers. The builders return the payload alone, so the caller
// still has to wrap it in an iq. The readers take the whole stanza and look for the query by its
// qualified name. Those returning bool leave their outputs untouched when that query is missing,
// while the others return an empty result.
XmlElement* TextElement(const QName& name, const std::string& text) {
  auto* element = new XmlElement(name);
  if (!text.empty()) element->AddText(text);
  return element;
}

// The decimal value of the leading digits; 0 without any, and 0 for a run of
// digits no port could be.
int LeadingNumber(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    // The cast matters because isdigit is undefined for a negative char. Text after the digits is
    // ignored, so "3478x" gives 3478.
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps value within INT_MAX before the next multiplication, so the
    // long long cannot overflow: 2147483647 is kept and 2147483648 gives 0.
    if (value > INT_MAX) return 0;
  }
  return static_cast<int>(value);
}

}  // namespace

std::unique_ptr<XmlElement> BuildRegisterQuery() {
  return std::make_unique<XmlElement>(QN_REGISTER_QUERY, true);
}

std::unique_ptr<XmlElement> BuildRegisterFields(const std::string& username,
                                                const std::string& password) {
  auto query = BuildRegisterQuery();
  query->AddElement(TextElement(QN_REGISTER_USERNAME, username));
  query->AddElement(TextElement(QN_REGISTER_PASSWORD, password));
  return query;
}

std::unique_ptr<XmlElement> BuildRegisterRemove() {
  auto query = BuildRegisterQuery();
  query->AddElement(new XmlElement(QN_REGISTER_REMOVE));
  return query;
}

bool ReadRegistrationFields(const XmlElement& iq, std::string* username, std::string* password) {
  const XmlElement* query = iq.FirstNamed(QN_REGISTER_QUERY);
  if (!query) return false;
  *username = query->TextNamed(QN_REGISTER_USERNAME);
  *password = query->TextNamed(QN_REGISTER_PASSWORD);
  return true;
}

std::unique_ptr<XmlElement> BuildGatewayPrompt(const std::string& prompt) {
  auto query = std::make_unique<XmlElement>(QN_GATEWAY_QUERY, true);
  query->AddElement(TextElement(QN_GATEWAY_PROMPT, prompt));
  return query;
}

bool ReadGatewayAnswer(const XmlElement& iq, std::string* text) {
  const XmlElement* query = iq.FirstNamed(QN_GATEWAY_QUERY);
  if (!query) return false;
  const XmlElement* answer = query->FirstNamed(QN_GATEWAY_JID);
  // The test is for the element, not its text, so a jid child that is present but empty still wins
  // over a prompt.
  if (!answer) answer = query->FirstNamed(QN_GATEWAY_PROMPT);
  if (!answer) return false;
  *text = answer->BodyText();
  return true;
}

std::unique_ptr<XmlElement> BuildDiscoInfoQuery() {
  return std::make_unique<XmlElement>(QN_DISCO_INFO_QUERY, true);
}

std::unique_ptr<XmlElement> BuildDiscoItemsQuery() {
  return std::make_unique<XmlElement>(QN_DISCO_ITEMS_QUERY, true);
}

std::unique_ptr<XmlElement> BuildInstantRoomQuery() {
  auto query = std::make_unique<XmlElement>(QN_MUC_OWNER_QUERY, true);
  auto* form = new XmlElement(QN_XDATA_X, true);
  form->AddAttr(QN_TYPE, "submit");
  query->AddElement(form);
  return query;
}

std::vector<std::pair<Jid, std::string>> ReadRoomList(const XmlElement& iq) {
  std::vector<std::pair<Jid, std::string>> rooms;
  const XmlElement* query = iq.FirstNamed(QN_DISCO_ITEMS_QUERY);
  if (!query) return rooms;
  for (const XmlElement* item = query->FirstNamed(QN_DISCO_ITEM); item;
       item = item->NextNamed(QN_DISCO_ITEM)) {
    // No item is skipped, whatever its attributes hold, so callers have to check the Jid before
    // using it.
    rooms.emplace_back(Jid(item->GetAttr(QN_JID)), item->GetAttr(QN_NAME));
  }
  return rooms;
}

std::string ReadErrorText(const XmlElement& stanza) {
  const XmlElement* error = stanza.FirstNamed(QN_ERROR);
  // Empty can mean no error element at all, so the result alone does not tell whether the stanza
  // failed.
  return error ? error->BodyText() : std::string();
}

std::unique_ptr<XmlElement> BuildRelayInfoQuery() {
  return std::make_unique<XmlElement>(QN_JINGLE_INFO_QUERY, true);
}

bool ReadRelayInfo(const XmlElement& stanza, RelayInfo* info) {
  const XmlElement* query = stanza.FirstNamed(QN_JINGLE_INFO_QUERY);
  if (!query) return false;
  *info = RelayInfo();
  if (const XmlElement* stun = query->FirstNamed(QN_JINGLE_INFO_STUN)) {
    for (const XmlElement* server = stun->FirstNamed(QN_JINGLE_INFO_SERVER); server;
         server = server->NextNamed(QN_JINGLE_INFO_SERVER)) {
      const std::string& host = server->GetAttr(QN_HOST);
      const std::string& udp = server->GetAttr(QN_UDP);
      // A server needs both attributes to be listed. A udp value that does not start with a digit
      // still passes and gives port 0.
      if (host.empty() || udp.empty()) continue;
      info->stun_servers.emplace_back(host, LeadingNumber(udp), true);
    }
  }
  if (const XmlElement* relay = query->FirstNamed(QN_JINGLE_INFO_RELAY)) {
    // The token is read only inside a relay section and otherwise stays empty from the reset
    // above.
    info->token = relay->TextNamed(QN_JINGLE_INFO_TOKEN);
    for (const XmlElement* server = relay->FirstNamed(QN_JINGLE_INFO_SERVER); server;
         server = server->NextNamed(QN_JINGLE_INFO_SERVER)) {
      const std::string& host = server->GetAttr(QN_HOST);
      if (!host.empty()) info->relay_hosts.push_back(host);
    }
  }
  // Finding the query is enough for true: both sections are optional, so the lists may be empty.
  return true;
}

}  // namespace buzz
