// Presence stanzas: the golden presences the account sends, and how incoming
// presences become status records, subscription and room events.
#include "net/xmpp/presence_stanzas.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/stanza_text.h"

namespace buzz {
namespace {

using testing_support::ParseStanza;
using testing_support::WireText;

// 3 February 2009, 07:05:09 UTC: every field of the stamp needs its padding.
time_t StampTime() {
  // Zeroing first leaves no field undefined. tm_year counts from 1900 and tm_mon from 0, so 109
  // and 1 mean February 2009.
  struct tm t = {};
  t.tm_year = 109;
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  // timegm reads the fields as UTC. mktime would apply the machine's time zone, and the golden
  // stamps would then differ from one machine to another.
  return timegm(&t);
}

// The caps fields keep their defaults, so a status made here is expected to produce no caps
// element.
Status Available(int32_t show, const std::string& text, int32_t priority) {
  Status status;
  status.available = true;
  status.show = show;
  status.status = text;
  status.priority = priority;
  return status;
}

// caps_present is set in each case, which leaves service_node to decide whether the element is
// sent. The version has to stay equal to the one written in CAPS.
Status WithCaps(bool service_node, bool share, bool voice) {
  Status status = Available(Status::SHOW_ONLINE, "here", 1);
  status.caps_present = true;
  status.service_caps_node = service_node;
  status.share_capable = share;
  status.voice_capable = voice;
  status.caps_version = "1.0.0.66";
  return status;
}

// This is a string literal, so the compiler joins it to its neighbours in the expected texts. The
// stamp is StampTime() in wire form, and the two must change together.
#define DELAY "<x xmlns=\"jabber:x:delay\" stamp=\"20090203T07:05:09\"/>"
// The argument must itself be a string literal, since it is pasted between two others: CAPS("
// voice-v1") ends in ext=" voice-v1", with the blank inside the quotes.
#define CAPS(ext)                                                                     \
  "<c xmlns=\"http://jabber.org/protocol/caps\" "                                    \
  "node=\"http://www.google.com/xmpp/client/caps\" ver=\"1.0.0.66\" ext=\"" ext "\"/>"

TEST(PresenceStanzasTest, GoldenOwnPresence) {
  // The expected texts fix the order show, status, priority, caps, delay. An available presence
  // writes its status even when empty, as <status/>, and its priority even when 0. Online and
  // offline have no show element, while SHOW_NONE and the unknown value 9 both become away.
  const struct {
    const char* what;
    Status status;
    const char* expected;
  } cases[] = {
      {"show 0 is sent as away", Available(Status::SHOW_NONE, "lunch", 0),
       "<presence><show>away</show><status>lunch</status><priority>0</priority>" DELAY
       "</presence>"},
      {"online has no show; empty status; negative priority",
       Available(Status::SHOW_ONLINE, "", -5),
       "<presence><status/><priority>-5</priority>" DELAY "</presence>"},
      {"offline show has no show element either", Available(Status::SHOW_OFFLINE, "x", 3),
       "<presence><status>x</status><priority>3</priority>" DELAY "</presence>"},
      {"xa", Available(Status::SHOW_XA, "", 0),
       "<presence><show>xa</show><status/><priority>0</priority>" DELAY "</presence>"},
      {"dnd and escaping", Available(Status::SHOW_DND, "a<b&c", 24),
       "<presence><show>dnd</show><status>a&lt;b&amp;c</status><priority>24</priority>" DELAY
       "</presence>"},
      {"chat", Available(Status::SHOW_CHAT, "", 0),
       "<presence><show>chat</show><status/><priority>0</priority>" DELAY "</presence>"},
      {"unknown show is sent as away", Available(9, "", 0),
       "<presence><show>away</show><status/><priority>0</priority>" DELAY "</presence>"},
      {"unavailable carries nothing else", Status(), "<presence type=\"unavailable\"/>"},
      {"share and voice", WithCaps(true, true, true),
       "<presence><status>here</status><priority>1</priority>" CAPS("share-v1 voice-v1") DELAY
       "</presence>"},
      {"voice alone keeps its leading blank", WithCaps(true, false, true),
       "<presence><status>here</status><priority>1</priority>" CAPS(" voice-v1") DELAY
       "</presence>"},
      {"share alone", WithCaps(true, true, false),
       "<presence><status>here</status><priority>1</priority>" CAPS("share-v1") DELAY
       "</presence>"},
      {"neither: ext present and empty", WithCaps(true, false, false),
       "<presence><status>here</status><priority>1</priority>" CAPS("") DELAY "</presence>"},
      {"caps without the service node are not sent", WithCaps(false, true, true),
       "<presence><status>here</status><priority>1</priority>" DELAY "</presence>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The time is passed in rather than read from the clock, so the whole text can be compared. A
    // change in element order, attribute order or escaping fails here.
    EXPECT_EQ(WireText(*BuildPresence(c.status, StampTime())), c.expected);
  }
}

TEST(PresenceStanzasTest, GoldenDirectedPresence) {
  const Jid full("juliet@example.com/balcony");
  const Jid room("lounge@conference.example.com/romeo");
  // Each row holds a function, so the stanza is built inside the loop, under the trace that names
  // the row. The lambdas capture full and room by reference, and both outlive the table.
  const struct {
    const char* what;
    std::function<std::unique_ptr<XmlElement>()> build;
    const char* expected;
  } cases[] = {
      {"a request keeps the full JID", [&] { return BuildSubscription(full, true); },
       "<presence to=\"juliet@example.com/balcony\" type=\"subscribe\"/>"},
      {"cancel", [&] { return BuildSubscription(full, false); },
       "<presence to=\"juliet@example.com/balcony\" type=\"unsubscribe\"/>"},
      {"an answer goes to the bare JID", [&] { return BuildSubscriptionAnswer(full, true); },
       "<presence to=\"juliet@example.com\" type=\"subscribed\"/>"},
      {"refusal", [&] { return BuildSubscriptionAnswer(full, false); },
       "<presence to=\"juliet@example.com\" type=\"unsubscribed\"/>"},
      {"join", [&] { return BuildRoomJoin(room); },
       "<presence to=\"lounge@conference.example.com/romeo\">"
       "<x xmlns=\"http://jabber.org/protocol/muc\"/></presence>"},
      {"join with history, seconds unchanged",
       [&] { return BuildRoomJoinWithHistory(room, "0300"); },
       "<presence to=\"lounge@conference.example.com/romeo\">"
       "<x xmlns=\"http://jabber.org/protocol/muc\"><history seconds=\"0300\"/></x></presence>"},
      {"leave", [&] { return BuildRoomLeave(room); },
       "<presence to=\"lounge@conference.example.com/romeo\" type=\"unavailable\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The element returned by build() lives until the end of this statement, long enough for
    // WireText to read it.
    EXPECT_EQ(WireText(*c.build()), c.expected);
  }
}

TEST(PresenceStanzasTest, TextFieldRules) {
  // The stamp has no dashes in the date and no zone letter at the end. Month, day, hour, minute
  // and second are each padded to two digits.
  EXPECT_EQ(FormatDelayStamp(StampTime()), "20090203T07:05:09");

  // Reading skips leading blanks, takes an optional sign and stops at the first character that is
  // not a digit, so "5 high" gives 5. The sign must touch its digits: "- 5" gives 0. Text without
  // a number gives 0, and a value outside 32 bits is held at the nearest limit, so 99999999999
  // becomes INT32_MAX.
  const struct {
    const char* text;
    int32_t priority;
  } priorities[] = {{"", 0},      {"abc", 0},  {"12", 12},        {"  -7", -7},
                    {"+3", 3},    {"5 high", 5}, {"- 5", 0},       {"99999999999", INT32_MAX},
                    {"-99999999999", INT32_MIN}};
  for (const auto& p : priorities) {
    SCOPED_TRACE(p.text);
    EXPECT_EQ(ReadPriority(p.text), p.priority);
  }

  // 301 bytes whose byte 300 starts a character: cut to 300.
  EXPECT_EQ(TrimStatusText(std::string(301, 'a')).size(), 300u);
  // Bytes 299 and 300 are one two-byte character: cut before it.
  std::string split = std::string(299, 'a') + "\xC3\xA9" + "tail";
  // Counting from 0, the 299 letters fill bytes 0 to 298, and the character takes 299 and 300. A
  // plain cut at 300 would keep C3 without its A9 and leave broken UTF-8, so the result is one
  // byte shorter than the limit.
  EXPECT_EQ(TrimStatusText(split), std::string(299, 'a'));
  // Exactly 300 bytes is within the limit, and nothing is cut.
  EXPECT_EQ(TrimStatusText(std::string(300, 'b')).size(), 300u);

  // A token must be bounded on both sides by white space or an end of the list; tab, CR and LF
  // count as white space. In "xvoice-v1 voice-v1" the first match starts at byte 1, right after
  // the x, so the answer is false although a whole token follows. An empty token is not found.
  const struct {
    const char* list;
    const char* token;
    bool found;
  } tokens[] = {
      {"share-v1 voice-v1", "voice-v1", true},
      {"share-v1 voice-v1", "share-v1", true},
      {"share-v1\tvoice-v1\r\n", "voice-v1", true},
      {"video-v1", "voice-v1", false},
      {"xvoice-v1 voice-v1", "voice-v1", false},  // only the first occurrence counts
      {"voice-v1x", "voice-v1", false},
      {"voice-v1", "", false},
      {"", "voice-v1", false},
  };
  for (const auto& t : tokens) {
    SCOPED_TRACE(std::string(t.list) + " / " + t.token);
    EXPECT_EQ(HasToken(t.list, t.token), t.found);
  }
}

TEST(PresenceStanzasTest, ContactPresence) {
  // The parsed stanza is gone after this statement, so the event must hold its own copies of the
  // texts checked below. The two x elements share a local name and are told apart by namespace:
  // one gives the delay stamp, the other the nickname.
  auto event = ReadPresence(*ParseStanza(
      "<presence from='romeo@example.net/orchard'><show>dnd</show><status>busy</status>"
      "<priority>-2</priority>"
      "<c xmlns='http://jabber.org/protocol/caps' node='http://www.google.com/xmpp/client/caps'"
      " ver='1.2' ext='share-v1 voice-v1'/>"
      "<x xmlns='jabber:x:delay' stamp='20090203T07:05:09'/>"
      "<x xmlns='vcard-temp:x:update'><nickname>Romeo</nickname></x></presence>"));
  ASSERT_EQ(event.kind, PresenceEvent::kPresence);
  const Status& s = event.status;
  EXPECT_EQ(s.jid, Jid("romeo@example.net/orchard"));
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.show, Status::SHOW_DND);
  EXPECT_EQ(s.status, "busy");
  EXPECT_EQ(s.priority, -2);
  EXPECT_TRUE(s.caps_present && s.service_caps_node && s.voice_capable && s.share_capable);
  EXPECT_EQ(s.caps_version, "1.2");
  // The stamp is kept as the text received and is not turned into a time.
  EXPECT_EQ(s.delay_stamp, "20090203T07:05:09");
  EXPECT_EQ(s.nickname, "Romeo");

  // A show that is missing, empty or unknown reads as online, and the match is case-sensitive, so
  // "Away" is unknown. Caps under another node still set caps_present, but their ext list is
  // ignored. In the last row xvoice-v1 hides the voice token, while share-v1 is still found.
  const struct {
    const char* stanza;
    int32_t show;
    bool caps, voice, share;
  } shows[] = {
      {"<presence from='a@b/c'/>", Status::SHOW_ONLINE, false, false, false},
      {"<presence from='a@b/c'><show/></presence>", Status::SHOW_ONLINE, false, false, false},
      {"<presence from='a@b/c'><show>away</show></presence>", Status::SHOW_AWAY, false, false,
       false},
      {"<presence from='a@b/c'><show>xa</show></presence>", Status::SHOW_XA, false, false, false},
      {"<presence from='a@b/c'><show>chat</show></presence>", Status::SHOW_CHAT, false, false,
       false},
      {"<presence from='a@b/c'><show>Away</show></presence>", Status::SHOW_ONLINE, false, false,
       false},
      {"<presence from='a@b/c'><c xmlns='http://jabber.org/protocol/caps' node='other'"
       " ext='voice-v1'/></presence>",
       Status::SHOW_ONLINE, true, false, false},
      {"<presence from='a@b/c'><c xmlns='http://jabber.org/protocol/caps'"
       " node='http://www.google.com/xmpp/client/caps' ext='xvoice-v1 voice-v1 share-v1'/>"
       "</presence>",
       Status::SHOW_ONLINE, true, false, true},
  };
  for (const auto& c : shows) {
    SCOPED_TRACE(c.stanza);
    auto e = ReadPresence(*ParseStanza(c.stanza));
    // A wrong kind ends the test here, since the status fields checked next are meant for a
    // contact's presence.
    ASSERT_EQ(e.kind, PresenceEvent::kPresence);
    EXPECT_EQ(e.status.show, c.show);
    EXPECT_EQ(e.status.caps_present, c.caps);
    EXPECT_EQ(e.status.voice_capable, c.voice);
    EXPECT_EQ(e.status.share_capable, c.share);
  }

  // For an unavailable contact the status text is not read: "bye" is sent, and an empty string is
  // expected. The show becomes SHOW_NONE, whereas an occupant leaving a room gets SHOW_OFFLINE.
  auto gone = ReadPresence(*ParseStanza(
      "<presence from='a@b/c' type='unavailable'><status>bye</status></presence>"));
  ASSERT_EQ(gone.kind, PresenceEvent::kPresence);
  EXPECT_FALSE(gone.status.available);
  EXPECT_EQ(gone.status.show, Status::SHOW_NONE);
  EXPECT_EQ(gone.status.status, "");
}

TEST(PresenceStanzasTest, SubscriptionAndRoomEvents) {
  // A subsync item of 'both' or 'to' marks a request as known; 'from', or no item, leaves it an
  // ordinary request. For a join error without an echoed join, the text falls back to the name of
  // the condition, and a missing code is filled in from the condition: conflict gives 409 and
  // item-not-found 404. The condition gone has no such code, so its code stays empty.
  const struct {
    const char* stanza;
    PresenceEvent::Kind kind;
    const char* sender;
    const char* code;
    const char* text;
  } cases[] = {
      {"<presence from='a@b' type='subscribe'/>", PresenceEvent::kSubscriptionRequest, "a@b", "",
       ""},
      {"<presence from='a@b' type='subscribe'><x xmlns='http://jabber.org/protocol/roster-subsync'>"
       "<item subscription='both'/></x></presence>",
       PresenceEvent::kSubscriptionRequestKnown, "a@b", "", ""},
      {"<presence from='a@b' type='subscribe'><x xmlns='http://jabber.org/protocol/roster-subsync'>"
       "<item subscription='to'/></x></presence>",
       PresenceEvent::kSubscriptionRequestKnown, "a@b", "", ""},
      {"<presence from='a@b' type='subscribe'><x xmlns='http://jabber.org/protocol/roster-subsync'>"
       "<item subscription='from'/></x></presence>",
       PresenceEvent::kSubscriptionRequest, "a@b", "", ""},
      {"<presence from='a@b' type='subscribed'/>", PresenceEvent::kDropped, "", "", ""},
      {"<presence from='a@b' type='unsubscribe'/>", PresenceEvent::kDropped, "", "", ""},
      {"<presence from='a@b' type='error'><error type='cancel'>"
       "<remote-server-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>",
       PresenceEvent::kDropped, "", "", ""},
      // A join error that echoes the join: only with a text.
      {"<presence from='r@conf/n' type='error'><x xmlns='http://jabber.org/protocol/muc'/>"
       "<error code='409' type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
       "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Nick taken</text></error></presence>",
       PresenceEvent::kRoomJoinError, "r@conf/n", "409", "Nick taken"},
      {"<presence from='r@conf/n' type='error'><x xmlns='http://jabber.org/protocol/muc'/>"
       "<error code='409'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
       "</presence>",
       PresenceEvent::kDropped, "", "", ""},
      // Current servers do not echo it: still a join error, named by its
      // condition, with the code older servers gave that condition.
      {"<presence from='r@conf/n' type='error'><error type='cancel'>"
       "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>",
       PresenceEvent::kRoomJoinError, "r@conf/n", "404", "item-not-found"},
      {"<presence from='r@conf/n' type='error'><error type='cancel'>"
       "<conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
       "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>In use</text></error></presence>",
       PresenceEvent::kRoomJoinError, "r@conf/n", "409", "In use"},
      {"<presence from='r@conf/n' type='error'><error type='cancel' by='r@conf'>"
       "<conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>",
       PresenceEvent::kRoomJoinError, "r@conf/n", "409", "conflict"},
      {"<presence from='r@conf/n' type='error'><error type='cancel'>"
       "<gone xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>",
       PresenceEvent::kRoomJoinError, "r@conf/n", "", "gone"},
      {"<presence from='r@conf/n'><x xmlns='http://jabber.org/protocol/muc'/></presence>",
       PresenceEvent::kDropped, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stanza);
    auto event = ReadPresence(*ParseStanza(c.stanza));
    EXPECT_EQ(event.kind, c.kind);
    // For a dropped stanza the kind is the whole result. The empty strings in those rows fill the
    // columns and are not expectations.
    if (c.kind == PresenceEvent::kDropped) continue;
    EXPECT_EQ(event.sender, Jid(c.sender));
    EXPECT_EQ(event.code, c.code);
    EXPECT_EQ(event.text, c.text);
  }
}

TEST(PresenceStanzasTest, RoomOccupants) {
  // Both codes of this presence are used: 201 names the event, and 110 sets room_self. The
  // nickname and the real JID come from the item's attributes, not from the sender's address.
  auto joined = ReadPresence(*ParseStanza(
      "<presence from='lounge@conf/romeo'><show>dnd</show><priority>5</priority>"
      "<x xmlns='http://jabber.org/protocol/muc#user'>"
      "<item affiliation='owner' role='moderator' nick='Romeo' jid='romeo@example.net/home'/>"
      "<status code='201'/><status code='110'/></x></presence>"));
  // A muc#user presence with a status code is reported as kRoomStatusCode and still carries the
  // full occupant status, so a handler of this kind gets the affiliation, role and nickname too.
  ASSERT_EQ(joined.kind, PresenceEvent::kRoomStatusCode);
  EXPECT_EQ(joined.code, "201");
  EXPECT_TRUE(joined.status.available);
  EXPECT_EQ(joined.status.show, Status::SHOW_ONLINE);  // show and priority are not read
  EXPECT_EQ(joined.status.priority, 0);
  EXPECT_EQ(joined.status.room_affiliation, "owner");
  EXPECT_EQ(joined.status.room_role, "moderator");
  EXPECT_EQ(joined.status.nickname, "Romeo");
  EXPECT_EQ(joined.status.room_real_jid, Jid("romeo@example.net/home"));
  EXPECT_TRUE(joined.status.room_self) << "110 after another code";

  // A room that renamed the user on the way in says so, and that the
  // presence is the user's own, whatever its nickname.
  auto renamed = ReadPresence(*ParseStanza(
      "<presence from='lounge@conf/Alice'><x xmlns='http://jabber.org/protocol/muc#user'>"
      "<item affiliation='member' role='participant'/>"
      "<status code='210'/><status code='110'/></x></presence>"));
  ASSERT_EQ(renamed.kind, PresenceEvent::kRoomStatusCode);
  EXPECT_EQ(renamed.code, "210");
  EXPECT_TRUE(renamed.status.room_self);

  // With no status code the event is a plain kRoomPresence. There is no item either, so the real
  // JID stays invalid.
  auto left = ReadPresence(*ParseStanza(
      "<presence from='lounge@conf/juliet' type='unavailable'>"
      "<x xmlns='http://jabber.org/protocol/muc#user'/></presence>"));
  ASSERT_EQ(left.kind, PresenceEvent::kRoomPresence);
  EXPECT_FALSE(left.status.available);
  EXPECT_EQ(left.status.show, Status::SHOW_OFFLINE);
  EXPECT_FALSE(left.status.room_real_jid.IsValid());
  EXPECT_FALSE(left.status.room_self) << "someone else's presence";
}

// A room lists its status codes in any order: the code the program acts on
// ("201" a room the join created, "303" a nickname change) is found wherever
// it stands, and "110" marks the user's own presence wherever it stands.
TEST(PresenceStanzasTest, EveryRoomStatusCodeIsReadWhateverItsOrder) {
  // Two results are checked for each list. 110 names the event when it stands alone and otherwise
  // gives way to the other code: {"110", "170"} gives 170. 201 also wins over 100, wherever the
  // 110 stands. The own column is true exactly in the rows that contain 110.
  const struct {
    const char* name;
    std::vector<const char*> codes;
    bool unavailable;
    const char* event_code;
    bool own;
  } rows[] = {
      {"created, 201 before 110", {"201", "110"}, false, "201", true},
      {"created, 110 before 201", {"110", "201"}, false, "201", true},
      {"created non-anonymous, 110 100 201", {"110", "100", "201"}, false, "201", true},
      {"created non-anonymous, 100 110 201", {"100", "110", "201"}, false, "201", true},
      {"own nickname change, 303 before 110", {"303", "110"}, true, "303", true},
      {"own nickname change, 110 before 303", {"110", "303"}, true, "303", true},
      {"someone's nickname change", {"303"}, true, "303", false},
      {"renamed on the way in, 110 before 210", {"110", "210"}, false, "210", true},
      {"own arrival, 110 alone", {"110"}, false, "110", true},
      {"own arrival in a logged room, 110 before 170", {"110", "170"}, false, "170", true},
      {"someone in a non-anonymous room", {"100"}, false, "100", false},
  };
  for (const auto& row : rows) {
    // The address ends in Al while the item's nick is Alan, so the nickname check below shows that
    // the item is read and not the resource.
    std::string stanza = "<presence from='lounge@conf/Al'";
    if (row.unavailable) stanza += " type='unavailable'";
    stanza +=
        "><x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='owner' "
        "role='moderator' nick='Alan'/>";
    // The codes are written in the order of the row, after the item. That order is what this test
    // varies, so it must not be sorted.
    for (const char* code : row.codes) stanza += std::string("<status code='") + code + "'/>";
    stanza += "</x></presence>";
    const PresenceEvent event = ReadPresence(*ParseStanza(stanza));
    // These checks do not stop the loop, so one failing order still lets the remaining rows run,
    // and row.name tells which one failed.
    EXPECT_EQ(event.kind, PresenceEvent::kRoomStatusCode) << row.name;
    EXPECT_EQ(event.code, row.event_code) << row.name << ": the code the event is named by";
    EXPECT_EQ(event.status.room_self, row.own) << row.name << ": the user's own presence";
    // Availability follows the type attribute and not the code: a 303 presence is sent as
    // unavailable and must be reported so, although it carries a nickname.
    EXPECT_EQ(event.status.available, !row.unavailable) << row.name;
    EXPECT_EQ(event.status.nickname, "Alan") << row.name;
  }
}

}  // namespace
}  // namespace buzz
