// A thread whose posted and delayed messages run only when a test moves its
// virtual clock, so schedules of seconds are checked in no time.
#ifndef QUORVANE_TESTS_NET_P2P_VIRTUAL_THREAD_H_
#define QUORVANE_TESTS_NET_P2P_VIRTUAL_THREAD_H_

#include <cstdint>
#include <list>

#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/stun_request.h"

namespace cricket {

class VirtualThread : public talk_base::Thread {
 public:
  ~VirtualThread() override {
    for (Pending& p : pending_) delete p.msg.pdata;
  }

  uint32_t now() const { return now_; }
  // Only before anything is scheduled: to start just short of the wrap.
  void set_now(uint32_t now) { now_ = now; }
  StunClock clock() {
    return [this] { return now_; };
  }
  size_t pending() const { return pending_.size(); }

  void Post(talk_base::MessageHandler* handler, uint32_t id, talk_base::MessageData* data,
            bool) override {
    PostDelayed(0, handler, id, data);
  }
  void PostDelayed(int delay, talk_base::MessageHandler* handler, uint32_t id,
                   talk_base::MessageData* data) override {
    talk_base::Message msg;
    msg.phandler = handler;
    msg.message_id = id;
    msg.pdata = data;
    pending_.push_back({now_ + static_cast<uint32_t>(delay), seq_++, msg});
  }
  void Clear(talk_base::MessageHandler* handler, uint32_t id) override {
    for (auto it = pending_.begin(); it != pending_.end();) {
      if ((handler == nullptr || it->msg.phandler == handler) &&
          (id == talk_base::MQID_ANY || it->msg.message_id == id)) {
        delete it->msg.pdata;
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Runs every message due up to now + |ms| in time order, moving the
  // clock to each one's time.
  void Advance(uint32_t ms) {
    const uint32_t end = now_ + ms;
    for (;;) {
      auto next = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (talk_base::TimeDiff(end, it->when) < 0) continue;
        if (next == pending_.end() || talk_base::TimeDiff(it->when, next->when) < 0 ||
            (it->when == next->when && it->seq < next->seq)) {
          next = it;
        }
      }
      if (next == pending_.end()) break;
      talk_base::Message msg = next->msg;
      now_ = next->when;
      pending_.erase(next);
      if (msg.phandler == nullptr) {
        delete msg.pdata;  // a disposal
      } else {
        msg.phandler->OnMessage(&msg);  // the handler owns the payload
      }
    }
    now_ = end;
  }

 private:
  struct Pending {
    uint32_t when;
    uint64_t seq;
    talk_base::Message msg;
  };
  uint32_t now_ = 100000;
  uint64_t seq_ = 0;
  std::list<Pending> pending_;
};

}  // namespace cricket

#endif  // QUORVANE_TESTS_NET_P2P_VIRTUAL_THREAD_H_
