// Notification entries (ids, display times, who owns the informer, the
// activation signal) and the file-share records handed to the hub.
#include "app/notification_info.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

// An informer that reports its own deletion.
class TrackedInformer : public NotificationInformer {
 public:
  explicit TrackedInformer(bool* deleted) : deleted_(deleted) {}
  ~TrackedInformer() override { *deleted_ = true; }
  QString GetNotificationText() override { return QStringLiteral("news"); }

 private:
  bool* deleted_;
};

class ActivationListener : public sigslot::has_slots {
 public:
  void OnActivated(NotificationInfoStruct* entry) { activated.push_back(entry); }
  std::vector<NotificationInfoStruct*> activated;
};

TEST(NotificationInfoTest, IdsRunThroughTwoHundredAndStartAgain) {
  int32_t counter = 0;
  std::vector<int32_t> ids;
  for (int i = 0; i < 401; ++i) ids.push_back(NotificationInfoStruct::TakeId(&counter));
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[199], 199);
  EXPECT_EQ(ids[200], 0) << "the 201st entry reuses id 0";
  EXPECT_EQ(ids[400], 0);

  NotificationInfoStruct entry(NotificationInfoStruct::kPersistent, nullptr);
  for (int32_t id : {0, 199}) {
    entry.id = id;
    EXPECT_EQ(entry.GetDisplayTimerId(), 2024u + static_cast<uint32_t>(id));
  }

  // A counter near the top of its range never overflows into negative ids.
  counter = INT32_MAX;
  int32_t id = NotificationInfoStruct::TakeId(&counter);
  EXPECT_GE(id, 0);
  EXPECT_LT(id, 200);
  EXPECT_GE(counter, 0);
}

TEST(NotificationInfoTest, OnlyTransientEntriesHaveADisplayTime) {
  struct Case {
    int32_t type;
    int32_t display_time;
  } cases[] = {{NotificationInfoStruct::kPersistent, 0},
               {NotificationInfoStruct::kTransient, 3000},
               {NotificationInfoStruct::kOwnsInformer, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    bool deleted = false;
    NotificationInfoStruct entry(c.type, new TrackedInformer(&deleted));
    EXPECT_EQ(entry.display_time, c.display_time);
    EXPECT_EQ(entry.id, 0);
    if (c.type != NotificationInfoStruct::kOwnsInformer) delete entry.informer;
  }

  // A refresh sets the type again and restarts the display time.
  NotificationInfoStruct entry(NotificationInfoStruct::kPersistent, nullptr);
  entry.Refresh(NotificationInfoStruct::kTransient);
  EXPECT_EQ(entry.display_time, 3000);
  entry.display_time = 0;  // what a hub might leave after the timer ran
  entry.Refresh(NotificationInfoStruct::kTransient);
  EXPECT_EQ(entry.display_time, 3000);
  entry.Refresh(NotificationInfoStruct::kPersistent);
  EXPECT_EQ(entry.display_time, 0);
}

TEST(NotificationInfoTest, OnlyAnEntryBuiltToOwnItsInformerDeletesIt) {
  struct Case {
    int32_t built_as;
    int32_t refreshed_to;
    bool deletes;
  } cases[] = {
      {NotificationInfoStruct::kOwnsInformer, NotificationInfoStruct::kOwnsInformer, true},
      {NotificationInfoStruct::kPersistent, NotificationInfoStruct::kPersistent, false},
      {NotificationInfoStruct::kTransient, NotificationInfoStruct::kTransient, false},
      // A refresh changes the type, never who owns the informer.
      {NotificationInfoStruct::kPersistent, NotificationInfoStruct::kOwnsInformer, false},
      {NotificationInfoStruct::kOwnsInformer, NotificationInfoStruct::kTransient, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.built_as) + " -> " + std::to_string(c.refreshed_to));
    bool deleted = false;
    auto informer = new TrackedInformer(&deleted);
    {
      NotificationInfoStruct entry(c.built_as, informer);
      entry.Refresh(c.refreshed_to);
      EXPECT_EQ(entry.informer->GetNotificationText(), QStringLiteral("news"));
    }
    EXPECT_EQ(deleted, c.deletes);
    if (!deleted) delete informer;
  }
}

TEST(NotificationInfoTest, ActivationCarriesTheEntryAndEndsWithIt) {
  ActivationListener listener;
  {
    NotificationInfoStruct entry(NotificationInfoStruct::kPersistent, nullptr);
    entry.SignalActivated.connect(&listener, &ActivationListener::OnActivated);
    entry.SignalActivated(&entry);
    ASSERT_EQ(listener.activated.size(), 1u);
    EXPECT_EQ(listener.activated[0], &entry);
  }
  // The listener outlives the entry: its own destruction at the end of the
  // test must not reach back into the dead signal.
}

TEST(NotificationInfoTest, FileShareRecordsCopyTheirArgumentsAndOwnTheSizes) {
  cricket::FileShareManifest::ItemList items = {{0, "a.txt", 10, 0, 0}, {1, "b.png", 20, 64, 48}};
  auto sizes = std::make_unique<FileShareSizes>();
  sizes->files = 1;
  sizes->pictures = 1;
  sizes->size_text = "(30 bytes)";
  FileShareSizes* raw_sizes = sizes.get();
  auto offer = std::make_unique<FileShareNotifyInfo>(7, 1, buzz::Jid("bob@example.org/pc"), false,
                                                     items, "/home/u/Received", std::move(sizes));
  items.clear();
  EXPECT_EQ(offer->session_id, 7);
  EXPECT_EQ(offer->direction, 1);
  EXPECT_EQ(offer->peer, buzz::Jid("bob@example.org/pc"));
  EXPECT_FALSE(offer->single_item);
  EXPECT_EQ(offer->folder, "/home/u/Received");
  ASSERT_EQ(offer->items.size(), 2u);
  EXPECT_EQ(offer->items[1].name, "b.png");
  EXPECT_EQ(offer->sizes.get(), raw_sizes);
  offer.reset();  // frees the sizes too: the leak checker would tell

  FileShareItemsInfo progress(7, 55, "b.png", buzz::Jid("bob@example.org/pc"),
                              {{1, "b.png", 20, 64, 48}});
  EXPECT_EQ(progress.percent, 55);
  EXPECT_EQ(progress.text, "b.png");
  EXPECT_EQ(progress.items.size(), 1u);
}

}  // namespace
