// The room collaborator without a network: participants' colours are given
// in turn and kept, the room list reaches only a registered list dialog, and
// nothing is joined without an account.
#include "app/hub_rooms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/hub_windows.h"
#include "tests/support/fake_hub_services.h"
#include "tests/support/fake_hub_windows.h"

namespace {

class RoomsHost : public HubRooms::Host {
 public:
  CBuddy* UpdateBuddyPresence(CJabber&, const buzz::Status&) override { return nullptr; }
  HubEventSink* GetEventSink() const override { return nullptr; }
};

class ListView : public HubRoomListView {
 public:
  void AddRoom(const buzz::Jid& room, const std::string& name) override {
    rooms.push_back(room.ToString() + " " + name);
  }
  void EndRoomList(bool failed, const std::string& error_text) override {
    rooms.push_back(std::string(failed ? "failed " : "end ") + error_text);
  }
  std::vector<std::string> rooms;
};

class HubRoomsTest : public ::testing::Test {
 protected:
  RoomsHost host_;
  testing_support::FakeWindowFactory windows_;
  testing_support::FakeHubServices hub_{nullptr, &windows_};
  HubRooms rooms_{&host_, &hub_.services, [] { return time_t{0}; }};
};

TEST_F(HubRoomsTest, ParticipantsGetTheTwentyColoursInTurnAndKeepTheirs) {
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rooms_.ColourFor("p" + std::to_string(i)), i + 1);
  EXPECT_EQ(rooms_.ColourFor("p20"), 1);
  EXPECT_EQ(rooms_.ColourFor("p20"), 1);
  EXPECT_EQ(rooms_.ColourFor("p3"), 4);
  EXPECT_EQ(rooms_.ColourFor("p21"), 2);
}

TEST_F(HubRoomsTest, TheRoomListReachesOnlyARegisteredDialogAndNothingJoinsWithoutAnAccount) {
  ListView view;
  RoomListItemEvent item;
  item.room = buzz::Jid("lounge@conference.localhost");
  item.name = "Lounge";
  rooms_.HandleListItem(item);
  rooms_.OpenJoinDialog(&view);
  rooms_.HandleListItem(item);
  RoomListItemEvent end;
  end.end = true;
  end.failed = true;
  end.name = "timeout";
  rooms_.HandleListItem(end);
  rooms_.CloseJoinDialog(&view);
  rooms_.HandleListItem(item);
  EXPECT_EQ(view.rooms,
            (std::vector<std::string>{"lounge@conference.localhost Lounge", "failed timeout"}));
  // The event sink is null here: a join would crash reaching it.
  rooms_.CreateOrJoin(QStringLiteral("lounge@conference.localhost"), QStringLiteral("ann"), false);
}

}  // namespace
