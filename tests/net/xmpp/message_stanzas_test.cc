// Message stanzas: the golden outgoing messages and the classification table
// of received ones.
#include "net/xmpp/message_stanzas.h"

#include <gtest/gtest.h>

#include "tests/support/stanza_text.h"

namespace buzz {
namespace {

using testing_support::ParseStanza;
using testing_support::WireText;

// Pins the exact text of built messages, and how ClassifyMessage and ParseDelayStamp read incoming
// ones. Outgoing stanzas are serialized and compared whole, so attribute order and empty elements
// count. Incoming ones are parsed from text and classified into a report, which decides the fields
// worth reading: kind and text for a received message, body and subject for a normal one. Delay
// information is tested first as bare stamps and then inside whole messages.
TEST(MessageStanzasTest, GoldenOutgoing) {
  const Jid to("juliet@example.com/balcony");
  EXPECT_EQ(WireText(*BuildChatMessage(to, "hi & bye")),
            "<message to=\"juliet@example.com/balcony\" type=\"chat\">"
            "<body>hi &amp; bye</body></message>");
  // A bot message keeps the type "chat"; only the empty bot element after the body sets it apart.
  EXPECT_EQ(WireText(*BuildBotChatMessage(to, "ls")),
            "<message to=\"juliet@example.com/balcony\" type=\"chat\">"
            "<body>ls</body><bot/></message>");
  // An empty text still produces a body element, and the x element follows it.
  EXPECT_EQ(WireText(*BuildGroupChatMessage(Jid("lounge@conf.example.com"), "")),
            "<message to=\"lounge@conf.example.com\" type=\"groupchat\">"
            "<body/><x xmlns=\"jisp:x:jep-0038\"/></message>");
}

// Builds the error by joining adjacent string literals, so both arguments must be literals. The
// code argument brings its own leading space: " code='404'" gives "<error code='404'
// type='cancel'>", and "" leaves the attribute out.
#define STANZA_ERROR(code, text)                                           \
  "<error" code " type='cancel'>"                                          \
  "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>" text     \
  "</error>"
#define ERROR_TEXT "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>gone away</text>"

// Error text is "error:", then the code or, without one, the condition's name, then the error's
// text and the message body. A missing text element takes its colon with it ("error:503:b"), while
// a missing body leaves the last colon standing ("error:1:gone away:"). Text directly inside the
// error element gets no colon after it, hence "own textb". A message of type error without an
// error element counts as plain chat.
TEST(MessageStanzasTest, Classification) {
  // A bot element matters only for the types chat and error: the headline row carrying one stays
  // MRT_CHAT. In dropped rows the kind, text and delayed values are fillers.
  const struct {
    const char* stanza;
    ReceivedMessage::Report report;
    MessageReceivedType kind;
    const char* text;
    bool delayed;
  } cases[] = {
      {"<message type='chat'><body>hi</body></message>", ReceivedMessage::kReceived, MRT_CHAT,
       "hi", false},
      {"<message><body>no type</body></message>", ReceivedMessage::kReceived, MRT_CHAT, "no type",
       false},
      {"<message type='headline'><body>news</body></message>", ReceivedMessage::kReceived,
       MRT_CHAT, "news", false},
      {"<message type='chat'><body>ls</body><bot/></message>", ReceivedMessage::kReceived,
       MRT_BOT_CHAT, "ls", false},
      {"<message type='headline'><body>ls</body><bot/></message>", ReceivedMessage::kReceived,
       MRT_CHAT, "ls", false},
      {"<message type='chat'><subject>s</subject></message>", ReceivedMessage::kDropped, MRT_CHAT,
       "", false},
      {"<message type='chat'><composing xmlns='http://jabber.org/protocol/chatstates'/></message>",
       ReceivedMessage::kDropped, MRT_CHAT, "", false},
      {"<message type='groupchat'><body>all</body></message>", ReceivedMessage::kReceived,
       MRT_ROOM_MESSAGE, "all", false},
      {"<message type='groupchat'><subject>topic</subject></message>",
       ReceivedMessage::kReceived, MRT_ROOM_SUBJECT, "topic", false},
      {"<message type='groupchat'><subject>topic</subject><body>text</body></message>",
       ReceivedMessage::kReceived, MRT_ROOM_MESSAGE_AND_SUBJECT, "text", false},
      {"<message type='error'><body>b</body>" STANZA_ERROR(" code='404'", ERROR_TEXT) "</message>",
       ReceivedMessage::kReceived, MRT_ERROR, "error:404:gone away:b", false},
      {"<message type='error'><body>b</body><error code='404'>own text</error></message>",
       ReceivedMessage::kReceived, MRT_ERROR, "error:404:own textb", false},
      {"<message type='error'><body>b</body>" STANZA_ERROR("", ERROR_TEXT) "</message>",
       ReceivedMessage::kReceived, MRT_ERROR, "error:item-not-found:gone away:b", false},
      {"<message type='error'><body>b</body><bot/>" STANZA_ERROR(" code='503'", "") "</message>",
       ReceivedMessage::kReceived, MRT_BOT_ERROR, "error:503:b", false},
      {"<message type='error'><subject>s</subject>" STANZA_ERROR(" code='1'", ERROR_TEXT)
       "</message>",
       ReceivedMessage::kReceived, MRT_ERROR, "error:1:gone away:", false},
      {"<message type='error'>" STANZA_ERROR("", "") "</message>", ReceivedMessage::kReceived,
       MRT_ERROR, "error:item-not-found:", false},
      {"<message type='error'><error type='cancel'/></message>", ReceivedMessage::kReceived, MRT_ERROR,
       "error:undefined-condition:", false},
      {"<message type='error'><body>plain</body></message>", ReceivedMessage::kReceived, MRT_CHAT,
       "plain", false},
      {"<message type='chat'><body>old</body><x xmlns='jabber:x:delay' stamp=''/></message>",
       ReceivedMessage::kReceived, MRT_CHAT, "old", true},
      {"<message type='chat'><body>offline</body>"
       "<delay xmlns='urn:xmpp:delay' stamp='2009-02-03T07:05:09Z'/></message>",
       ReceivedMessage::kReceived, MRT_CHAT, "offline", true},
      {"<message type='groupchat'><body>history</body>"
       "<delay xmlns='urn:xmpp:delay' stamp='2009-02-03T07:05:09Z'/></message>",
       ReceivedMessage::kReceived, MRT_ROOM_MESSAGE, "history", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stanza);
    auto stanza = ParseStanza(c.stanza);
    ASSERT_TRUE(stanza);
    // The sender is the same for every row, so it is added after parsing instead of being repeated
    // in each stanza.
    stanza->AddAttr(QN_FROM, "romeo@example.net/orchard");
    ReceivedMessage m = ClassifyMessage(*stanza);
    EXPECT_EQ(m.report, c.report);
    // Once a message is dropped only its report is defined by this table, so the other fields are
    // not compared.
    if (c.report != ReceivedMessage::kReceived) continue;
    EXPECT_EQ(m.sender, Jid("romeo@example.net/orchard"));
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.delayed, c.delayed);
  }
}

// Zero is the answer for every stamp that cannot be used, which is why 1970-01-01T00:00:00Z cannot
// be told from a malformed one and the first usable second is 1.
TEST(MessageStanzasTest, DelayStampsReadInBothFormsAndNothingElse) {
  // Offsets are subtracted: 02:32:03+01:30 is 01:02:03Z, and 21:02:03-04:00 on the 14th is
  // 01:02:03Z on the 15th. Fractions are cut, not rounded, so .999999999999 stays in the same
  // second. Second 60 is accepted and runs into the next minute: 1797296523 + 57 = 1797296580. The
  // compact form has no zone and is read as UTC; a Z or a fraction on it is refused.
  const struct {
    const char* stamp;
    // 64 bits are needed: the last row is 253402300799 for the end of year 9999 plus 86340 for its
    // offset, far beyond 32 bits.
    int64_t seconds;
  } cases[] = {
      {"2009-02-03T07:05:09Z", 1233644709},
      {"2026-12-15T01:02:03Z", 1797296523},
      {"2026-12-15T01:02:03.250Z", 1797296523},
      {"2026-12-15T01:02:03.999999999999Z", 1797296523},
      {"2026-12-15T02:32:03+01:30", 1797296523},
      {"2026-12-14T21:02:03-04:00", 1797296523},
      {"2026-12-15T01:02:03.5+00:00", 1797296523},
      {"20261215T01:02:03", 1797296523},
      {"20090203T07:05:09", 1233644709},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"2000-03-01T00:00:00Z", 951868800},
      {"2026-12-15T01:02:60Z", 1797296580},
      // Not one of the forms.
      {"", 0},
      {"2026-12-15T01:02:03", 0},
      {"2026-12-15 01:02:03Z", 0},
      {"2026-12-15T01:02:03Zjunk", 0},
      {"2026-12-15T01:02:03.Z", 0},
      {"2026-12-15T01:02:03+0100", 0},
      {"2026-12-15T01:02:03+01", 0},
      {"2026-1215T01:02:03Z", 0},
      {"202612-15T01:02:03Z", 0},
      {"20261215T01:02:03Z", 0},
      {"20261215T01:02:03.5", 0},
      {"2026-12-15T1:02:03Z", 0},
      {"2026-12-15T01:02:0xZ", 0},
      {"+026-12-15T01:02:03Z", 0},
      {"2026-12-15T01:02:03\0Z", 0},
      // Dates and times that do not exist.
      {"2026-13-01T00:00:00Z", 0},
      {"2026-00-10T00:00:00Z", 0},
      {"2026-02-29T00:00:00Z", 0},
      {"1900-02-29T00:00:00Z", 0},
      {"2026-04-31T00:00:00Z", 0},
      {"2026-12-00T00:00:00Z", 0},
      {"2026-12-15T24:00:00Z", 0},
      {"2026-12-15T01:60:00Z", 0},
      {"2026-12-15T01:02:61Z", 0},
      {"2026-12-15T01:02:03+24:00", 0},
      {"2026-12-15T01:02:03+01:60", 0},
      // At or before 1970: not a time a server stamps with.
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:30:00+01:00", 0},
      {"0000-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:01Z", 1},
      {"9999-12-31T23:59:59-23:59", 253402387139},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(ParseDelayStamp(c.stamp), c.seconds);
  }
}

// The flag and the stamp are separate: an unreadable or absent stamp still leaves the message
// delayed, with a stamp of 0. Code that wants to know whether a message is delayed must therefore
// test the flag, not the stamp.
TEST(MessageStanzasTest, ADelayedMessageCarriesItsStamp) {
  const struct {
    const char* delays;
    int64_t stamp;
  } cases[] = {
      {"<delay xmlns='urn:xmpp:delay' stamp='2026-12-15T01:02:03Z'/>", 1797296523},
      {"<x xmlns='jabber:x:delay' stamp='20090203T07:05:09'/>", 1233644709},
      // Both: the current form wins, wherever it stands.
      {"<x xmlns='jabber:x:delay' stamp='20090203T07:05:09'/>"
       "<delay xmlns='urn:xmpp:delay' stamp='2026-12-15T01:02:03Z'/>",
       1797296523},
      {"<delay xmlns='urn:xmpp:delay' stamp='yesterday'/>", 0},
      {"<delay xmlns='urn:xmpp:delay'/>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delays);
    // The leading std::string is what makes the joining work, since two C strings cannot be added
    // with +.
    auto stanza = ParseStanza(std::string("<message type='groupchat'><body>b</body>") + c.delays +
                              "</message>");
    ASSERT_TRUE(stanza);
    ReceivedMessage m = ClassifyMessage(*stanza);
    EXPECT_TRUE(m.delayed);
    EXPECT_EQ(m.delay_stamp, c.stamp);
  }
  // The counterpart without any delay element: here the stamp of 0 comes with a cleared flag.
  auto live = ClassifyMessage(*ParseStanza("<message type='groupchat'><body>b</body></message>"));
  EXPECT_FALSE(live.delayed);
  EXPECT_EQ(live.delay_stamp, 0);
}

// Type normal has its own report and fills body and subject separately, instead of the single text
// used for chat and rooms.
TEST(MessageStanzasTest, NormalMessages) {
  auto both = ClassifyMessage(
      *ParseStanza("<message type='normal'><subject>s</subject><body>b</body></message>"));
  EXPECT_EQ(both.report, ReceivedMessage::kNormal);
  EXPECT_EQ(both.body, "b");
  EXPECT_EQ(both.subject, "s");

  auto body_only = ClassifyMessage(*ParseStanza("<message type='normal'><body>b</body></message>"));
  EXPECT_EQ(body_only.report, ReceivedMessage::kNormal);
  // A missing subject reads as an empty string and does not stop the message from being reported.
  EXPECT_EQ(body_only.subject, "");

  // With neither body nor subject there is nothing to hand on, so the message is dropped despite
  // its type.
  EXPECT_EQ(ClassifyMessage(*ParseStanza("<message type='normal'/>")).report,
            ReceivedMessage::kDropped);
}

}  // namespace
}  // namespace buzz
