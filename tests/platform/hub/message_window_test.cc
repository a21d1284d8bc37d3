// The hidden message window: messages from other threads arrive in order on
// the window's thread, a flood of them is handled in slices, a message
// never handled still frees its data, and timers keep their owner's ids.
#include "platform/hub/message_window.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/qt_wait.h"

namespace platform {
namespace {

using testing_support::WaitUntilProcessing;

// Counts the live instances, so that a test sees what was freed.
class CountedData : public WindowMessageData {
 public:
  explicit CountedData(int value) : value(value) { ++live; }
  ~CountedData() override { --live; }
  int value;
  static inline std::atomic<int> live{0};
};

class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::EnsureQtApplication(); }
};

TEST_F(MessageWindowTest, MessagesFromOtherThreadsArriveInOrderOnTheWindowsThread) {
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  MessageWindow window(
      [&](uint32_t message, std::unique_ptr<WindowMessageData> data) {
        auto* counted = dynamic_cast<CountedData*>(data.get());
        seen.push_back(static_cast<int>(message) * 1000 + (counted ? counted->value : -1));
        threads.push_back(std::this_thread::get_id());
      },
      nullptr);
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) window.PostMessage(7, std::make_unique<CountedData>(i));
    window.PostMessage(8, nullptr);
  });
  poster.join();
  ASSERT_TRUE(WaitUntilProcessing([&] { return seen.size() == 101; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], 7000 + i);
  EXPECT_EQ(seen.back(), 8000 - 1);
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(CountedData::live.load(), 0);
}

TEST_F(MessageWindowTest, AMessageStillQueuedWhenTheWindowGoesFreesItsData) {
  int handled = 0;
  {
    MessageWindow window([&](uint32_t, std::unique_ptr<WindowMessageData>) { ++handled; }, nullptr);
    for (int i = 0; i < 5; ++i) window.PostMessage(1, std::make_unique<CountedData>(i));
    EXPECT_EQ(CountedData::live.load(), 5);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(CountedData::live.load(), 0);
}

// A flood of messages is handled a slice at a time: an event posted to the
// thread's loop meanwhile runs long before the flood's end, and the flood
// still arrives whole and in order.
TEST_F(MessageWindowTest, AFloodOfMessagesLetsTheLoopsOtherEventsIn) {
  constexpr int kFlood = 200;
  std::vector<int> seen;
  int handled_when_other_ran = -1;
  QObject other;
  MessageWindow window(
      [&](uint32_t, std::unique_ptr<WindowMessageData> data) {
        seen.push_back(dynamic_cast<CountedData*>(data.get())->value);
        // The other event arrives while the flood is being handled.
        if (seen.size() == 1) {
          QMetaObject::invokeMethod(
              &other, [&] { handled_when_other_ran = static_cast<int>(seen.size()); },
              Qt::QueuedConnection);
        }
        // Each message takes a while, so that the flood outlasts many slices.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (std::chrono::steady_clock::now() < until) {
        }
      },
      nullptr);
  for (int i = 0; i < kFlood; ++i) window.PostMessage(1, std::make_unique<CountedData>(i));
  ASSERT_TRUE(WaitUntilProcessing([&] { return static_cast<int>(seen.size()) == kFlood; }));
  EXPECT_GE(handled_when_other_ran, 0);
  EXPECT_LT(handled_when_other_ran, kFlood / 2);
  for (int i = 0; i < kFlood; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST_F(MessageWindowTest, AHandlerRunningANestedLoopSeesTheLaterMessagesInOrder) {
  std::vector<uint32_t> seen;
  MessageWindow window(
      [&](uint32_t message, std::unique_ptr<WindowMessageData>) {
        seen.push_back(message);
        // The first message opens a "message box": a loop of its own that
        // runs until the other two have been handled.
        if (message == 1) {
          WaitUntilProcessing([&] { return seen.size() == 3; }, 10000);
          seen.push_back(100);
        }
      },
      nullptr);
  window.PostMessage(1, nullptr);
  window.PostMessage(2, nullptr);
  window.PostMessage(3, nullptr);
  ASSERT_TRUE(WaitUntilProcessing([&] { return seen.size() == 4; }));
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 100}));
}

TEST_F(MessageWindowTest, TimersFireUnderTheirOwnIdsUntilKilledAndRestartOnSet) {
  std::vector<uint32_t> fired;
  std::vector<std::pair<uint32_t, uint32_t>> started;
  MessageWindow* self = nullptr;
  MessageWindow window(nullptr, [&](uint32_t id) {
    fired.push_back(id);
    // Ids 1135 and 2024 fire once: their owner kills them.
    if (id != 55001) self->KillTimer(id);
  });
  self = &window;
  window.SetTimeScale(0.001);
  window.SetTimerObserver([&](uint32_t id, uint32_t period) { started.emplace_back(id, period); });
  window.SetTimer(1135, 10);
  window.SetTimer(2024, 3000);
  window.SetTimer(55001, 120000);
  EXPECT_TRUE(window.HasTimer(55001));
  ASSERT_TRUE(WaitUntilProcessing([&] {
    return std::count(fired.begin(), fired.end(), 55001u) >= 3 &&
           std::count(fired.begin(), fired.end(), 2024u) == 1;
  }));
  window.KillTimer(55001);
  EXPECT_FALSE(window.HasTimer(55001));
  EXPECT_FALSE(window.HasTimer(1135));
  EXPECT_EQ(std::count(fired.begin(), fired.end(), 1135u), 1);
  const size_t count = fired.size();
  QCoreApplication::processEvents();
  EXPECT_EQ(fired.size(), count);
  // The observer sees the periods asked for, before the scale.
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[1], std::make_pair(2024u, 3000u));
  EXPECT_EQ(started[2], std::make_pair(55001u, 120000u));
}

}  // namespace
}  // namespace platform
