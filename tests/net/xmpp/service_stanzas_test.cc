// Roster, gateway, conference and relay-information payloads, and the
// reading of their answers.
#include "net/xmpp/service_stanzas.h"

#include <gtest/gtest.h>

#include "net/xmpp/roster_stanzas.h"
#include "tests/support/stanza_text.h"

namespace buzz {
namespace {

using testing_support::ParseStanza;
using testing_support::WireText;

// Each payload is compared as exact wire text, so attribute order, namespace placement and the
// self-closing form of empty elements are all pinned. A builder change that yields equivalent XML
// in another form still fails here.
TEST(ServiceStanzasTest, GoldenPayloads) {
  EXPECT_EQ(WireText(*BuildRosterQuery()), "<query xmlns=\"jabber:iq:roster\"/>");
  EXPECT_EQ(WireText(*BuildRosterItemUpdate(Jid("a@b.c/res"), true)),
            "<query xmlns=\"jabber:iq:roster\"><item jid=\"a@b.c\"/></query>");
  EXPECT_EQ(WireText(*BuildRosterItemUpdate(Jid("a@b.c/res"), false)),
            "<query xmlns=\"jabber:iq:roster\"><item jid=\"a@b.c\" subscription=\"remove\"/>"
            "</query>");
  EXPECT_EQ(WireText(*BuildRegisterQuery()), "<query xmlns=\"jabber:iq:register\"/>");
  // The password holds a "<" to show that body text is escaped on the way out: p<w becomes p&lt;w.
  EXPECT_EQ(WireText(*BuildRegisterFields("me", "p<w")),
            "<query xmlns=\"jabber:iq:register\"><username>me</username>"
            "<password>p&lt;w</password></query>");
  EXPECT_EQ(WireText(*BuildRegisterRemove()),
            "<query xmlns=\"jabber:iq:register\"><remove/></query>");
  EXPECT_EQ(WireText(*BuildGatewayPrompt("buddy@hotmail.com")),
            "<query xmlns=\"jabber:iq:gateway\"><prompt>buddy@hotmail.com</prompt></query>");
  EXPECT_EQ(WireText(*BuildDiscoInfoQuery()),
            "<query xmlns=\"http://jabber.org/protocol/disco#info\"/>");
  EXPECT_EQ(WireText(*BuildDiscoItemsQuery()),
            "<query xmlns=\"http://jabber.org/protocol/disco#items\"/>");
  // Submitting an empty data form to the room's owner namespace accepts the default configuration,
  // which is how a new room is opened without filling in settings.
  EXPECT_EQ(WireText(*BuildInstantRoomQuery()),
            "<query xmlns=\"http://jabber.org/protocol/muc#owner\">"
            "<x xmlns=\"jabber:x:data\" type=\"submit\"/></query>");
  EXPECT_EQ(WireText(*BuildRelayInfoQuery()), "<query xmlns=\"google:jingleinfo\"/>");
}

TEST(ServiceStanzasTest, RosterItems) {
  auto query = ParseStanza(
      "<query xmlns='jabber:iq:roster'>"
      "<item jid='a@b.c' name='Ann' subscription='both'><group>Work</group><group>Home</group>"
      "</item><item jid='d@e.f'/></query>");
  // This pointer refers into the tree that query owns, so query has to stay alive while the items
  // are read.
  const XmlElement* first = query->FirstElement();
  RosterItem item = ReadRosterItem(*first);
  EXPECT_EQ(item.jid, Jid("a@b.c"));
  EXPECT_EQ(item.name, "Ann");
  EXPECT_EQ(item.subscription, "both");
  // The item lists Work and then Home; a RosterItem has one group, and the first in document order
  // wins.
  EXPECT_EQ(item.group, "Work");
  // An item with nothing but a jid is still readable: the absent name, subscription and group come
  // back as empty strings.
  RosterItem bare = ReadRosterItem(*first->NextElement());
  EXPECT_EQ(bare.jid, Jid("d@e.f"));
  EXPECT_EQ(bare.name, "");
  EXPECT_EQ(bare.subscription, "");
  EXPECT_EQ(bare.group, "");
}

TEST(ServiceStanzasTest, GatewayAnswers) {
  // Both strings start non-empty so that the check on password proves the reader clears a field
  // the answer lacks, instead of leaving the caller's old value.
  std::string user = "x", password = "x";
  EXPECT_TRUE(ReadRegistrationFields(
      *ParseStanza("<iq type='result'><query xmlns='jabber:iq:register'><username>u</username>"
                   "</query></iq>"),
      &user, &password));
  EXPECT_EQ(user, "u");
  EXPECT_EQ(password, "");
  EXPECT_FALSE(ReadRegistrationFields(*ParseStanza("<iq type='result'/>"), &user, &password));

  // A jid element takes precedence over a prompt even when the prompt comes first, so the third
  // row yields "j". A prompt alone is accepted as the answer, while a desc alone or a missing
  // query counts as not found.
  const struct {
    const char* stanza;
    bool found;
    const char* text;
  } answers[] = {
      {"<iq><query xmlns='jabber:iq:gateway'><jid>buddy%hotmail.com@msn.example</jid></query></iq>",
       true, "buddy%hotmail.com@msn.example"},
      {"<iq><query xmlns='jabber:iq:gateway'><prompt>old@msn.example</prompt></query></iq>", true,
       "old@msn.example"},
      {"<iq><query xmlns='jabber:iq:gateway'><prompt>p</prompt><jid>j</jid></query></iq>", true,
       "j"},
      {"<iq><query xmlns='jabber:iq:gateway'><desc>enter</desc></query></iq>", false, ""},
      {"<iq/>", false, ""},
  };
  // A new string is used for each row, so the empty text expected of the rows that find nothing
  // can't be hidden by an earlier row's answer.
  for (const auto& a : answers) {
    SCOPED_TRACE(a.stanza);
    std::string text;
    EXPECT_EQ(ReadGatewayAnswer(*ParseStanza(a.stanza), &text), a.found);
    EXPECT_EQ(text, a.text);
  }
}

TEST(ServiceStanzasTest, RoomListsAndErrors) {
  auto rooms = ReadRoomList(*ParseStanza(
      "<iq type='result'><query xmlns='http://jabber.org/protocol/disco#items'>"
      "<item jid='one@conf' name='One'/><item jid='two@conf'/></query></iq>"));
  // Stops the test here on a wrong count, since the checks below index both entries.
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0].first, Jid("one@conf"));
  EXPECT_EQ(rooms[0].second, "One");
  EXPECT_EQ(rooms[1].second, "");
  EXPECT_TRUE(ReadRoomList(*ParseStanza("<iq type='result'/>")).empty());

  EXPECT_EQ(ReadErrorText(*ParseStanza("<iq type='error'><error>Not here</error></iq>")),
            "Not here");
  // The error text is the error element's own character data. A stanza that carries just a
  // condition element gives an empty string; the condition's name is not used as a substitute.
  EXPECT_EQ(ReadErrorText(*ParseStanza(
                "<iq type='error'><error type='cancel'>"
                "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")),
            "");
  EXPECT_EQ(ReadErrorText(*ParseStanza("<iq type='error'/>")), "");
}

TEST(ServiceStanzasTest, RelayInformation) {
  RelayInfo info;
  EXPECT_FALSE(ReadRelayInfo(*ParseStanza("<iq type='result'/>"), &info));

  // An empty query is a successful answer with nothing in it, unlike the result above that has no
  // query at all and returns false.
  ASSERT_TRUE(ReadRelayInfo(*ParseStanza("<iq><query xmlns='google:jingleinfo'/></iq>"), &info));
  EXPECT_EQ(info.token, "");
  EXPECT_TRUE(info.relay_hosts.empty());
  EXPECT_TRUE(info.stun_servers.empty());

  // The first stun block mixes good and malformed servers, and three survive: the complete one,
  // one with port 0, and the last. The server without a host is dropped, and so is the whole
  // second stun block, as its port 1 never shows up below.
  ASSERT_TRUE(ReadRelayInfo(
      *ParseStanza("<iq><query xmlns='google:jingleinfo'>"
                   "<stun><server host='127.0.0.1' udp='3478'/><server host='127.0.0.2'/>"
                   "<server host='127.0.0.3' udp=''/><server host='127.0.0.4' udp='x'/>"
                   "<server udp='1'/><server host='127.0.0.5' udp='19302junk'/></stun>"
                   "<stun><server host='127.0.0.9' udp='1'/></stun>"
                   "<relay><token>tok</token><server host='relay.example' udp='3478'/>"
                   "<server host=''/><server host='relay2.example'/></relay></query></iq>"),
      &info));
  EXPECT_EQ(info.token, "tok");
  // A relay server with an empty host is skipped, and the hosts are kept as plain names in order,
  // without the udp port.
  EXPECT_EQ(info.relay_hosts, (std::vector<std::string>{"relay.example", "relay2.example"}));
  ASSERT_EQ(info.stun_servers.size(), 3u);
  EXPECT_EQ(info.stun_servers[0].ToString(), "127.0.0.1:3478");
  EXPECT_EQ(info.stun_servers[1].GetPort(), 0);
  // The port is read from the leading digits, so "19302junk" gives 19302 and the server is kept.
  EXPECT_EQ(info.stun_servers[2].GetPort(), 19302);
}

}  // namespace
}  // namespace buzz
