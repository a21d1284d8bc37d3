// Buddies and rooms: display names, presence order, the conversation with
// its prefixes, colours and time stamps, unread state, notification lines,
// file-transfer items, tab titles and ids.
#include "app/buddy.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/chat_room.h"
#include "app/gateway_jids.h"
#include "app/text_conversion.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_config_home.h"

namespace {

using testing_support::FakeBuddyAccount;
using testing_support::FakeBuddyHub;
using testing_support::TempConfigHome;

// The values for show are bare numbers, since the order test needs only their ranking: a higher
// one goes before a lower one among presences with the same voice capability.
buzz::Status Presence(const std::string& jid, int32_t show, bool voice, bool available = true,
                      const std::string& status = "", const std::string& nickname = "") {
  buzz::Status presence;
  presence.jid = buzz::Jid(jid);
  presence.show = show;
  presence.voice_capable = voice;
  presence.available = available;
  presence.status = status;
  presence.nickname = nickname;
  return presence;
}

// Comparisons run on UTF-8 text, so a failure prints readable strings.
std::string Utf8(const QString& text) { return CStringToUtf8(text); }

// Counts the history signal.
class HistoryWatcher : public sigslot::has_slots {
 public:
  // The has_slots base drops the connection when the watcher is destroyed, so a watcher declared
  // after its buddy goes away first without leaving a dangling slot.
  explicit HistoryWatcher(CBuddy* buddy) {
    buddy->SignalHistoryChanged.connect(this, &HistoryWatcher::OnChanged);
  }
  void OnChanged() { ++count; }
  int count = 0;
};

// The parts of a history item that a conversation test compares. In type, a received line reads 0,
// a sent one 1 and a status note 2.
struct Line {
  std::string text;
  int32_t type;
  bool prefixed;
  int32_t color;
  // Compares all four members, so a wrong colour or prefix flag fails a test even when the text is
  // right.
  bool operator==(const Line&) const = default;
};

// gtest finds this through the namespace of Line and prints readable lines on a failure; otherwise
// it would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << "{\"" << line.text << "\", type " << line.type << ", prefixed " << line.prefixed
             << ", colour " << line.color << "}";
}

// Copies the values out, so the result stays valid when the buddy's history is cleared afterwards.
std::vector<Line> Lines(const CBuddy& buddy) {
  std::vector<Line> lines;
  for (const auto& item : buddy.GetHistory())
    lines.push_back({Utf8(item->text), item->message_type, item->prefixed, item->color_index});
  return lines;
}

class BuddyTest : public testing::Test {
 protected:
  // The gateway JIDs live outside the fixture, so one set by a test would still name gateways in
  // the next.
  void TearDown() override { ResetGatewayJids(); }

  // Declared before the hub so that it is in place first and goes last; shared folders are stored
  // by the buddies and must not reach the user's real configuration.
  TempConfigHome home_;
  FakeBuddyHub hub_;
  FakeBuddyAccount account_{"alice@example.org"};
};

TEST_F(BuddyTest, DisplayNames) {
  // A roster name wins over the JID, except for a gateway. Without a name the node is shown with
  // each "%" turned into "@", so "a%b%c" gives "a@b@c", but a node that begins with "%" is left
  // alone. A JID without a node shows its domain.
  struct Case {
    std::string roster_jid;
    std::string roster_name;
    std::string shown;
  } cases[] = {
      {"bob@example.org", "Bobby Tables", "Bobby Tables"},
      {"bob@example.org", "", "bob"},
      {"bob@example.org/laptop", "", "bob"},
      {"example.org", "", "example.org"},
      // Legacy contacts carry their address with "%" for "@".
      {"john%hotmail.com@msn.gateway.velmora.net", "", "john@hotmail.com"},
      {"a%b%c@icq.example.net", "", "a@b@c"},
      {"%lead@example.org", "", "%lead"},
      // Gateways are named for their network, whatever the roster says.
      {DefaultGatewayJidText(kNetworkMsn), "My gateway", "MSN Transport"},
      {DefaultGatewayJidText(kNetworkYahoo) + "/registered", "", "Yahoo! Transport"},
      {DefaultGatewayJidText(kNetworkAim), "", "AIM Transport"},
      {DefaultGatewayJidText(kNetworkIcq), "", "ICQ Transport"},
      // Text from the network is kept as text.
      {"eve@example.org", "<b>Eve</b> &amp;", "<b>Eve</b> &amp;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roster_jid + " / " + c.roster_name);
    // The account is null here: a buddy can be made and named without one.
    CBuddy buddy(&hub_, buzz::Jid(c.roster_jid), c.roster_name, nullptr);
    EXPECT_EQ(Utf8(buddy.GetDisplayName()), c.shown);
  }
}

TEST_F(BuddyTest, GatewaysFollowTheLegacyAccountSettings) {
  // Both buddies are made before the setting changes, so the test shows that being a gateway is
  // worked out when asked and not fixed at construction.
  CBuddy old_default(&hub_, buzz::Jid(DefaultGatewayJidText(kNetworkMsn)), "msn", nullptr);
  CBuddy chosen(&hub_, buzz::Jid("msn.other.net"), "", nullptr);
  EXPECT_TRUE(old_default.IsGatewayContact());
  EXPECT_FALSE(chosen.IsGatewayContact());

  // A network has one gateway JID at a time. Setting another makes the former default an ordinary
  // contact, which shows its roster name "msn" again.
  SetGatewayJid(kNetworkMsn, buzz::Jid("msn.other.net"));
  EXPECT_FALSE(old_default.IsGatewayContact());
  EXPECT_EQ(Utf8(old_default.GetDisplayName()), "msn");
  EXPECT_TRUE(chosen.IsGatewayContact());
  EXPECT_EQ(Utf8(chosen.GetDisplayName()), "MSN Transport");
}

TEST_F(BuddyTest, PresencesAreOrderedByVoiceThenShowAndReportWhatTheyChange) {
  CBuddy buddy(&hub_, buzz::Jid("bob@example.org"), "Bob", nullptr);
  // With no presence filed the current JID is the bare one and the first status reads as
  // unavailable.
  EXPECT_EQ(buddy.GetCurrentJid(), buzz::Jid("bob@example.org"));
  EXPECT_FALSE(buddy.GetFirstStatus().available);

  // The steps build on one another, all on the same buddy. The expected return value tells whether
  // what the buddy shows has changed, not whether the list has: the second change of pc and the
  // arrival of laptop move entries behind the first one and give false. An unavailable presence
  // gives true, also for ghost, which was never filed.
  struct Step {
    buzz::Status presence;
    bool changed;
    std::vector<std::string> order;  // resources, first presence first
  } steps[] = {
      {Presence("bob@example.org/pc", 6, false), true, {"pc"}},
      // Voice-capable presences come first, even with a lower show.
      {Presence("bob@example.org/phone", 4, true), true, {"phone", "pc"}},
      // Same rank as the first: goes in front, but shows nothing new.
      {Presence("bob@example.org/tab", 4, true), false, {"tab", "phone", "pc"}},
      {Presence("bob@example.org/tab2", 4, true, true, "in a call"),
       true,
       {"tab2", "tab", "phone", "pc"}},
      {Presence("bob@example.org/tab3", 4, true, true, "", "Robert"),
       true,
       {"tab3", "tab2", "tab", "phone", "pc"}},
      // A resource that changes is filed anew under its new rank.
      {Presence("bob@example.org/pc", 2, false), false, {"tab3", "tab2", "tab", "phone", "pc"}},
      {Presence("bob@example.org/laptop", 5, false),
       false,
       {"tab3", "tab2", "tab", "phone", "laptop", "pc"}},
      {Presence("bob@example.org/tab3", 4, true, false),
       true,
       {"tab2", "tab", "phone", "laptop", "pc"}},
      {Presence("bob@example.org/ghost", 0, false, false),
       true,
       {"tab2", "tab", "phone", "laptop", "pc"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.presence.jid.ToString());
    EXPECT_EQ(buddy.UpdatePresence(step.presence), step.changed);
    std::vector<std::string> order;
    // The JIDs differ only in the resource, so that is enough to check the order.
    for (const buzz::Status& p : buddy.GetPresences()) order.push_back(p.jid.resource());
    EXPECT_EQ(order, step.order);
  }
  // The presence of tab3 was taken out by its unavailable step, so tab2, the one filed before it,
  // stands in front and supplies the JID, the voice flag and the text.
  EXPECT_EQ(buddy.GetCurrentJid(), buzz::Jid("bob@example.org/tab2"));
  EXPECT_TRUE(buddy.IsVoiceCapable());
  EXPECT_EQ(Utf8(buddy.GetStatusText()), "in a call");
  // The description puts the show in brackets after the status text; for tab, which has no text,
  // the show stands alone below.
  EXPECT_EQ(Utf8(buddy.GetStatusDescription()), "in a call (Busy)");
  EXPECT_EQ(buddy.FindParticipant(QStringLiteral("laptop")), buzz::Jid("bob@example.org/laptop"));
  // Resources are compared with their letter case, unlike the node and domain of a JID.
  EXPECT_FALSE(buddy.FindParticipant(QStringLiteral("LAPTOP")).IsValid());

  buddy.RemovePresence(buzz::Jid("someone@else.org/tab2"));  // by resource alone
  EXPECT_EQ(buddy.GetCurrentJid(), buzz::Jid("bob@example.org/tab"));
  EXPECT_EQ(Utf8(buddy.GetStatusDescription()), "Busy");
  // Without presences the buddy falls back to its bare JID and the offline text, as it was before
  // the first step.
  buddy.ClearPresences();
  EXPECT_EQ(buddy.GetCurrentJid(), buzz::Jid("bob@example.org"));
  EXPECT_EQ(Utf8(buddy.GetStatusText()), "Offline");
}

TEST_F(BuddyTest, ReceivedLinesNameTheSenderWhenTheTurnChanges) {
  // The sender's name in a line is the display name cut at the "@", so "bob@home" gives the prefix
  // "bob: ".
  CBuddy buddy(&hub_, buzz::Jid("bob@example.org"), "bob@home", &account_);
  HistoryWatcher watcher(&buddy);
  // The three flags say in turn that the line is incoming, that its text already names the sender,
  // and that it is a status note. A null sender means the buddy itself.
  buddy.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
  buddy.AddChatMessage(QStringLiteral("there"), nullptr, true, false, false);
  buddy.AddChatMessage(QStringLiteral("again"), nullptr, true, false, false);
  // A sent line ends the run of received ones, so the next received line names its sender again.
  // It is added ready-made through AddMessage, which adds no prefix.
  buddy.AddMessage(std::make_unique<CStringMessage>(&buddy, QStringLiteral("yes?"), 0,
                                                    CMessage::kSent, false, 0));
  buddy.AddChatMessage(QStringLiteral("<i>back</i>"), nullptr, true, false, false);
  EXPECT_EQ(Lines(buddy), (std::vector<Line>{{"bob: hi", 0, true, 0},
                                             {"there", 0, false, 0},
                                             {"again", 0, false, 0},
                                             {"yes?", 1, false, 0},
                                             {"bob: <i>back</i>", 0, true, 0}}));
  // Five items but four signals: AddChatMessage raises the signal, while AddMessage leaves that to
  // its caller. Code that adds an item through AddMessage can't count on the window being told.
  EXPECT_EQ(watcher.count, 4) << "raised for every line it added itself";

  // Items are laid out for the width the chat window gives, old and new.
  buddy.SetMessageWidth(200);
  // Brings the width to the five items already there. The line added next must take it by itself
  // on entering the history.
  buddy.RelayoutMessages();
  buddy.AddChatMessage(QStringLiteral("wide"), nullptr, true, false, false);
  for (const auto& item : buddy.GetHistory()) EXPECT_EQ(item->message_width, 200);

  // With this option on, a received line carries the name even when the previous one came from the
  // same sender. The history is cleared so that only lines made under the option are compared.
  hub_.show_sender = true;
  buddy.ClearHistory();
  buddy.AddChatMessage(QStringLiteral("one"), nullptr, true, false, false);
  buddy.AddChatMessage(QStringLiteral("two"), nullptr, true, false, false);
  EXPECT_EQ(Lines(buddy), (std::vector<Line>{{"bob: one", 0, true, 0}, {"bob: two", 0, true, 0}}));

  // A name that begins with "@" is not cut.
  CBuddy lead(&hub_, buzz::Jid("x@example.org"), "@lead", nullptr);
  lead.AddChatMessage(QStringLiteral("yo"), nullptr, true, false, false);
  EXPECT_EQ(Utf8(lead.GetHistory().back()->text), "@lead: yo");
}

TEST_F(BuddyTest, RoomLinesAreColouredAndPrefixedByParticipant) {
  // The resource "me" is dropped, so a room is known by its bare JID and named after the node.
  CChatRoom room(&hub_, buzz::Jid("lounge@conference.example.org/me"), &account_);
  EXPECT_TRUE(room.IsChatRoom());
  EXPECT_EQ(room.GetJid(), buzz::Jid("lounge@conference.example.org"));
  EXPECT_EQ(Utf8(room.GetDisplayName()), "lounge");
  // Participants share the bare JID of the room and are told apart by the resource, which is also
  // the name put before their lines.
  const buzz::Jid alice("lounge@conference.example.org/alice");
  const buzz::Jid bob("lounge@conference.example.org/bob");

  // A line without a sender comes from the room itself, so it gets neither a prefix nor a colour
  // although it is incoming.
  room.AddRoomMessage(QStringLiteral("Welcome"), nullptr, true);
  room.AddRoomMessage(QStringLiteral("hello"), &alice, true);
  room.AddRoomMessage(QStringLiteral("hey"), &bob, true);
  room.AddRoomMessage(QStringLiteral("again"), &alice, true);
  // A private line the hub already prefixed keeps its text.
  room.AddChatMessage(QStringLiteral("bob says to you: psst"), &bob, true, true, false);
  // Subject changes arrive as not incoming.
  room.AddRoomMessage(QStringLiteral("alice has changed the subject to Tea"), &alice, false);
  room.AddChatMessage(QStringLiteral("bob joins the conference room"), nullptr, false, false, true);
  // Colours are given in the order in which participants first speak: alice gets 1, bob 2, and
  // alice keeps 1 when she speaks again. Bob's private line takes his colour and counts as
  // prefixed, with no second name added. The subject line has a sender but is not incoming, so it
  // stays at colour 0 without a prefix.
  EXPECT_EQ(Lines(room), (std::vector<Line>{{"Welcome", 0, false, 0},
                                            {"alice: hello", 0, true, 1},
                                            {"bob: hey", 0, true, 2},
                                            {"alice: again", 0, true, 1},
                                            {"bob says to you: psst", 0, true, 2},
                                            {"alice has changed the subject to Tea", 0, false, 0},
                                            {"bob joins the conference room", 2, false, 0}}));
}

TEST_F(BuddyTest, LastLineTimesMoveWithIncomingLinesOnly) {
  // The clock is read on both sides of the constructor, so the checks hold even when a second
  // passes in between.
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  CChatRoom room(&hub_, buzz::Jid("lounge@conference.example.org"), &account_);
  int64_t after = static_cast<int64_t>(std::time(nullptr));
  // A new room starts with its last line set 30 seconds in the past, while the time of its last
  // room message starts at the present.
  EXPECT_GE(room.GetLastLineTime(), before - 30);
  EXPECT_LE(room.GetLastLineTime(), after - 30);
  EXPECT_GE(room.GetLastRoomMessageTime(), before);

  // The subject is not incoming, so the last line time must stay 30 seconds behind.
  room.AddRoomMessage(QStringLiteral("subject"), nullptr, false);
  EXPECT_LE(room.GetLastLineTime(), after - 30);
  room.AddRoomMessage(QStringLiteral("line"), nullptr, true);
  // An incoming line sets the time to the present, which is at or after the first reading.
  EXPECT_GE(room.GetLastLineTime(), before);
}

TEST_F(BuddyTest, TimeStampTexts) {
  using Word = CBuddy::StampWord;
  // The clock has twelve hours: 0 becomes 12 AM, 12 stays 12 PM, and 13 becomes 01 PM. Hours and
  // minutes have two digits, as in 09:07.
  struct Case {
    // The weekday counts from 0 for Sunday, as in std::tm.
    int hour, minute, weekday;
    Word word;
    const char* text;
  } cases[] = {
      {12, 5, 1, Word::kReceived, "Received at 12:05 PM on Monday"},
      {12, 59, 1, Word::kReceived, "Received at 12:59 PM on Monday"},
      {0, 0, 0, Word::kSent, "Sent at 12:00 AM on Sunday"},
      {11, 59, 2, Word::kSent, "Sent at 11:59 AM on Tuesday"},
      {9, 7, 3, Word::kReceived, "Received at 09:07 AM on Wednesday"},
      {13, 10, 5, Word::kSent, "Sent at 01:10 PM on Friday"},
      {23, 59, 6, Word::kReceived, "Received at 11:59 PM on Saturday"},
      {10, 41, 3, Word::kTyped, "Typed at 10:41 AM on Wednesday"},
  };
  for (const Case& c : cases) {
    // Zeroed first; only the three fields that appear in the text are filled in, so the date part
    // plays no role.
    std::tm local{};
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_wday = c.weekday;
    EXPECT_EQ(Utf8(CBuddy::FormatTimeStamp(local, c.word)), c.text);
  }
}

TEST_F(BuddyTest, ATimeStampFollowsSilenceOrEveryLine) {
  {
    // This buddy lives in a block of its own so that it can be destroyed with its timer running.
    CBuddy buddy(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
    // The timer id is the base plus the buddy's id, so buddies with different ids do not stop each
    // other's timers, and the hub can tell from the id whose wait is over.
    const uint32_t id = buddy.GetTimeStampTimerId();
    EXPECT_EQ(id, CBuddy::kTimeStampTimerBase + static_cast<uint32_t>(buddy.GetId()));
    buddy.AddTimeStamp();
    EXPECT_TRUE(buddy.GetHistory().empty()) << "no time stamp for an empty conversation";

    buddy.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
    // The wait is 120000 ms, two minutes of silence after the last line.
    ASSERT_EQ(hub_.running_timers.count(id), 1u);
    EXPECT_EQ(hub_.running_timers[id], 120000u);
    // A second line restarts the wait: the timer is killed and started again.
    int kills = hub_.timer_kills;
    buddy.AddChatMessage(QStringLiteral("there"), nullptr, true, false, false);
    EXPECT_EQ(hub_.timer_kills, kills + 1);
    // Two starts for two lines: the restart is a real start and not an extension of the first.
    EXPECT_EQ(hub_.timer_starts, 2);
    // What the hub does when the timer fires.
    hub_.KillTimer(id);
    buddy.AddTimeStamp();
    EXPECT_EQ(buddy.GetHistory().back()->message_type, CMessage::kStatus);
    EXPECT_TRUE(Utf8(buddy.GetHistory().back()->text).starts_with("Received at "));
    // If a stamp started the wait as a line does, a silent conversation would keep its timer
    // going.
    EXPECT_EQ(hub_.running_timers.count(id), 0u) << "status lines start no wait";

    // Starts the wait once more, so that the buddy is destroyed while its timer is running.
    buddy.AddChatMessage(QStringLiteral("late"), nullptr, true, false, false);
  }
  EXPECT_TRUE(hub_.running_timers.empty()) << "a deleted buddy leaves no timer running";

  // With the option on, a line is stamped at once and no silence has to be awaited, so no timer
  // may run.
  hub_.show_time_stamp = true;
  CBuddy buddy(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
  buddy.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
  // A ready-made item added through AddMessage gets its stamp as well, not only lines from
  // AddChatMessage.
  buddy.AddMessage(
      std::make_unique<CStringMessage>(&buddy, QStringLiteral("yo"), 0, CMessage::kSent, false, 0));
  // Two lines and two stamps, each stamp directly after its line, at positions 1 and 3.
  ASSERT_EQ(buddy.GetHistory().size(), 4u);
  EXPECT_TRUE(Utf8(buddy.GetHistory()[1]->text).starts_with("Received at "));
  EXPECT_TRUE(Utf8(buddy.GetHistory()[3]->text).starts_with("Sent at "));
  EXPECT_TRUE(hub_.running_timers.empty());
}

// A time stamp dates a line said, never a note or a file item (whose last
// row tells how the transfer ended): after a failed call or an offer with
// nothing said there is nothing to date, a note or a file item after a line
// leaves the stamp naming that line and standing right after it (not after
// the note, which it would seem to date), a line is dated once, and a
// conversation closed (its history cleared) takes its stamp with it.
TEST_F(BuddyTest, ATimeStampDatesALineNeverANote) {
  // Added below with the status flag, which makes it a note.
  const QString failed = QStringLiteral("The call with bob could not be connected.");
  // Each row fills a new buddy through its function, then the loop asks for one stamp. A null
  // stamp means that the history must keep its length.
  struct Case {
    const char* name;
    std::function<void(CBuddy&)> before;
    const char* stamp;  // the stamp's start; null: none added
  };
  const Case cases[] = {
      {"a failed call only",
       [&](CBuddy& b) { b.AddChatMessage(failed, nullptr, false, false, true); }, nullptr},
      {"a received line, then a failed call",
       [&](CBuddy& b) {
         b.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
         // The note is newest when the stamp is asked for, so the stamp has to go in front of it,
         // between the two.
         b.AddChatMessage(failed, nullptr, false, false, true);
       },
       "Received at "},
      {"a sent line, then a status note",
       [&](CBuddy& b) {
         b.AddMessage(std::make_unique<CStringMessage>(&b, QStringLiteral("yo"), 0, CMessage::kSent,
                                                       false, 0));
         b.AddChatMessage(QStringLiteral("Status Changed to Away"), nullptr, false, false, true);
       },
       "Sent at "},
      {"a file offer only",
       [&](CBuddy& b) {
         // The 3 is the session the item belongs to, and the 0 after it is the state an own offer
         // starts in. The item counts as sent, yet it is no line and gives the stamp nothing to
         // date.
         b.AddFileTransferMessage(QStringLiteral("You are sharing a file (1 byte) with bob"), 3, 0,
                                  CMessage::kSent, true, {{0, "a.txt", 1, 0, 0}}, QString());
       },
       nullptr},
      {"a sent line, then a file offer bob declined",
       [&](CBuddy& b) {
         b.AddMessage(std::make_unique<CStringMessage>(&b, QStringLiteral("alice line"), 0,
                                                       CMessage::kSent, false, 0));
         b.AddFileTransferMessage(QStringLiteral("You are sharing a file (1 byte) with bob"), 3, 0,
                                  CMessage::kSent, true, {{0, "a.txt", 1, 0, 0}}, QString());
         // Names the same session 3, so it rewrites the last row of the offer above and adds no
         // new item.
         b.UpdateTransferState(QStringLiteral("bob"), 3, CFileTransferMessage::kStateEndedByPeer,
                               0);
       },
       "Sent at "},
      {"a line dated already, then a failed call",
       [&](CBuddy& b) {
         b.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
         // Dates the line already. The loop's own call then finds nothing undated, or the
         // conversation would show the same time twice.
         b.AddTimeStamp();
         b.AddChatMessage(failed, nullptr, false, false, true);
       },
       nullptr},
      {"a closed conversation, then a failed call",
       [&](CBuddy& b) {
         b.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
         // Takes away the line and what a later stamp would need from it; otherwise the note added
         // next would be followed by the time of a line no longer shown.
         b.ClearHistory();
         EXPECT_EQ(hub_.running_timers.count(b.GetTimeStampTimerId()), 0u) << "the wait goes too";
         b.AddChatMessage(failed, nullptr, false, false, true);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBuddy buddy(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
    c.before(buddy);
    const size_t before = buddy.GetHistory().size();
    // What the hub does when the time-stamp timer fires.
    buddy.AddTimeStamp();
    // In the rows without a stamp the history still holds at least the note or the offer, so
    // back() is valid for the failure text.
    if (!c.stamp) {
      EXPECT_EQ(buddy.GetHistory().size(), before) << Utf8(buddy.GetHistory().back()->text);
      continue;
    }
    ASSERT_EQ(buddy.GetHistory().size(), before + 1);
    // What the conversation reads, in order.
    std::string read;
    // The stamp is looked for by its flag, since it need not be the newest item: after "hi" and a
    // failed call it stands at 1 and the note at 2. The value 0 doubles as "not found".
    size_t stamp_at = 0;
    for (size_t i = 0; i < buddy.GetHistory().size(); ++i) {
      const CMessage& item = *buddy.GetHistory()[i];
      read += Utf8(item.text) + " / ";
      if (item.time_stamp) stamp_at = i;
    }
    SCOPED_TRACE("reads: " + read);
    const CMessage& stamp = *buddy.GetHistory()[stamp_at];
    EXPECT_EQ(stamp.message_type, CMessage::kStatus);
    EXPECT_TRUE(Utf8(stamp.text).starts_with(c.stamp)) << Utf8(stamp.text);
    // Catches a missing stamp and also guards the index below, as 0 - 1 would wrap around for
    // size_t.
    ASSERT_GT(stamp_at, 0u);
    const CMessage& before_stamp = *buddy.GetHistory()[stamp_at - 1];
    // The item directly before must be a line that was said. This would catch a stamp simply
    // appended after the failed call or the declined offer.
    EXPECT_TRUE(before_stamp.message_type != CMessage::kStatus && !before_stamp.file_transfer)
        << "the stamp stands after a note or a file item, which it seems to date";
  }
}

TEST_F(BuddyTest, UnreadStateAndNotificationLine) {
  CBuddy buddy(&hub_, buzz::Jid("bob@example.org"), "Bobby", &account_);
  EXPECT_FALSE(buddy.IsUnread());
  // An empty history gives empty text, so there is nothing to read before the first line.
  EXPECT_EQ(buddy.GetNotificationText(), QString());
  buddy.SetUnread(true);
  EXPECT_TRUE(buddy.IsUnread());
  buddy.SetUnread(false);
  EXPECT_FALSE(buddy.IsUnread());

  // The node of this JID differs from the name "Bobby" on purpose, so the two checks below show
  // which of them a notification uses.
  buddy.UpdatePresence(Presence("robert@example.org/pc", 5, false));
  buddy.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
  EXPECT_EQ(Utf8(buddy.GetNotificationText()), "Bobby: hi") << "a prefixed line as it stands";
  // The second line of a run has no prefix of its own, so the sender is put in front when the
  // notification text is asked for.
  buddy.AddChatMessage(QStringLiteral("there"), nullptr, true, false, false);
  EXPECT_EQ(Utf8(buddy.GetNotificationText()), "robert: there")
      << "otherwise the node of the current JID and the line";
}

// The entry of a buddy reads the newest item but a time stamp: a note
// (a missed call) as it stands, never an older line in its place.
TEST_F(BuddyTest, TheNotificationLineIsTheNewestLineOrNote) {
  const QString missed = QStringLiteral("Missed call from Bobby");
  // The fill functions run on a new buddy each, so the first received line is prefixed with
  // "Bobby: " and the expected text contains that prefix.
  struct Case {
    const char* name;
    std::function<void(CBuddy&)> fill;
    const char* line;
  };
  const Case cases[] = {
      {"a missed call, nothing said before",
       [&](CBuddy& b) { b.AddChatMessage(missed, nullptr, false, false, true); },
       "Missed call from Bobby"},
      {"a missed call after a line",
       [&](CBuddy& b) {
         b.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
         b.AddChatMessage(missed, nullptr, false, false, true);
       },
       "Missed call from Bobby"},
      {"a line and its time stamp",
       [&](CBuddy& b) {
         b.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
         // Leaves the stamp as the newest item; it must be passed over to reach the line.
         b.AddTimeStamp();
       },
       "Bobby: hi"},
      {"a missed call and a stamp of the line before it",
       [&](CBuddy& b) {
         b.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
         b.AddChatMessage(missed, nullptr, false, false, true);
         // The stamp goes between the line and the note, so the missed call is still the newest
         // item and is what the entry reads.
         b.AddTimeStamp();
       },
       "Missed call from Bobby"},
  };
  for (const Case& c : cases) {
    CBuddy buddy(&hub_, buzz::Jid("bob@example.org"), "Bobby", &account_);
    c.fill(buddy);
    EXPECT_EQ(Utf8(buddy.GetNotificationText()), c.line) << c.name;
  }
}

// A stamp dates its line with the minute the line was received or left,
// whenever the stamp itself comes, and says which it was.
TEST_F(BuddyTest, ATimeStampGivesTheWordAndMinuteOfItsLine) {
  // Gives a fixed local time in which only the minute varies. Going through mktime makes the stamp
  // read 10:26 in whatever time zone the test runs.
  auto at = [](int minute) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    // Months count from 0 and, in the line above, years from 1900.
    local.tm_mon = 11;
    local.tm_mday = 16;
    local.tm_hour = 10;
    local.tm_min = minute;
    // A negative value lets mktime work out whether daylight saving time applies; a wrong fixed
    // value could shift the hour.
    local.tm_isdst = -1;
    return std::mktime(&local);
  };
  struct Case {
    const char* name;
    bool room;
    std::function<void(CBuddy&)> say;
    const char* stamp;
  };
  // Two participants of the same room: a line by Carol was received, while a line by Al is the
  // user's own, echoed by the room.
  const buzz::Jid carol("lounge@conference.example.org/Carol");
  const buzz::Jid own("lounge@conference.example.org/Al");
  const Case cases[] = {
      {"received", false,
       [](CBuddy& b) { b.AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false); },
       "Received at 10:26 AM on Wednesday"},
      {"sent", false,
       [](CBuddy& b) {
         b.AddMessage(std::make_unique<CStringMessage>(&b, QStringLiteral("yo"), 0, CMessage::kSent,
                                                       false, 0));
       },
       "Sent at 10:26 AM on Wednesday"},
      {"not sent", false,
       [](CBuddy& b) {
         auto line = std::make_unique<CStringMessage>(&b, QStringLiteral("yo"), 0, CMessage::kSent,
                                                      false, 0);
         // Must be set before the item is added. It is still a kSent item, but one that did not go
         // out, so its stamp says "Typed" and not "Sent".
         line->line_state = ChatLineState::kNotSignedIn;
         b.AddMessage(std::move(line));
       },
       "Typed at 10:26 AM on Wednesday"},
      {"a room participant's line", true,
       [&](CBuddy& b) { b.AddChatMessage(QStringLiteral("hi"), &carol, true, false, false); },
       "Received at 10:26 AM on Wednesday"},
      {"one's own room line", true,
       [&](CBuddy& b) { b.AddOwnEcho(QStringLiteral("hi"), &own, false); },
       "Sent at 10:26 AM on Wednesday"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CBuddy> buddy;
    // A room is a buddy too, so both kinds are held through the same pointer and treated alike
    // below.
    if (c.room) {
      buddy =
          std::make_unique<CChatRoom>(&hub_, buzz::Jid("lounge@conference.example.org"), &account_);
    } else {
      buddy = std::make_unique<CBuddy>(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
    }
    // The hub's clock stands at 10:26 when the line is added and at 10:28 when the stamp comes.
    // The expected texts all say 10:26, so a stamp that read the clock on its own arrival would
    // fail.
    hub_.now = at(26);
    c.say(*buddy);
    // What the hub does when the time-stamp timer fires, 120 s later.
    hub_.now = at(28);
    buddy->AddTimeStamp();
    // No note follows the line in these rows, so the stamp is the newest item.
    EXPECT_EQ(Utf8(buddy->GetHistory().back()->text), c.stamp) << c.name;
  }
  hub_.now = 0;
}

TEST_F(BuddyTest, FileTransferItemsFollowTheSessionStates) {
  // An item gives its kind, name, size, width and height. Kind 0 is a file and 2 a folder; in the
  // list below, kind 1 is a picture with its dimensions.
  const cricket::FileShareManifest::ItemList two = {{0, "a.txt", 10, 0, 0}, {2, "Photos", 0, 0, 0}};
  // Enough names for the item to shorten them to the first and the last.
  const cricket::FileShareManifest::ItemList five = {{0, "first.txt", 1, 0, 0},
                                                     {0, "b", 1, 0, 0},
                                                     {0, "c", 1, 0, 0},
                                                     {0, "d", 1, 0, 0},
                                                     {1, "last.jpg", 1, 640, 480}};
  // A row sends one state change to a fresh item. The states are 2 for started, 3 for failed, 4
  // for progress, 5 for ended on this side, 6 for ended by the peer and 7 for completed.
  struct Case {
    const char* what;
    // 0 is an offer received, 1 one sent. It decides the wording of an end: state 5 reads as
    // declined for a receiver and as withdrawn for a sender, and state 6 the other way round.
    int32_t direction;
    // Only a single received file can be opened itself once complete; an offer of several gets
    // just the action for the folder.
    bool single;
    int32_t state;
    // The first argument of UpdateTransferState, whose meaning depends on the state: the current
    // item's name during progress, the peer's name where a text mentions him.
    const char* text;
    std::vector<std::string> labels;
    // True while the item has an action to pick, such as Cancel or Open; false when only a closing
    // text is left.
    bool active;
    // A finished transfer shows the names of the offer again, or "Kept: " and the names that were
    // stored.
    std::string progress_text;
    // A failure's reason (cricket::FileShareEnd) and detail.
    int32_t end = 0;
    // Put in brackets after the reason, as in the row for the full disk; the other reasons leave
    // it empty.
    const char* detail = "";
    // What a receiver stored whole of an offer that did not complete, and
    // the label the keys pick first then (null: none can be picked).
    cricket::FileShareManifest::ItemList kept = {};
    const char* first_pick = nullptr;
  } cases[] = {
      {"progress", 0, false, 4, "a.txt", {"Cancel"}, true, "a.txt"},
      {"progress without text", 0, false, 4, "", {"Cancel"}, true, "earlier"},
      {"started", 0, false, 2, "Bob", {"Cancel"}, true, "Connecting to Bob..."},
      {"received, one file, completed",
       0,
       true,
       7,
       "",
       {"Open", "Open containing folder"},
       true,
       "a.txt Photos "},
      {"received, completed", 0, false, 7, "", {"Open containing folder"}, true, "a.txt Photos "},
      {"sent, completed", 1, false, 7, "", {"Transfer complete"}, false, "a.txt Photos "},
      {"failed", 0, false, 3, "", {"Transfer failed"}, false, "a.txt Photos "},
      {"no path", 0, false, 3, "Bob", {"no connection could be made"}, false, "a.txt Photos ", 1},
      {"link lost",
       1,
       false,
       3,
       "Bob",
       {"the connection to Bob was lost"},
       false,
       "a.txt Photos ",
       2},
      {"peer offline", 0, false, 3, "Bob", {"Bob went offline"}, false, "a.txt Photos ", 3},
      {"disk full here",
       0,
       false,
       3,
       "Bob",
       {"could not be stored: disk full (needs 64 MB, 8 MB free in ~/Downloads)"},
       false,
       "a.txt Photos ",
       4,
       "needs 64 MB, 8 MB free in ~/Downloads"},
      {"peer could not store",
       1,
       false,
       3,
       "Bob",
       {"Bob could not store the file"},
       false,
       "a.txt Photos ",
       6},
      {"received, declined here",
       0,
       false,
       5,
       "",
       {"You declined the offer"},
       false,
       "a.txt Photos "},
      {"sent, withdrawn here", 1, false, 5, "", {"You withdrew the offer"}, false, "a.txt Photos "},
      {"received, withdrawn by the peer",
       0,
       false,
       6,
       "Bob",
       {"Bob withdrew the offer"},
       false,
       "a.txt Photos "},
      {"sent, declined by the peer",
       1,
       false,
       6,
       "Bob",
       {"Bob declined the offer"},
       false,
       "a.txt Photos "},
      // What arrived whole before the end is shown and opened from the item.
      {"received, withdrawn by the peer, a file kept under a new name",
       0,
       false,
       6,
       "Bob",
       {"Bob withdrew the offer", "Open", "Open containing folder"},
       true,
       "Kept: a-1.txt ",
       0,
       "",
       {{0, "a-1.txt", 10, 0, 0}},
       "Open"},
      {"received, declined here, a folder kept",
       0,
       false,
       5,
       "",
       {"You declined the offer", "Open containing folder"},
       true,
       "Kept: Photos ",
       0,
       "",
       {{2, "Photos", 0, 0, 0}},
       "Open containing folder"},
      {"received, link lost, both kept",
       0,
       false,
       3,
       "Bob",
       {"the connection to Bob was lost", "Open containing folder"},
       true,
       "Kept: a.txt Photos ",
       2,
       "",
       two,
       "Open containing folder"},
      // Only a receiver keeps anything.
      {"sent, withdrawn here, kept reported",
       1,
       false,
       5,
       "",
       {"You withdrew the offer"},
       false,
       "a.txt Photos ",
       0,
       "",
       two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBuddy buddy(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
    HistoryWatcher watcher(&buddy);
    // An offer received starts in state 1 and an own offer in state 0.
    const int32_t initial_state = c.direction == 0 ? 1 : 0;
    buddy.AddFileTransferMessage(QStringLiteral("Bob offers"), 9, initial_state, c.direction,
                                 c.single, two, QStringLiteral("/home/u/Received/"));
    EXPECT_EQ(watcher.count, 1);
    // A second item under session 10, which must come through the update of session 9 unchanged.
    buddy.AddFileTransferMessage(QStringLiteral("other"), 10, 0, 0, false, five, QString());
    ASSERT_EQ(buddy.GetHistory().size(), 2u);
    // The history holds base pointers; the file_transfer flag checked next is what justifies this
    // cast. The pointer is used again after the update, which changes the item in place and does
    // not replace it.
    auto* item = static_cast<CFileTransferMessage*>(buddy.GetHistory()[0].get());
    ASSERT_TRUE(item->file_transfer);
    // Until a state is reported, the one action is Cancel, for both directions.
    EXPECT_EQ(item->action_labels, QStringList{QStringLiteral("Cancel")});
    EXPECT_EQ(Utf8(item->progress_text), "a.txt Photos ");
    // What an earlier progress report showed.
    item->progress_text = QStringLiteral("earlier");

    // The session id picks the item and 42 is the number stored with the state. The last three
    // arguments matter only for offers that did not complete.
    buddy.UpdateTransferState(QString::fromUtf8(c.text), 9, c.state, 42, c.end,
                              QString::fromUtf8(c.detail), c.kept);
    std::vector<std::string> labels;
    for (const QString& label : item->action_labels) labels.push_back(Utf8(label));
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(item->active, c.active);
    EXPECT_EQ(Utf8(item->progress_text), c.progress_text);
    EXPECT_EQ(item->state, c.state);
    EXPECT_EQ(item->number, 42);
    // The keys pick the first action, never the closing text before it.
    int line = 0;
    // In the rows with files kept, label 0 is the closing text, so the first pick has to be label
    // 1. The other rows accept either no pick or label 0, depending on whether the item has an
    // action.
    const bool picked = item->SelectNext(&line);
    EXPECT_EQ(picked ? Utf8(item->action_labels[item->selected_label]) : std::string("(none)"),
              c.first_pick ? c.first_pick
              : picked     ? Utf8(item->action_labels[0])
                           : "(none)");
    item->ClearSelection();
    // The path uses the name under which the file was stored, so an offered a.txt kept as a-1.txt
    // gives "/home/u/Received/a-1.txt". A sender keeps nothing, so the list is ignored there.
    if (!c.kept.empty() && c.direction == 0) {
      EXPECT_EQ(Utf8(item->ReceivedPath()), "/home/u/Received/" + c.kept.front().name)
          << "what Open opens";
    }
    auto* other = static_cast<CFileTransferMessage*>(buddy.GetHistory()[1].get());
    // Five names are cut to the first and last with dots between, where the two names of the other
    // item are written out.
    EXPECT_EQ(Utf8(other->progress_text), "first.txt...last.jpg");
    EXPECT_EQ(other->state, 0) << "only the item of that session changes";
  }
}

// Every offer made or received has its item, whatever the user shares with
// the buddy: the person decides on an offer received, or sees it go into
// the folder she shares with him.
TEST_F(BuddyTest, EveryOfferHasItsItemWhateverIsShared) {
  const cricket::FileShareManifest::ItemList one = {{0, "a.txt", 10, 0, 0}};
  CBuddy plain(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
  plain.AddFileTransferMessage(QStringLiteral("offer"), 1, 1, 0, true, one, QString());
  EXPECT_EQ(plain.GetHistory().size(), 1u);
  // Replaces the item list of session 1 in place, so the name is read from the item already in the
  // history.
  plain.UpdateTransferItems(1, {{2, "Folder", 0, 0, 0}});
  EXPECT_EQ(static_cast<CFileTransferMessage*>(plain.GetHistory()[0].get())->items[0].name,
            "Folder");
  plain.UpdateTransferState(QStringLiteral("x"), 77, 7, 100);  // no such session: nothing

  // Both directions are tried with and without a shared folder, since neither may turn an offer
  // into one without an item.
  struct Case {
    const char* name;
    bool own_folder;
    int32_t direction;
  };
  const Case cases[] = {
      {"received, sharing nothing", false, CMessage::kReceived},
      {"received, a folder of his own", true, CMessage::kReceived},
      {"own offer, sharing nothing", false, CMessage::kSent},
      {"own offer, a folder of his own", true, CMessage::kSent},
  };
  for (const Case& c : cases) {
    // The buddy is made anew with the same JID and account in each row, so it begins with the
    // folder the row before it stored.
    CBuddy buddy(&hub_, buzz::Jid("carol@example.org"), "Carol", &account_);
    // The folder is stored for the buddy: each row sets its own.
    buddy.SetSharedFolder(c.own_folder ? QStringLiteral("/srv/share/") : QString());
    // The initial state follows the direction, 0 for an own offer and 1 for one received.
    buddy.AddFileTransferMessage(QStringLiteral("offer"), 2, c.direction == CMessage::kSent ? 0 : 1,
                                 c.direction, true, one, QString());
    EXPECT_EQ(buddy.GetHistory().size(), 1u) << c.name << ": no item";
  }
}

TEST_F(BuddyTest, TabTitlesShortenLongNames) {
  // Every character is 10 pixels wide.
  auto measure = [](const QString& text) {
    // A character outside the BMP takes two UTF-16 units; leaving out the low surrogate counts it
    // once, so the name with the emoji measures 70 and not 80.
    int32_t chars = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
      if (!text[i].isLowSurrogate()) ++chars;
    return chars * 10;
  };
  // A single tab fits a name up to the width less 48. A longer one is cut at the width less 64,
  // with a character added while the text so far is below that. For 300 the limit is 236: 23
  // characters make 230, so a 24th is taken, and 240 ends it. For 100 it is 36, so four characters
  // stay.
  struct Case {
    std::string name;
    int32_t width;
    // Divides the strip by three first: 300 gives 100, and ten characters of 10 pixels are too
    // wide for what is left of that.
    bool multiple_tabs;
    std::string title;
  } cases[] = {
      {"Bob", 300, false, "Bob   "},
      // 25 characters (250) fit 300 - 48.
      {std::string(25, 'n'), 300, false, std::string(25, 'n') + "   "},
      // 26 do not: characters are taken while the width stays below 236.
      {std::string(26, 'n'), 300, false, std::string(24, 'n') + "...   "},
      // With several tabs a third of the strip is available: 100 - 64.
      {std::string(10, 'm'), 300, true, std::string(4, 'm') + "...   "},
      // A character outside the BMP is never cut in half.
      {"abc\xF0\x9F\x98\x80xyz", 100, false, "abc\xF0\x9F\x98\x80...   "},
      // A strip too narrow for any character still ends its title.
      {"Bob", 40, false, "...   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buddy asks the hub for this when it makes the title, so it has to be set before.
    hub_.multiple_tabs = c.multiple_tabs;
    CBuddy buddy(&hub_, buzz::Jid("bob@example.org"), c.name, nullptr);
    EXPECT_EQ(Utf8(buddy.GetTabTitle(c.width, measure)), c.title);
  }
}

TEST_F(BuddyTest, SharedFolderIsReadAtConstructionAndStoredPerAccountAndBuddy) {
  {
    // Destroyed at the end of the block, so the buddy made after it can know the folder only from
    // what was stored.
    CBuddy buddy(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
    EXPECT_FALSE(buddy.HasSharedFolder());
    // Set after the buddy was made and still found: the general folder is asked of the hub at each
    // call and serves as long as the buddy has none of its own.
    hub_.global_share = QStringLiteral("/home/u/Public/");
    EXPECT_EQ(Utf8(buddy.GetSharedFolderPath()), "/home/u/Public/");
    buddy.SetBotFolder(QStringLiteral("/home/u/Public/sub/"));
    buddy.SetSharedFolder(QStringLiteral("/home/u/ForBob/"));
    // Choosing a shared folder drops the bot folder set just before, and the buddy's own folder
    // now wins over the general one.
    EXPECT_EQ(buddy.GetBotFolder(), QString());
    EXPECT_EQ(Utf8(buddy.GetSharedFolderPath()), "/home/u/ForBob/");
  }
  CBuddy again(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
  EXPECT_EQ(Utf8(again.GetSharedFolder()), "/home/u/ForBob/");
  // The same contact under another account starts without a folder. The hub's general folder is
  // still set, so HasSharedFolder counts only one stored for the buddy.
  FakeBuddyAccount other("zed@example.org");
  CBuddy elsewhere(&hub_, buzz::Jid("bob@example.org"), "Bob", &other);
  EXPECT_FALSE(elsewhere.HasSharedFolder()) << "each account has its own map";
}

// Buddies belong to the UI thread: one made or destroyed on an account's
// thread stops the program where it happens.
TEST_F(BuddyTest, ABuddyMadeOrDestroyedOffTheUiThreadStopsTheProgram) {
  // In this style gtest runs the test program anew for each death test instead of only forking,
  // which suits a test that works with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::EnsureQtApplication();
  // The statement runs in a child process, whose error output must match the text, so the stop
  // does not end the test run itself.
  EXPECT_DEATH(
      {
        std::thread account_thread(
            [&] { CBuddy made(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_); });
        account_thread.join();
      },
      "off the UI thread");
  // Here the buddy is made on the test's own thread and only its destruction moves to the other,
  // so it is the destructor's check that is tried.
  EXPECT_DEATH(
      {
        auto buddy =
            std::make_unique<CBuddy>(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
        std::thread account_thread([&] { buddy.reset(); });
        account_thread.join();
      },
      "off the UI thread");
  // On the UI thread both are fine.
  CBuddy here(&hub_, buzz::Jid("bob@example.org"), "Bob", &account_);
  // Reaching this line shows that the constructor accepted the thread; the destructor does its
  // check when the test ends.
  EXPECT_EQ(here.GetAccount(), &account_);
}

}  // namespace
