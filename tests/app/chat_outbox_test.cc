// The chat outbox on a fake clock and a recording stream: lines typed
// without a stream wait and go in their order once one opens (a room's once
// the room is joined on it, under whatever nickname the room gives), a
// room's end with the room's refusal, and past the bounds a line is given
// up with its reason.
#include "app/chat_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/base/thread.h"
#include "tests/support/wait_until.h"

namespace {

struct Recorder {
  ChatOutbox::Send send() {
    return [this](const ChatOutbox::Line& line) {
      if (refuse) return false;
      sent.push_back((line.room ? "room " : "chat ") + line.to.ToString() + " " + line.text);
      return true;
    };
  }
  ChatOutbox::Tell tell() {
    return [this](int64_t id, ChatLineState state, const std::string& room_reason) {
      told.emplace_back(id, state);
      if (!room_reason.empty()) reasons.push_back(std::to_string(id) + " " + room_reason);
    };
  }
  // The states told of |id|, in order.
  std::vector<ChatLineState> Of(int64_t id) const {
    std::vector<ChatLineState> states;
    for (const auto& [line, state] : told) {
      if (line == id) states.push_back(state);
    }
    return states;
  }

  bool refuse = false;
  std::vector<std::string> sent;
  std::vector<std::pair<int64_t, ChatLineState>> told;
  // "id reason" of each line told with the room's words.
  std::vector<std::string> reasons;
};

ChatOutbox::Line Chat(int64_t id, const std::string& text, const std::string& to = "bob@x") {
  return ChatOutbox::Line{id, false, buzz::Jid(to), text};
}

ChatOutbox::Line Room(int64_t id, const std::string& text,
                      const std::string& room = "lounge@muc.x") {
  return ChatOutbox::Line{id, true, buzz::Jid(room), text};
}

using State = ChatLineState;

TEST(ChatOutboxTest, LinesWithoutAStreamWaitAndGoInTheirOrderOnceTheyCan) {
  Recorder out;
  uint32_t now = 1000;
  ChatOutbox outbox(out.send(), out.tell(), [&now] { return now; });

  // No stream: everything waits, and says so.
  outbox.Add(Chat(1, "one"));
  outbox.Add(Room(2, "in the room"));
  outbox.Add(Chat(3, "two"));
  outbox.Add(Chat(0, "nobody follows this one", "carol@x"));
  EXPECT_TRUE(out.sent.empty());
  EXPECT_EQ(outbox.waiting(), 4u);
  EXPECT_EQ(out.Of(1), (std::vector<State>{State::kWaiting}));

  // The stream opens: the chat lines go; the room's waits for its join,
  // and a later line to the room waits behind it even then.
  outbox.OnStreamOpen();
  EXPECT_EQ(out.sent, (std::vector<std::string>{"chat bob@x one", "chat bob@x two",
                                                "chat carol@x nobody follows this one"}));
  EXPECT_EQ(out.Of(3), (std::vector<State>{State::kWaiting, State::kSent}));
  outbox.Add(Chat(4, "at once"));
  EXPECT_EQ(out.sent.back(), "chat bob@x at once");
  EXPECT_EQ(out.Of(4), (std::vector<State>{State::kSent}));
  out.sent.clear();
  outbox.OnRoomJoining(buzz::Jid("lounge@muc.x/Al"));
  outbox.OnOccupantPresence(buzz::Jid("lounge@muc.x/Bo"), false, false);
  EXPECT_TRUE(out.sent.empty()) << "someone else's presence";
  outbox.OnOccupantPresence(buzz::Jid("lounge@muc.x/Al"), false, false);
  EXPECT_EQ(out.sent, (std::vector<std::string>{"room lounge@muc.x in the room"}));
  EXPECT_EQ(outbox.waiting(), 0u);

  // A new stream: the room must be joined on it again; a room the join
  // made anew takes lines once configured.
  out.sent.clear();
  outbox.OnStreamClosed();
  outbox.OnStreamOpen();
  outbox.Add(Room(5, "after the reconnection"));
  outbox.OnRoomJoining(buzz::Jid("lounge@muc.x/Al"));
  outbox.OnOccupantPresence(buzz::Jid("lounge@muc.x/Al"), false, true);
  EXPECT_TRUE(out.sent.empty());
  outbox.OnRoomOpen(buzz::Jid("lounge@muc.x"));
  EXPECT_EQ(out.sent, (std::vector<std::string>{"room lounge@muc.x after the reconnection"}));

  // A stream that has just closed under the outbox keeps the line waiting.
  out.sent.clear();
  out.refuse = true;
  outbox.Add(Chat(6, "into a closing stream"));
  EXPECT_EQ(out.Of(6), (std::vector<State>{State::kWaiting}));
  out.refuse = false;
  outbox.OnStreamOpen();
  EXPECT_EQ(out.sent, (std::vector<std::string>{"chat bob@x into a closing stream"}));
  EXPECT_EQ(out.Of(6), (std::vector<State>{State::kWaiting, State::kSent}));
}

TEST(ChatOutboxTest, PastTheSessionStanzasBoundsALineIsGivenUpWithItsReason) {
  struct Case {
    const char* name;
    bool by_age;
  } cases[] = {{"more than the count", false}, {"older than the age", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder out;
    uint32_t now = 1000;
    // The thread the outbox checks the ages on.
    talk_base::Thread own_thread;
    talk_base::Thread* thread = talk_base::Thread::Current();
    ASSERT_NE(thread, nullptr);
    ChatOutbox outbox(out.send(), out.tell(), [&now] { return now; });
    outbox.Add(Chat(1, "first"));
    if (c.by_age) {
      now += ChatOutbox::kMaxWaitMs - 1;
      outbox.Add(Chat(2, "younger", "carol@x"));
      now += 1;
      // The outbox's own check, due as the first line comes of age.
      EXPECT_TRUE(testing_support::WaitUntil([&] { return out.Of(1).size() == 2; },
                                             testing_support::kWaitBound,
                                             [thread] { thread->ProcessMessages(10); }));
      EXPECT_EQ(out.Of(1), (std::vector<State>{State::kWaiting, State::kTooLate}));
      EXPECT_EQ(out.Of(2), (std::vector<State>{State::kWaiting}));
    } else {
      for (int64_t id = 2; id <= static_cast<int64_t>(ChatOutbox::kMaxWaiting); ++id)
        outbox.Add(Chat(id, "line " + std::to_string(id)));
      EXPECT_EQ(outbox.waiting(), ChatOutbox::kMaxWaiting);
      outbox.Add(Chat(1000, "one too many"));
      EXPECT_EQ(out.Of(1000), (std::vector<State>{State::kTooMany}));
      EXPECT_EQ(out.Of(1), (std::vector<State>{State::kWaiting}));
    }
    // What still waits goes once a stream opens; what was given up never.
    outbox.OnStreamOpen();
    EXPECT_EQ(outbox.waiting(), 0u);
    for (const std::string& line : out.sent) {
      EXPECT_NE(line, c.by_age ? "chat bob@x first" : "chat bob@x one too many");
    }
    EXPECT_EQ(out.sent.size(), c.by_age ? 1u : ChatOutbox::kMaxWaiting);
  }
}

// A room being joined: its waiting lines go once the room tells the
// user's own presence, under whatever nickname it gave; they end with the
// room's words when it refuses the join. Other rooms' and chats' lines are
// untouched.
TEST(ChatOutboxTest, ARoomsWaitingLinesGoOnceItLetsTheUserInAndEndWithItsRefusal) {
  enum class Answer { kOwnPresenceRenamed, kOtherOccupantOfTheNickname, kRefusal, kNone };
  struct Row {
    const char* name;
    Answer answer;
    std::vector<State> lounge;
    std::vector<std::string> reasons;
    std::vector<std::string> sent;
  } rows[] = {
      {"the room renames the user on the way in",
       Answer::kOwnPresenceRenamed,
       {State::kWaiting, State::kSent},
       {},
       {"chat bob@x to bob", "room lounge@muc.x to the room"}},
      {"someone else's presence under the nickname asked for",
       Answer::kOtherOccupantOfTheNickname,
       {State::kWaiting},
       {},
       {"chat bob@x to bob"}},
      {"the room refuses the join",
       Answer::kRefusal,
       {State::kWaiting, State::kRoomRefused},
       {"1 You have been banned"},
       {"chat bob@x to bob"}},
      {"no answer yet", Answer::kNone, {State::kWaiting}, {}, {"chat bob@x to bob"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Recorder out;
    uint32_t now = 1000;
    ChatOutbox outbox(out.send(), out.tell(), [&now] { return now; });
    outbox.Add(Room(1, "to the room"));
    outbox.Add(Room(2, "to the other room", "den@muc.x"));
    outbox.Add(Chat(3, "to bob"));
    outbox.OnStreamOpen();
    outbox.OnRoomJoining(buzz::Jid("lounge@muc.x/Al"));
    outbox.OnRoomJoining(buzz::Jid("den@muc.x/Al"));
    switch (row.answer) {
      case Answer::kOwnPresenceRenamed:
        outbox.OnOccupantPresence(buzz::Jid("lounge@muc.x/Alice"), true, false);
        break;
      case Answer::kOtherOccupantOfTheNickname:
        // Not the user's, by the room's word; the nickname asked for was
        // given to someone else.
        outbox.OnOccupantPresence(buzz::Jid("lounge@muc.x/Alice"), false, false);
        break;
      case Answer::kRefusal:
        outbox.OnRoomRefused(buzz::Jid("lounge@muc.x/Al"), "You have been banned");
        // A second word of the room ends nothing more.
        outbox.OnRoomRefused(buzz::Jid("lounge@muc.x/Al"), "again");
        break;
      case Answer::kNone:
        break;
    }
    EXPECT_EQ(out.Of(1), row.lounge);
    EXPECT_EQ(out.reasons, row.reasons);
    EXPECT_EQ(out.sent, row.sent);
    EXPECT_EQ(out.Of(2), (std::vector<State>{State::kWaiting})) << "the other room's line";
  }
}

}  // namespace
