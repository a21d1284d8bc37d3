// The presence record's display text and copies.
#include "net/xmpp/status.h"

#include <gtest/gtest.h>

namespace buzz {
namespace {

// Checks how Status turns its available flag and show value into display text, and that copying
// one keeps its fields and shares its JID records. Show values without a text of their own,
// out-of-range ones included, read as "Available".
TEST(StatusTest, ShowText) {
  Status empty;
  EXPECT_EQ(empty.GetShowText(), "Offline");

  const struct {
    int show;
    const char* text;
  } cases[] = {
      {Status::SHOW_NONE, "Available"}, {Status::SHOW_OFFLINE, "Available"},
      {Status::SHOW_XA, "Idle"},        {Status::SHOW_AWAY, "Idle"},
      {Status::SHOW_DND, "Busy"},       {Status::SHOW_ONLINE, "Available"},
      {Status::SHOW_CHAT, "Chatty"},    {7, "Available"},
      {-1, "Available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.show);
    Status status;
    // The flag decides first: SHOW_OFFLINE with it set reads "Available", and SHOW_CHAT with it
    // cleared reads "Offline".
    status.available = true;
    status.show = c.show;
    EXPECT_EQ(status.GetShowText(), c.text);
    status.available = false;
    EXPECT_EQ(status.GetShowText(), "Offline");
  }
}

TEST(StatusTest, CopySharesTheJidRecords) {
  Status status;
  status.jid = Jid("room@conference.example.com/nick");
  status.room_real_jid = Jid("real@example.com/home");
  status.priority = -3;
  status.show = Status::SHOW_DND;
  status.status = "busy";
  status.available = true;
  status.voice_capable = true;
  status.caps_version = "1.0";

  Status copy(status);
  // Same pointer, not just equal text: the copy must not build a second record.
  EXPECT_EQ(copy.jid.record(), status.jid.record());
  EXPECT_EQ(copy.room_real_jid.record(), status.room_real_jid.record());
  EXPECT_EQ(copy.priority, -3);
  EXPECT_EQ(copy.show, Status::SHOW_DND);
  EXPECT_EQ(copy.status, "busy");
  EXPECT_TRUE(copy.available);
  EXPECT_TRUE(copy.voice_capable);
  // Left unset above, so it must not pick up the value of voice_capable.
  EXPECT_FALSE(copy.share_capable);
  EXPECT_EQ(copy.caps_version, "1.0");

  Status assigned;
  assigned = status;
  EXPECT_EQ(assigned.jid.record(), status.jid.record());
  EXPECT_EQ(assigned.GetShowText(), "Busy");
}

}  // namespace
}  // namespace buzz
