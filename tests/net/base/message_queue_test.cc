// Message queues on the calling thread: order, delayed messages across the
// tick wrap, clearing, peeking, disposal and dying handlers, also while the
// queue is part way through a batch it took; and posts from several
// threads at once.
#include "net/base/message_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "net/base/time.h"
#include "platform/tick.h"

namespace {

using talk_base::Message;
using talk_base::MessageData;
using talk_base::MessageHandler;
using talk_base::MessageQueue;

// Counts its own deletion.
class CountedData : public MessageData {
 public:
  explicit CountedData(int* deleted) : deleted_(deleted) {}
  ~CountedData() override { ++*deleted_; }

 private:
  int* deleted_;
};

class Recorder : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    ids.push_back(msg->message_id);
    delete msg->pdata;
  }
  std::vector<uint32_t> ids;
};

// Everything the queue hands out right now, dispatched.
std::vector<uint32_t> Drain(MessageQueue* queue, Recorder* recorder) {
  recorder->ids.clear();
  Message msg;
  while (queue->Get(&msg, 0)) queue->Dispatch(&msg);
  return recorder->ids;
}

// Moves the tick counter so that it reads |tick| now.
void SetTickTo(uint32_t tick) {
  platform::SetTickOffsetForTesting(0);
  platform::SetTickOffsetForTesting(tick - platform::TickCount());
}

class TickRestorer : public ::testing::Test {
 protected:
  ~TickRestorer() override { platform::SetTickOffsetForTesting(0); }
};

TEST(MessageQueueTest, DueDelayedMessagesQueueBehindPostedOnes) {
  MessageQueue queue;
  Recorder recorder;
  queue.PostDelayed(0, &recorder, 10);
  queue.Post(&recorder, 1);
  queue.Post(&recorder, 2);
  queue.PostDelayed(-60000, &recorder, 11);  // far enough back to stay earlier however slow the posts are
  EXPECT_EQ(queue.GetDelay(), 0);
  EXPECT_EQ(Drain(&queue, &recorder), (std::vector<uint32_t>{1, 2, 11, 10}));
  EXPECT_EQ(queue.GetDelay(), -1);
}

using DelayedMessageTest = TickRestorer;

// Due ticks that straddle the wrap of the 32-bit counter still come out in
// due order, and a message due after the wrap is not taken for overdue.
TEST_F(DelayedMessageTest, OrderHoldsAcrossTickWrap) {
  // Ticks after the posts; the real clock keeps running underneath, so
  // every step stays 500 ms clear of a due tick.
  struct Step {
    uint32_t at;
    std::vector<uint32_t> expected;
  };
  const Step steps[] = {
      {500, {3}},     // due at once
      {9500, {}},     // before the wrap, nothing due yet
      {10500, {1}},   // due at start + 10000
      {29500, {}},    // the one due past the wrap is not overdue
      {30500, {2}},   // due at start + 30000
  };
  for (uint32_t start : {0xFFFFFFFFu - 20000u, 0x7FFFFFFFu - 20000u, 100000u}) {
    SetTickTo(start);
    MessageQueue queue;
    Recorder recorder;
    queue.PostDelayed(30000, &recorder, 2);
    queue.PostDelayed(10000, &recorder, 1);
    queue.PostDelayed(0, &recorder, 3);
    for (const Step& step : steps) {
      SetTickTo(start + step.at);
      EXPECT_EQ(Drain(&queue, &recorder), step.expected) << "start " << start << " +" << step.at;
    }
    EXPECT_EQ(queue.GetDelay(), -1);
  }
}

TEST_F(DelayedMessageTest, GetDelayCountsDownAcrossWrap) {
  SetTickTo(0xFFFFFFFFu - 100);
  MessageQueue queue;
  Recorder recorder;
  queue.PostDelayed(60000, &recorder, 1);
  int delay = queue.GetDelay();
  EXPECT_GT(delay, 50000);
  EXPECT_LE(delay, 60000);
  SetTickTo(0xFFFFFFFFu - 100 + 70000);
  EXPECT_EQ(queue.GetDelay(), 0);
}

TEST_F(DelayedMessageTest, TimeSensitiveMessageDeliveredLate) {
  MessageQueue queue;
  Recorder recorder;
  queue.Post(&recorder, 7, nullptr, true);
  SetTickTo(talk_base::Time() + 1000);
  Message msg;
  ASSERT_TRUE(queue.Get(&msg, 0));
  EXPECT_EQ(msg.message_id, 7u);
  EXPECT_NE(msg.ts_sensitive, 0u);
}

TEST(MessageQueueTest, ClearRemovesMatchesAndDeletesTheirPayloads) {
  struct Case {
    bool any_handler;
    uint32_t id;
    std::vector<uint32_t> left_for_a;  // what handler a still gets
    int deleted;
  };
  // a has ids 1, 2 posted and 1 delayed; b has id 1 posted and delayed.
  const Case cases[] = {
      {false, 1, {2}, 2},
      {false, talk_base::MQID_ANY, {}, 3},
      {true, 1, {2}, 4},
      {true, talk_base::MQID_ANY, {}, 5},
  };
  for (const Case& c : cases) {
    int deleted = 0;
    MessageQueue queue;
    Recorder a, b;
    queue.Post(&a, 1, new CountedData(&deleted));
    queue.Post(&b, 1, new CountedData(&deleted));
    queue.Post(&a, 2, new CountedData(&deleted));
    queue.PostDelayed(0, &a, 1, new CountedData(&deleted));
    queue.PostDelayed(0, &b, 1, new CountedData(&deleted));
    queue.Clear(c.any_handler ? nullptr : &a, c.id);
    EXPECT_EQ(deleted, c.deleted);
    Drain(&queue, &a);
    EXPECT_EQ(a.ids, c.left_for_a);
  }
}

TEST(MessageQueueTest, PeekKeepsMessageForNextGet) {
  MessageQueue queue;
  Recorder recorder;
  queue.Post(&recorder, 1);
  queue.Post(&recorder, 2);
  Message peeked, again, got;
  ASSERT_TRUE(queue.Peek(&peeked, 0));
  ASSERT_TRUE(queue.Peek(&again, 0));
  ASSERT_TRUE(queue.Get(&got, 0));
  EXPECT_EQ(peeked.message_id, 1u);
  EXPECT_EQ(again.message_id, 1u);
  EXPECT_EQ(got.message_id, 1u);

  ASSERT_TRUE(queue.Peek(&peeked, 0));
  EXPECT_EQ(peeked.message_id, 2u);
  queue.Clear(&recorder, 2);
  EXPECT_FALSE(queue.Get(&got, 0));
}

class Doomed {
 public:
  explicit Doomed(int* deleted) : deleted_(deleted) {}
  ~Doomed() { ++*deleted_; }

 private:
  int* deleted_;
};

TEST(MessageQueueTest, DisposeDeletesOnGetWithoutReachingHandlers) {
  int deleted = 0;
  MessageQueue queue;
  Recorder recorder;
  queue.Dispose(new Doomed(&deleted));
  queue.Dispose<Doomed>(nullptr);
  queue.Post(&recorder, 4);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(Drain(&queue, &recorder), (std::vector<uint32_t>{4}));
  EXPECT_EQ(deleted, 1);
}

// A handler may die while messages for it are posted, delayed or kept by a
// peek: none reaches it, and their payloads go with them.
TEST(MessageQueueTest, DyingHandlerTakesItsMessagesAlong) {
  for (int where = 0; where < 3; ++where) {
    int deleted = 0;
    MessageQueue queue;
    Recorder survivor;
    auto victim = std::make_unique<Recorder>();
    if (where == 0) queue.Post(victim.get(), 1, new CountedData(&deleted));
    if (where == 1) queue.PostDelayed(0, victim.get(), 1, new CountedData(&deleted));
    if (where == 2) {
      queue.Post(victim.get(), 1, new CountedData(&deleted));
      Message peeked;
      ASSERT_TRUE(queue.Peek(&peeked, 0));
    }
    queue.Post(&survivor, 2);
    victim.reset();
    EXPECT_EQ(deleted, 1) << where;
    EXPECT_EQ(Drain(&queue, &survivor), (std::vector<uint32_t>{2})) << where;
  }
}

// More handlers than the queue has buckets to tell them apart: every second
// one dies with a posted and a delayed message outstanding. Exactly its
// messages go, whatever handlers share its bucket; the posted ones of the
// others keep their order, and their delayed ones all still come due.
TEST_F(DelayedMessageTest, DyingHandlersAmongManyTakeOnlyTheirOwnMessages) {
  constexpr int kHandlers = 600;
  int deleted = 0;
  MessageQueue queue;
  std::vector<std::unique_ptr<Recorder>> handlers;
  for (int i = 0; i < kHandlers; ++i) handlers.push_back(std::make_unique<Recorder>());
  for (int i = 0; i < kHandlers; ++i) {
    queue.Post(handlers[i].get(), static_cast<uint32_t>(i), new CountedData(&deleted));
    queue.PostDelayed(i % 7, handlers[i].get(), static_cast<uint32_t>(kHandlers + i),
                      new CountedData(&deleted));
  }
  for (int i = 0; i < kHandlers; i += 2) handlers[i].reset();
  EXPECT_EQ(deleted, kHandlers);

  SetTickTo(talk_base::Time() + 1000);  // every delayed one is due
  std::vector<uint32_t> order;
  Message msg;
  while (queue.Get(&msg, 0)) {
    order.push_back(msg.message_id);
    delete msg.pdata;
  }
  std::vector<uint32_t> posted, delayed;
  for (int i = 1; i < kHandlers; i += 2) {
    posted.push_back(static_cast<uint32_t>(i));
    delayed.push_back(static_cast<uint32_t>(kHandlers + i));
  }
  ASSERT_EQ(order.size(), posted.size() + delayed.size());
  EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + posted.size()), posted);
  std::vector<uint32_t> due(order.begin() + posted.size(), order.end());
  std::sort(due.begin(), due.end());
  EXPECT_EQ(due, delayed);
}

TEST(MessageQueueTest, StoppedQueueHandsOutWhatItHasThenFails) {
  int deleted = 0;
  MessageQueue queue;
  Recorder recorder;
  Message msg;
  EXPECT_FALSE(queue.Get(&msg, 0));  // one round, nothing there
  queue.Post(&recorder, 1);
  queue.Stop();
  EXPECT_TRUE(queue.IsStopping());
  queue.Post(&recorder, 2, new CountedData(&deleted));
  queue.PostDelayed(0, &recorder, 3, new CountedData(&deleted));
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(Drain(&queue, &recorder), (std::vector<uint32_t>{1}));
  // A stopped, empty queue does not wait even when asked to wait for ever.
  EXPECT_FALSE(queue.Get(&msg, MessageQueue::kForever));
  queue.Restart();
  queue.Post(&recorder, 4);
  EXPECT_EQ(Drain(&queue, &recorder), (std::vector<uint32_t>{4}));
}

// The owner takes what was posted a batch at a time. What is cleared, dies
// or is disposed of after the batch was taken is still gone from it, and
// what comes after it (posted or due) still keeps its order; a handler whose
// messages were handed out in one batch is still cleared in the next.
TEST_F(DelayedMessageTest, ClearingReachesTheBatchInHand) {
  constexpr uint32_t kPosted = 400;  // a few batches' worth
  int deleted = 0;
  MessageQueue queue;
  Recorder kept, cleared;
  auto dying = std::make_unique<Recorder>();
  for (uint32_t i = 0; i < kPosted; ++i) {
    MessageHandler* to = i % 4 == 1 ? &cleared : i % 4 == 2 ? dying.get() : &kept;
    queue.Post(to, i, new CountedData(&deleted));
    if (i == 7) queue.Dispose(new CountedData(&deleted));
  }
  queue.PostDelayed(0, &kept, 1000, new CountedData(&deleted));
  Message msg;
  ASSERT_TRUE(queue.Get(&msg, 0));  // takes the first batch
  EXPECT_EQ(msg.message_id, 0u);
  queue.Dispatch(&msg);
  queue.Clear(&cleared, talk_base::MQID_ANY);
  dying.reset();
  EXPECT_EQ(deleted, 1 + static_cast<int>(kPosted / 2)) << "each cleared payload deleted at once";
  SetTickTo(talk_base::Time() + 1000);
  std::vector<uint32_t> expected;
  for (uint32_t i = 1; i < kPosted; ++i) {
    if (i % 4 == 0 || i % 4 == 3) expected.push_back(i);
  }
  expected.push_back(1000);
  EXPECT_EQ(Drain(&queue, &kept), expected);
  EXPECT_TRUE(cleared.ids.empty());
  EXPECT_EQ(deleted, 2 + static_cast<int>(kPosted)) << "the disposed payload went on the way";

  // |cleared| had messages handed out from one batch; its message in the
  // next batch, not yet handed out, still goes with it.
  queue.Post(&cleared, 1, new CountedData(&deleted));
  queue.Post(&kept, 2);
  for (uint32_t id : {1u, 2u}) {
    ASSERT_TRUE(queue.Get(&msg, 0));
    EXPECT_EQ(msg.message_id, id);
    delete msg.pdata;
  }
  queue.Post(&kept, 3);
  queue.Post(&cleared, 4, new CountedData(&deleted));
  queue.Post(&kept, 5);
  ASSERT_TRUE(queue.Get(&msg, 0));
  EXPECT_EQ(msg.message_id, 3u);
  queue.Clear(&cleared);
  EXPECT_EQ(deleted, 4 + static_cast<int>(kPosted));
  EXPECT_EQ(queue.GetDelay(), 0);
  EXPECT_EQ(Drain(&queue, &kept), (std::vector<uint32_t>{5}));
  EXPECT_EQ(queue.GetDelay(), -1);
}

// Several threads post at once while the owner takes them in batches, and
// the owner posts to itself as it goes: every message arrives once, each
// poster's in the order it posted them.
TEST(MessageQueueTest, PostsFromManyThreadsArriveOnceInEachPostersOrder) {
  constexpr int kPosters = 4;
  constexpr uint32_t kEach = 5000;
  constexpr uint32_t kOwner = kPosters;
  MessageQueue queue;
  Recorder recorder;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&queue, &recorder, p] {
      for (uint32_t i = 0; i < kEach; ++i) queue.Post(&recorder, static_cast<uint32_t>(p) << 16 | i);
    });
  }
  std::map<uint32_t, uint32_t> next_of;
  uint32_t own_posted = 0;
  Message msg;
  for (uint32_t got = 0; got < kPosters * kEach + own_posted; ++got) {
    ASSERT_TRUE(queue.Get(&msg, MessageQueue::kForever));
    const uint32_t poster = msg.message_id >> 16;
    ASSERT_EQ(msg.message_id & 0xFFFF, next_of[poster]++) << "poster " << poster;
    if (poster == 0 && msg.message_id % 8 == 0) queue.Post(&recorder, kOwner << 16 | own_posted++);
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(next_of[kOwner], own_posted);
  EXPECT_FALSE(queue.Get(&msg, 0));
}

// A burst far larger than a steady stream needs, then a few more: the
// storage the burst grew is let go on the way, nothing is lost or
// reordered.
TEST(MessageQueueTest, BurstThenTrickleArrivesInOrder) {
  constexpr uint32_t kBurst = 100000;
  MessageQueue queue;
  Recorder recorder;
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < kBurst; ++i) {
    queue.Post(&recorder, i);
    expected.push_back(i);
  }
  EXPECT_EQ(Drain(&queue, &recorder), expected);
  for (uint32_t round = 0; round < 3; ++round) {
    queue.Post(&recorder, round);
    queue.Post(&recorder, round + 10);
    EXPECT_EQ(Drain(&queue, &recorder), (std::vector<uint32_t>{round, round + 10}));
  }
}

}  // namespace
