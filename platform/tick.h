// The platform's millisecond clocks: a 32-bit tick that starts near zero when
// the process starts and wraps after about 49.7 days, and a 64-bit monotonic
// count that never wraps.
#ifndef QUORVANE_PLATFORM_TICK_H_
#define QUORVANE_PLATFORM_TICK_H_

#include <cstdint>

namespace platform {

// Milliseconds since the process started, plus the test offset, modulo 2^32.
uint32_t TickCount();

// Milliseconds on the monotonic clock since the process started.
uint64_t MonotonicMillis();

// Shifts TickCount by |offset| so that tests can run near the wrap.
void SetTickOffsetForTesting(uint32_t offset);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_TICK_H_
