// Millisecond clocks over CLOCK_MONOTONIC, counted from process start.
#include "platform/tick.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Function-local so that start-up initialisers of other files may use it.
Clock::time_point ProcessStart() {
  static const Clock::time_point start = Clock::now();
  return start;
}

// Taken at load time so that "process start" does not drift to first use.
[[maybe_unused]] const Clock::time_point g_start_anchor = ProcessStart();

std::atomic<uint32_t> g_offset{0};

}  // namespace

uint64_t MonotonicMillis() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ProcessStart())
          .count());
}

uint32_t TickCount() {
  return static_cast<uint32_t>(MonotonicMillis()) + g_offset.load(std::memory_order_relaxed);
}

void SetTickOffsetForTesting(uint32_t offset) {
  g_offset.store(offset, std::memory_order_relaxed);
}

}  // namespace platform
