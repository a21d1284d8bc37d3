// Tick functions over the platform clock.
#include "net/base/time.h"

#include "platform/tick.h"

namespace talk_base {

uint32_t Time() { return platform::TickCount(); }

uint32_t StartTime() {
  static const uint32_t start = Time();
  return start;
}

namespace {
// Initialising this constant runs StartTime during start-up, which fixes the program's start tick.
[[maybe_unused]] const uint32_t g_program_start = StartTime();
}  // namespace

bool TimeIsBetween(uint32_t later, uint32_t middle, uint32_t earlier) {
  if (earlier <= later) return earlier <= middle && middle <= later;
  // The range wraps here: from 4294967290 to 5, tick 2 is inside and 100 outside.
  return !(later < middle && middle < earlier);
}

}  // namespace talk_base
