// The notification list on its own: one entry per informer, a transient
// entry's display timer takes every entry with its id, and an entry removed
// from inside its own activation stays whole until the next removal.
#include "app/hub_notifications.h"

#include <gtest/gtest.h>

#include "app/hub_services.h"
#include "app/notification_info.h"
#include "tests/support/recording_timers.h"

namespace {

class Informer : public NotificationInformer {
 public:
  QString GetNotificationText() override { return QStringLiteral("news"); }
};

class HubNotificationsTest : public ::testing::Test {
 protected:
  // No main window.
  HubServices hub_;
  testing_support::RecordingTimers timers_;
  HubNotifications list_{&hub_, &timers_};
  Informer first_, second_;
};

TEST_F(HubNotificationsTest, OneEntryPerInformerAndATransientOneGoesWithItsTimer) {
  NotificationInfoStruct* made = list_.Add(&first_, NotificationInfoStruct::kTransient);
  ASSERT_NE(made, nullptr);
  const uint32_t timer = made->GetDisplayTimerId();
  EXPECT_EQ(timers_.running.count(timer), 1u);
  // A second notice of the same informer refreshes its entry.
  EXPECT_EQ(list_.Add(&first_, NotificationInfoStruct::kTransient), nullptr);
  NotificationInfoStruct* kept = list_.Add(&second_, NotificationInfoStruct::kPersistent);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(timers_.running.count(kept->GetDisplayTimerId()), 0u);
  EXPECT_EQ(list_.list().size(), 2u);

  list_.OnDisplayTimer(timer);
  EXPECT_EQ(list_.Find(&first_), nullptr);
  EXPECT_EQ(list_.Find(&second_), kept);
  EXPECT_EQ(timers_.running.count(timer), 0u);
}

TEST_F(HubNotificationsTest, AnEntryTurnedPersistentKeepsNoTimerAndARemovedOneStaysWholeUntilTheNext) {
  NotificationInfoStruct* entry = list_.Add(&first_, NotificationInfoStruct::kTransient);
  ASSERT_NE(entry, nullptr);
  list_.Add(&first_, NotificationInfoStruct::kPersistent);
  EXPECT_TRUE(timers_.running.empty());
  // As its activation does: the entry removes itself and is still read.
  list_.Remove(entry);
  EXPECT_EQ(entry->informer, &first_);
  EXPECT_TRUE(list_.list().empty());
  list_.Remove(entry);  // no longer listed: nothing happens
  EXPECT_TRUE(list_.list().empty());
}

}  // namespace
