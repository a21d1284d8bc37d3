// Drives a thread's loop from the test until a condition holds.
#ifndef QUORVANE_TESTS_SUPPORT_PUMP_H_
#define QUORVANE_TESTS_SUPPORT_PUMP_H_

#include <chrono>
#include <functional>

#include "net/base/thread.h"
#include "tests/support/wait_until.h"

namespace testing_support {

// Runs |thread|'s messages and socket events (on the calling thread, which
// must be |thread|'s own) until |done| holds; false after |timeout_ms|, a
// generous upper bound and never a speed target.
inline bool PumpUntil(talk_base::Thread* thread,
                      const std::function<bool()>& done,
                      int timeout_ms = 30000) {
  return WaitUntil(done, std::chrono::milliseconds(timeout_ms),
                   [thread] { thread->ProcessMessages(5); });
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_PUMP_H_
