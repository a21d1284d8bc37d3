// Runs a piece of a test on the ports' own thread and waits for it.
#ifndef QUORVANE_TESTS_NET_P2P_RUN_ON_H_
#define QUORVANE_TESTS_NET_P2P_RUN_ON_H_

#include <functional>

#include "net/base/thread.h"

namespace cricket {

inline void RunOn(talk_base::Thread* thread, const std::function<void()>& fn) {
  struct Handler : talk_base::MessageHandler {
    const std::function<void()>* fn;
    void OnMessage(talk_base::Message*) override { (*fn)(); }
  } handler;
  handler.fn = &fn;
  thread->Send(&handler);
}

}  // namespace cricket

#endif  // QUORVANE_TESTS_NET_P2P_RUN_ON_H_
