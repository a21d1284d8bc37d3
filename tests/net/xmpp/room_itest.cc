// Conference rooms against Prosody's MUC service with a slixmpp occupant: a
// new room (201) stays locked until our instant-room request, is listed by
// discovery, carries room messages and subjects, and gives its history to a
// join that asks for it; a join refused without an echo of the join is still
// reported; a target that is no JID is refused, whoever answers.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/xmpp/message_out_task.h"
#include "net/xmpp/message_push_task.h"
#include "net/xmpp/muc_info_task.h"
#include "net/xmpp/presence_out_task.h"
#include "net/xmpp/presence_push_task.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"
#include "tests/support/stanza_text.h"

namespace xmpp_feature_test {
namespace {

using buzz::Jid;
using buzz::Status;
using testing_support::ScriptPeer;
using testing_support::XmppTestClient;

constexpr char kRoom[] = "lounge@conference.localhost";

class RoomRecorder : public sigslot::has_slots {
 public:
  RoomRecorder(buzz::PresencePushTask* presence, buzz::MessagePushTask* messages) {
    presence->SignalRoomPresence.connect(this, &RoomRecorder::OnPresence);
    presence->SignalRoomStatusCode.connect(this, &RoomRecorder::OnStatusCode);
    presence->SignalRoomJoinError.connect(this, &RoomRecorder::OnJoinError);
    messages->SignalMessageReceived.connect(this, &RoomRecorder::OnMessage);
  }
  void Watch(buzz::MucInfoTask* task) {
    task->SignalRoomFound.connect(this, &RoomRecorder::OnRoomFound);
    task->SignalRoomError.connect(this, &RoomRecorder::OnRoomError);
  }

  void OnPresence(const Status& status) { presences.push_back(status); }
  void OnStatusCode(const Status& status, std::string& code) {
    codes.push_back(status.jid.ToString() + " " + code + (status.available ? " in" : " out"));
  }
  void OnJoinError(const Jid& from, const std::string& text, const std::string& code) {
    join_errors.push_back(from.ToString() + "|" + text + "|" + code);
  }
  void OnMessage(const Jid& from, const std::string& text, MessageReceivedType kind, bool delayed,
                 int64_t stamp) {
    // The room replays its history in the order it was said and sends the
    // subject after it, stamped with when it was set: only the replayed
    // lines are in stamp order.
    if (delayed) (kind == MRT_ROOM_SUBJECT ? subject_stamps : stamps).push_back(stamp);
    messages.push_back(from.ToString() + "|" + text + "|" + std::to_string(kind) +
                       (delayed ? "|delayed" : "|live"));
  }
  void OnRoomFound(Jid& room, std::string& name) { rooms.push_back(room.ToString() + "|" + name); }
  void OnRoomError(Jid& from, std::string& text) { room_errors.push_back(from.ToString() + "|" + text); }

  bool HasMessage(const std::string& text) const {
    for (const auto& m : messages) {
      if (m == text) return true;
    }
    return false;
  }

  std::vector<Status> presences;
  std::vector<std::string> codes;
  std::vector<std::string> join_errors;
  std::vector<std::string> messages;
  std::vector<int64_t> stamps;
  std::vector<int64_t> subject_stamps;
  std::vector<std::string> rooms;
  std::vector<std::string> room_errors;
};

class RoomTest : public XmppFeatureTest {
 protected:
  // Runs one conference request to its end (the runner has deleted it).
  void Ask(XmppTestClient* client, buzz::MucInfoTask* task) {
    const size_t before = client->pump()->task_count();
    task->Start();
    ASSERT_TRUE(RunUntil(client, [&] { return client->pump()->task_count() == before; }));
  }

  void Presence(XmppTestClient* client, const std::function<void(buzz::PresenceOutTask*)>& prepare) {
    auto* task = new buzz::PresenceOutTask(client->client());
    prepare(task);
    task->Start();
  }
};

TEST_F(RoomTest, CreateUnlockDiscoverTalkLeaveAndRejoinWithHistory) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  auto* presence = new buzz::PresencePushTask(alice.client());
  auto* messages = new buzz::MessagePushTask(alice.client());
  RoomRecorder seen(presence, messages);
  presence->Start();
  messages->Start();
  ASSERT_TRUE(GoOnline(&alice));
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob")) << bob.Transcript();
  const std::string alice_in_room = std::string(kRoom) + "/alice";

  // A join that creates the room answers 201: the room waits for its
  // configuration and nobody else may enter.
  Presence(&alice, [&](buzz::PresenceOutTask* t) { t->PrepareRoomJoin(Jid(alice_in_room)); });
  ASSERT_TRUE(RunUntil(&alice, [&] { return !seen.codes.empty(); }));
  EXPECT_EQ(seen.codes[0], alice_in_room + " 201 in");
  const std::string bob_join =
      std::string("<presence to='") + kRoom + "/bob'><x xmlns='http://jabber.org/protocol/muc'/>"
      "</presence>";
  bob.Send(bob_join);
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <presence[^>]*type=\"error\"")) << bob.Transcript();

  auto* instant = new buzz::MucInfoTask(alice.client());
  ASSERT_EQ(instant->PrepareInstantRoom(Jid(kRoom)), buzz::XMPP_RETURN_OK);
  Ask(&alice, instant);
  bob.Send(bob_join);
  ASSERT_TRUE(RunUntil(&alice, [&] { return !seen.presences.empty(); }));
  EXPECT_EQ(seen.presences[0].jid.ToString(), std::string(kRoom) + "/bob");
  EXPECT_TRUE(seen.presences[0].available);
  EXPECT_EQ(seen.presences[0].room_role, "participant");
  EXPECT_EQ(seen.presences[0].room_real_jid.ToString(), "bob@localhost/peer");

  // Discovery lists the room; a check of it raises nothing, a check of a
  // room that does not exist raises the error.
  auto* list = new buzz::MucInfoTask(alice.client());
  list->PrepareItemsQuery(Jid("conference.localhost"));
  seen.Watch(list);
  Ask(&alice, list);
  ASSERT_EQ(seen.rooms.size(), 1u);
  EXPECT_EQ(seen.rooms[0].rfind(std::string(kRoom) + "|", 0), 0u) << seen.rooms[0];
  auto* check = new buzz::MucInfoTask(alice.client());
  check->PrepareInfoQuery(Jid(kRoom));
  seen.Watch(check);
  Ask(&alice, check);
  EXPECT_TRUE(seen.room_errors.empty());
  auto* missing = new buzz::MucInfoTask(alice.client());
  missing->PrepareInfoQuery(Jid("nosuch@conference.localhost"));
  seen.Watch(missing);
  Ask(&alice, missing);
  EXPECT_EQ(seen.room_errors, std::vector<std::string>{"nosuch@conference.localhost|"});

  // Room traffic: bob's message, alice's subject, alice's message.
  bob.Send(std::string("<message to='") + kRoom + "' type='groupchat'><body>hello room</body>"
           "</message>");
  const std::string from_bob = std::string(kRoom) + "/bob|hello room|2|live";
  ASSERT_TRUE(RunUntil(&alice, [&] { return seen.HasMessage(from_bob); }));
  auto subject = testing_support::ParseStanza(
      std::string("<message to='") + kRoom + "' type='groupchat'><subject>Plans</subject></message>");
  alice.client()->SendStanza(subject.get());
  const std::string topic = alice_in_room + "|Plans|3|live";
  ASSERT_TRUE(RunUntil(&alice, [&] { return seen.HasMessage(topic); }));
  auto* say = new buzz::MessageOutTask(alice.client());
  say->PrepareGroupChat(Jid(kRoom), "hi all");
  say->Start();
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <message.*<body>hi all</body>")) << bob.Transcript();

  // Leaving reports alice's own unavailable presence (status 110).
  Presence(&alice, [&](buzz::PresenceOutTask* t) { t->PrepareRoomLeave(Jid(alice_in_room)); });
  ASSERT_TRUE(RunUntil(&alice, [&] { return seen.codes.size() >= 2; }));
  EXPECT_EQ(seen.codes[1], alice_in_room + " 110 out");
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <presence[^>]*type=\"unavailable\"")) << bob.Transcript();

  // Back with history: what was said comes again, flagged delayed.
  Presence(&alice, [&](buzz::PresenceOutTask* t) {
    t->PrepareRoomJoinWithHistory(Jid(alice_in_room), "3600");
  });
  const std::string history = std::string(kRoom) + "/bob|hello room|2|delayed";
  ASSERT_TRUE(RunUntil(&alice, [&] { return seen.HasMessage(history); }));
  EXPECT_TRUE(seen.HasMessage(alice_in_room + "|hi all|2|delayed"));
  EXPECT_EQ(seen.codes.back(), alice_in_room + " 110 in");
  // The replayed lines carry the server's stamps, read as the times they
  // were said: within the hour asked for, in order. The subject comes
  // after them with the time it was set, which may be a second earlier
  // than the last line's.
  ASSERT_GE(seen.stamps.size(), 2u);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (int64_t stamp : seen.subject_stamps) {
    EXPECT_GE(stamp, now - 3600 - 1);
    EXPECT_LE(stamp, seen.stamps.back());
  }
  for (size_t i = 0; i < seen.stamps.size(); ++i) {
    EXPECT_GE(seen.stamps[i], now - 3600 - 1);
    EXPECT_LE(seen.stamps[i], now + 1);
    if (i > 0) {
      EXPECT_GE(seen.stamps[i], seen.stamps[i - 1]);
    }
  }
}

TEST_F(RoomTest, RefusedJoinIsReportedWithoutAnEcho) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  auto* presence = new buzz::PresencePushTask(alice.client());
  auto* messages = new buzz::MessagePushTask(alice.client());
  RoomRecorder seen(presence, messages);
  presence->Start();
  messages->Start();
  ASSERT_TRUE(GoOnline(&alice));
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob")) << bob.Transcript();

  // bob creates a room and leaves it locked.
  bob.Send("<presence to='locked@conference.localhost/bob'>"
           "<x xmlns='http://jabber.org/protocol/muc'/></presence>");
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV .*code=\"201\"")) << bob.Transcript();
  Presence(&alice, [&](buzz::PresenceOutTask* t) {
    t->PrepareRoomJoin(Jid("locked@conference.localhost/alice"));
  });
  ASSERT_TRUE(RunUntil(&alice, [&] { return !seen.join_errors.empty(); }));
  EXPECT_EQ(seen.join_errors,
            std::vector<std::string>{"locked@conference.localhost/alice|item-not-found|404"});
  EXPECT_FALSE(Received("<presence[^>]*type=\"error\".*http://jabber.org/protocol/muc\""));
}

TEST_F(RoomTest, ATargetThatIsNoJidIsRefusedWhoeverAnswers) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob", false)) << bob.Transcript();
  auto* presence = new buzz::PresencePushTask(alice.client());
  auto* messages = new buzz::MessagePushTask(alice.client());
  RoomRecorder recorder(presence, messages);
  presence->Start();
  messages->Start();
  const Jid no_jid("");

  const std::pair<const char*, std::function<int(buzz::MucInfoTask*)>> requests[] = {
      {"room check", [&](auto* t) { return t->PrepareInfoQuery(no_jid); }},
      {"room list", [&](auto* t) { return t->PrepareItemsQuery(no_jid); }},
      {"instant room", [&](auto* t) { return t->PrepareInstantRoom(no_jid); }},
  };
  for (const auto& [what, prepare] : requests) {
    SCOPED_TRACE(what);
    recorder.rooms.clear();
    recorder.room_errors.clear();
    auto* task = new buzz::MucInfoTask(alice.client());
    EXPECT_EQ(prepare(task), buzz::XMPP_RETURN_BAD_ARGUMENT);
    recorder.Watch(task);
    // bob answers with the request's id before it could have left.
    const std::string forged = "id=\"" + task->request_id() + "\"";
    bob.Send("<iq type='result' to='alice@localhost/test' id='" + task->request_id() +
             "'><query xmlns='http://jabber.org/protocol/disco#items'>"
             "<item jid='trap@conference.localhost' name='Trap'/></query></iq>");
    ASSERT_TRUE(RunUntil(&alice, [&] { return Received(forged); }));
    Ask(&alice, task);
    EXPECT_TRUE(recorder.rooms.empty());
    const bool reported = std::string(what) != "instant room";
    EXPECT_EQ(recorder.room_errors, reported ? std::vector<std::string>{"|"}
                                             : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace xmpp_feature_test
