// The session stack's order: nothing runs on the worker before Start (so the
// clients' set-up never waits on it), the session manager signals on the
// building thread and works on the worker, and Stop takes it all down once.
#include "net/p2p/session_stack.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/jingle_stand_ins.h"
#include "tests/support/wait_until.h"

namespace {

struct Flag : talk_base::MessageHandler {
  void OnMessage(talk_base::Message*) override { ran.store(true); }
  std::atomic<bool> ran{false};
};

TEST(SessionStackTest, TheWorkerRunsOnlyOnceStartedAndEverythingGoesAtStop) {
  testing_support::NoPortAllocator allocator;
  cricket::SessionStack stack;
  EXPECT_FALSE(stack.built());
  stack.Build(nullptr, &allocator);
  ASSERT_TRUE(stack.built());
  EXPECT_EQ(stack.allocator(), &allocator);
  EXPECT_EQ(stack.manager()->worker_thread(), stack.worker());
  EXPECT_EQ(stack.manager()->signaling_thread(), talk_base::Thread::Current());
  EXPECT_EQ(stack.outbox(), nullptr);

  Flag flag;
  stack.worker()->Post(&flag);
  EXPECT_FALSE(flag.ran.load());
  stack.Start();
  EXPECT_TRUE(testing_support::WaitUntil([&] { return flag.ran.load(); }));
  stack.Stop();
  EXPECT_FALSE(stack.built());
  EXPECT_EQ(stack.worker(), nullptr);
  EXPECT_EQ(stack.allocator(), nullptr);
  stack.Stop();
}

}  // namespace
