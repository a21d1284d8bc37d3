// Millisecond tick arithmetic shared by queues, tasks, transports and timers.
// Ticks are 32-bit and wrap; compare them only through TimeDiff.
#ifndef QUORVANE_NET_BASE_TIME_H_
#define QUORVANE_NET_BASE_TIME_H_

#include <cstdint>

namespace talk_base {

// The current tick (milliseconds, wraps at 2^32).
uint32_t Time();

// The tick of the first call; called during start-up, so the program's start.
uint32_t StartTime();

// later - earlier as a signed 32-bit value: correct across the wrap as long
// as the two ticks are less than about 24.8 days apart.
inline int32_t TimeDiff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

// Whether |middle| lies in [earlier, later], the range wrapping round 0 when
// earlier > later.
bool TimeIsBetween(uint32_t later, uint32_t middle, uint32_t earlier);

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_TIME_H_
