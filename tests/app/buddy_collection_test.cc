// The buddy collection: one entry per JID and account, lookups by bare JID,
// id and room participant, presences filed with renames from nicknames, the
// removals, the session lists and the room joins.
#include "app/buddy_collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection_hub.h"
#include "app/chat_room.h"
#include "app/gateway_jids.h"
#include "app/registry_settings.h"
#include "app/text_conversion.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/temp_config_home.h"

namespace {

using testing_support::FakeBuddyAccount;
using testing_support::FakeBuddyHub;
using testing_support::TempConfigHome;

// Records what the collection asks of the hub.
class FakeCollectionHub : public BuddyCollectionHub {
 public:
  // The collection reads renames from this object, so a test stores one in hub_.settings before it
  // sends a presence.
  CRegistrySettings* GetRegistrySettings() override { return &settings; }
  // Requests are kept as text in one list, so a test can compare their order as well as their
  // content.
  void CloseChatTabs() override { calls.push_back("close tabs"); }
  void RemoveNotification(CBuddy* buddy) override {
    calls.push_back("remove notification " + buddy->GetJid().ToString());
  }
  void CreateOrJoinRoom(const QString& room, const QString& nickname, bool rejoin) override {
    calls.push_back(std::string(rejoin ? "rejoin " : "join ") + CStringToUtf8(room) + " as " +
                    CStringToUtf8(nickname));
  }
  // Built from the user name, so the expected text shows which account was asked: "alice" gives
  // "alice-nick".
  std::string GetAccountNickname(BuddyAccount* account) override {
    return account->GetUserName() + "-nick";
  }
  // The JID carries the nickname to leave under as its resource, and the account shows through
  // which connection the room is left.
  void LeaveChatRoom(BuddyAccount* account, const buzz::Jid& room_with_nick) override {
    calls.push_back("leave " + room_with_nick.ToString() + " by " + account->GetUserName());
  }

  CRegistrySettings settings;
  std::vector<std::string> calls;
};

// A buddy that notes its own death and whether the collection still held
// it at that moment.
class WatchedBuddy : public CBuddy {
 public:
  WatchedBuddy(BuddyHub* hub, const std::string& jid, BuddyAccount* account,
               const CBuddyCollection* collection, std::vector<std::string>* deaths)
      : CBuddy(hub, buzz::Jid(jid), "", account), collection_(collection), deaths_(deaths) {}
  // The base part is still whole while this destructor runs, so GetId and GetJid can be used. A
  // removal that deleted the buddy before taking it out of the list would find it by id here and
  // add " (still held)" to the note, which makes the comparisons in the tests fail.
  ~WatchedBuddy() override {
    const bool still_held = collection_->FindById(GetId()) == this;
    deaths_->push_back(GetJid().ToString() + (still_held ? " (still held)" : ""));
  }

 private:
  const CBuddyCollection* collection_;
  std::vector<std::string>* deaths_;
};

// The presence is always available; an empty nickname stands for a contact that sends none.
buzz::Status Presence(const std::string& jid, const std::string& nickname = "",
                      int32_t show = buzz::Status::SHOW_ONLINE) {
  buzz::Status status;
  status.jid = buzz::Jid(jid);
  status.show = show;
  status.available = true;
  status.nickname = nickname;
  return status;
}

class BuddyCollectionTest : public testing::Test {
 protected:
  // SetGatewayJid changes state outside the fixture, which would otherwise reach the tests that
  // run later.
  void TearDown() override { ResetGatewayJids(); }

  // Returns what AddBuddy returns, which need not be the buddy made here: for a JID and account
  // already held it is the older entry, and the new one is destroyed and noted in deaths_.
  CBuddy* Add(const std::string& jid, BuddyAccount* account) {
    return collection_.AddBuddy(
        std::make_unique<WatchedBuddy>(&buddy_hub_, jid, account, &collection_, &deaths_));
  }
  // Rooms are plain CChatRoom objects, so their deletion leaves no note in deaths_.
  CBuddy* AddRoom(const std::string& jid, BuddyAccount* account) {
    return collection_.AddBuddy(std::make_unique<CChatRoom>(&buddy_hub_, buzz::Jid(jid), account));
  }
  // Keeps the order of the list, which is the order of adding.
  std::vector<std::string> Jids() const {
    std::vector<std::string> jids;
    for (const auto& entry : collection_.GetList()) jids.push_back(entry->GetJid().ToString());
    return jids;
  }

  // Members are built in this order and destroyed in reverse, so the temporary configuration home
  // exists before the hubs and outlives them.
  TempConfigHome home_;
  FakeBuddyHub buddy_hub_;
  FakeCollectionHub hub_;
  FakeBuddyAccount alice_{"alice"};
  FakeBuddyAccount bob_{"bob"};
  std::vector<std::string> deaths_;
  // Must stay last: it is then destroyed first, while the hubs, the accounts and deaths_, to which
  // its buddies hold pointers, still exist.
  CBuddyCollection collection_{&hub_};
};

TEST_F(BuddyCollectionTest, OneEntryPerJidAndAccountKeepingTheFirstWithItsConversation) {
  CBuddy* first = Add("carol@example.org", &alice_);
  // This line marks the first entry; finding one item of history later proves that the entry held
  // was kept and not replaced.
  first->AddChatMessage("hello", nullptr, true, false, false);

  // Another resource of the same contact, reported again for the same account.
  CBuddy* again = Add("carol@example.org/phone", &alice_);
  EXPECT_EQ(again, first);
  // The one destroyed is the newcomer, with its resource in the note and no " (still held)", so it
  // never got into the list.
  ASSERT_EQ(deaths_, std::vector<std::string>{"carol@example.org/phone"});
  EXPECT_EQ(again->GetHistory().size(), 1u);

  // The same contact of another account is an entry of its own.
  CBuddy* other = Add("carol@example.org", &bob_);
  EXPECT_NE(other, first);
  EXPECT_EQ(Jids(), (std::vector<std::string>{"carol@example.org", "carol@example.org"}));

  // A room joined again reuses the room held.
  CBuddy* room = AddRoom("lounge@conference.example.org", &alice_);
  EXPECT_EQ(AddRoom("lounge@conference.example.org", &alice_), room);
  EXPECT_EQ(collection_.CountChatRooms(), 1);
}

// Carol is added for alice before bob, so a lookup that knows only the JID has two candidates and
// must give alice's.
TEST_F(BuddyCollectionTest, LookupsCompareBareJidsFromTheOldest) {
  CBuddy* carol_alice = Add("carol@example.org", &alice_);
  CBuddy* carol_bob = Add("carol@example.org", &bob_);
  CBuddy* dave = Add("dave@example.org", &alice_);
  CBuddy* room = AddRoom("lounge@conference.example.org", &alice_);
  // Makes zed a participant of the room. Without this presence the row for zed would give null
  // from FindByParticipant, as the one for yann does.
  collection_.UpdatePresence(Presence("lounge@conference.example.org/zed"), &alice_);

  // FindByJid and FindBuddy ignore the resource and the letter case, as the DAVE row shows.
  // FindByParticipant needs a room where that resource is present, so a contact such as carol
  // gives null there.
  struct Case {
    std::string jid;
    CBuddy* by_jid;
    CBuddy* by_participant;
  };
  const Case cases[] = {
      {"carol@example.org", carol_alice, nullptr},
      {"carol@example.org/laptop", carol_alice, nullptr},
      {"DAVE@Example.org/x", dave, nullptr},
      {"lounge@conference.example.org/zed", room, room},
      {"lounge@conference.example.org/yann", room, nullptr},
      {"erin@example.org", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jid);
    EXPECT_EQ(collection_.FindByJid(buzz::Jid(c.jid)), c.by_jid);
    EXPECT_EQ(collection_.FindBuddy(buzz::Jid(c.jid)), c.by_jid);
    EXPECT_EQ(collection_.FindByParticipant(buzz::Jid(c.jid)), c.by_participant);
  }
  // The id is the way to reach bob's entry, which the JID lookups above pass over in favour of the
  // older one.
  EXPECT_EQ(collection_.FindById(carol_bob->GetId()), carol_bob);
  EXPECT_EQ(collection_.FindById(room->GetId() + 1000), nullptr);
}

TEST_F(BuddyCollectionTest, PresencesRenameBuddiesWithoutLocalNameOnly) {
  SetGatewayJid(kNetworkMsn, buzz::Jid("msn.example.org"));
  CBuddy* carol = Add("carol@example.org", &alice_);
  CBuddy* dave = Add("dave@example.org", &alice_);
  CBuddy* gateway = Add("msn.example.org", &alice_);
  CBuddy* room = AddRoom("lounge@conference.example.org", &alice_);
  // The rename is stored under the account name and the bare JID. SetName below gives the buddy
  // the same name, as the settings alone do not change the entry already made.
  hub_.settings.SetBuddyRename("alice", buzz::Jid("dave@example.org"), "Dad");
  dave->SetName("Dad");

  // The rows run in order on one collection, and the second depends on the first. A result is the
  // buddy whose presence changed something: dave and the gateway are returned for their first
  // presence although their names stay.
  struct Case {
    const char* what;
    buzz::Status status;
    BuddyAccount* account;
    CBuddy* result;
  };
  const Case cases[] = {
      {"nickname renames", Presence("carol@example.org/pc", "Caz"), &alice_, carol},
      {"same presence again changes nothing", Presence("carol@example.org/pc", "Caz"), &alice_,
       nullptr},
      {"local name wins", Presence("dave@example.org/pc", "Davey"), &alice_, dave},
      {"gateway keeps its name", Presence("msn.example.org", "Transport"), &alice_, gateway},
      {"room always reports", Presence("lounge@conference.example.org/zed", "Zed"), &alice_, room},
      {"room repeats too", Presence("lounge@conference.example.org/zed", "Zed"), &alice_, room},
      {"other account's contact", Presence("carol@example.org/pc", "Other"), &bob_, nullptr},
      {"unknown contact", Presence("erin@example.org/pc", "Erin"), &alice_, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(collection_.UpdatePresence(c.status, c.account), c.result);
  }
  // Still the nickname from alice's account: the presence with "Other" came through bob's, which
  // has no such contact.
  EXPECT_EQ(CStringToUtf8(carol->GetDisplayName()), "Caz");
  EXPECT_EQ(CStringToUtf8(dave->GetDisplayName()), "Dad");
  // Two presences of the same participant are filed as one, and the nickname "Zed" does not rename
  // the room.
  EXPECT_EQ(room->GetPresences().size(), 1u);
  EXPECT_EQ(CStringToUtf8(room->GetDisplayName()), "lounge");

  collection_.ClearAllPresences();
  for (const auto& entry : collection_.GetList()) EXPECT_TRUE(entry->GetPresences().empty());
}

TEST_F(BuddyCollectionTest, RemovalsTakeEntriesOutBeforeDeletingThem) {
  CBuddy* carol = Add("carol@example.org", &alice_);
  Add("dave@example.org", &bob_);
  Add("erin@example.org", &alice_);
  Add("frank@example.org", &bob_);

  // This buddy is never given to the collection, so the test owns it and must delete it itself.
  CBuddy* stranger =
      new WatchedBuddy(&buddy_hub_, "zoe@example.org", &alice_, &collection_, &deaths_);
  CBuddy* kept = stranger;
  // RemoveBuddy takes the pointer by reference and nulls it only for a buddy it held; for a
  // stranger neither the pointer nor the object is touched.
  collection_.RemoveBuddy(kept);
  EXPECT_EQ(kept, stranger);
  EXPECT_TRUE(deaths_.empty());
  delete stranger;
  deaths_.clear();

  collection_.RemoveBuddy(carol);
  EXPECT_EQ(carol, nullptr);
  collection_.RemoveAccountBuddies(&bob_);
  // The account's buddies go from the newest to the oldest, so frank comes before dave. No entry
  // carries " (still held)".
  EXPECT_EQ(deaths_, (std::vector<std::string>{"carol@example.org", "frank@example.org",
                                               "dave@example.org"}));
  EXPECT_EQ(Jids(), std::vector<std::string>{"erin@example.org"});

  Add("gina@example.org", &alice_);
  deaths_.clear();
  collection_.DeleteAll();
  // DeleteAll works from the oldest, the other way round from RemoveAccountBuddies.
  EXPECT_EQ(deaths_, (std::vector<std::string>{"erin@example.org", "gina@example.org"}));
  EXPECT_TRUE(collection_.GetList().empty());
}

TEST_F(BuddyCollectionTest, RemovingRoomsClosesTabsAndDropsTheirNotifications) {
  AddRoom("one@conference.example.org", &alice_);
  Add("carol@example.org", &alice_);
  AddRoom("two@conference.example.org", &bob_);
  EXPECT_EQ(collection_.CountChatRooms(), 2);

  collection_.RemoveAllRooms();
  // The tabs are closed once, before the first room goes. The rooms then go from the newest,
  // whichever account they belong to, and carol is passed over.
  EXPECT_EQ(hub_.calls, (std::vector<std::string>{
                            "close tabs", "remove notification two@conference.example.org",
                            "remove notification one@conference.example.org"}));
  EXPECT_EQ(Jids(), std::vector<std::string>{"carol@example.org"});
  EXPECT_EQ(collection_.CountChatRooms(), 0);
}

TEST_F(BuddyCollectionTest, ActiveSessionsAreNewestFirst) {
  CBuddy* carol = Add("carol@example.org", &alice_);
  Add("dave@example.org", &alice_);
  CBuddy* erin = Add("erin@example.org", &alice_);
  carol->AddChatMessage("hi", nullptr, true, false, false);
  erin->AddChatMessage("hey", nullptr, true, false, false);

  // The vector starts with carol in it to show that the call replaces the content; appending would
  // give carol, erin, carol.
  std::vector<CBuddy*> sessions{carol};
  collection_.GetActiveSessions(&sessions);
  EXPECT_EQ(sessions, (std::vector<CBuddy*>{erin, carol}));
  EXPECT_EQ(collection_.FindOtherActiveSession(erin), carol);
  EXPECT_EQ(collection_.FindOtherActiveSession(carol), erin);
  // A session is a buddy with history, so clearing it takes carol out; dave, who has none, was
  // never listed.
  carol->ClearHistory();
  EXPECT_EQ(collection_.FindOtherActiveSession(erin), nullptr);
}

TEST_F(BuddyCollectionTest, JoiningUnderANewNicknameLeavesTheRoomsUnderTheOldOne) {
  AddRoom("one@conference.example.org", &alice_);
  Add("carol@example.org", &alice_);
  AddRoom("two@conference.example.org", &bob_);

  // The second name is the new nickname and the third the old one. As they are equal, no room is
  // left.
  collection_.JoinChatRoom("three@conference.example.org", "Al", "Al");
  EXPECT_EQ(hub_.calls, std::vector<std::string>{"join three@conference.example.org as Al"});

  hub_.calls.clear();
  // The join comes first, then each room held is left under the old nickname by its own account.
  // Room three is not among them, since this hub only records the join and adds no room.
  collection_.JoinChatRoom("three@conference.example.org", "Alfie", "Al");
  EXPECT_EQ(hub_.calls, (std::vector<std::string>{"join three@conference.example.org as Alfie",
                                                  "leave one@conference.example.org/Al by alice",
                                                  "leave two@conference.example.org/Al by bob"}));

  hub_.calls.clear();
  // Each room is rejoined under the nickname the hub gives for its account, from the oldest room
  // on; carol is no room and is skipped.
  collection_.RejoinAllRooms();
  EXPECT_EQ(hub_.calls,
            (std::vector<std::string>{"rejoin one@conference.example.org as alice-nick",
                                      "rejoin two@conference.example.org as bob-nick"}));
}

}  // namespace
