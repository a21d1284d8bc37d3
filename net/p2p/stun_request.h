// Outstanding STUN transactions: each request sends its message on its own
// schedule until an answer or its time-out ends it; the manager keeps one
// owner's requests by transaction id and matches the answers that arrive.
#ifndef QUORVANE_NET_P2P_STUN_REQUEST_H_
#define QUORVANE_NET_P2P_STUN_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/base/socket_address.h"
#include "net/base/thread.h"
#include "net/p2p/stun.h"

namespace cricket {

class StunRequestManager;

// The tick source of requests and of what measures them; tests hand in a
// virtual one.
using StunClock = std::function<uint32_t()>;

class StunRequest : public talk_base::MessageHandler {
 public:
  static constexpr uint32_t kMsgSend = 1;

  StunRequest();
  StunRequest(const StunRequest&) = delete;
  StunRequest& operator=(const StunRequest&) = delete;
  ~StunRequest() override;

  const std::string& id() const { return id_; }
  // The message's type; 0 before the first send.
  uint16_t type() const;
  const StunMessage* message() const { return msg_.get(); }
  // Milliseconds since the last send.
  int Elapsed() const;

  // Where the request goes; an answer counts only from there. Unset (any)
  // for requests whose owner sends to one peer only.
  const talk_base::SocketAddress& destination() const { return destination_; }
  void set_destination(const talk_base::SocketAddress& addr) {
    destination_ = addr;
    has_destination_ = true;
  }
  bool has_destination() const { return has_destination_; }

  void OnMessage(talk_base::Message* msg) override;

 protected:
  virtual void Prepare(StunMessage* /*request*/) {}
  virtual void OnResponse(StunMessage* /*response*/) {}
  virtual void OnErrorResponse(StunMessage* /*response*/) {}
  virtual void OnTimeout() {}
  // 100 ms doubling to 1600 ms; nine sends, then the time-out.
  virtual int GetNextDelay();

  StunRequestManager* manager() const { return manager_; }
  int count_ = 0;
  bool timeout_ = false;

 private:
  friend class StunRequestManager;
  uint32_t Now() const;

  StunRequestManager* manager_ = nullptr;
  std::string id_;
  std::unique_ptr<StunMessage> msg_;
  uint32_t tstamp_ = 0;
  talk_base::SocketAddress destination_;
  bool has_destination_ = false;
};

class StunRequestManager {
 public:
  explicit StunRequestManager(talk_base::Thread* thread);
  StunRequestManager(const StunRequestManager&) = delete;
  StunRequestManager& operator=(const StunRequestManager&) = delete;
  // Deletes every outstanding request; none of their timers fire after.
  ~StunRequestManager();

  void set_clock(StunClock clock) { clock_ = std::move(clock); }
  uint32_t Now() const;
  talk_base::Thread* thread() const { return thread_; }

  // Takes the request.
  void Send(StunRequest* request);
  void SendDelayed(StunRequest* request, int delay);
  // Detaches the request (no longer in the map, no timer) and deletes it.
  void Remove(StunRequest* request);
  // Removes and deletes every request.
  void Clear();
  bool HasRequests() const { return !requests_.empty(); }

  // True when |msg| answered an outstanding request, which is then done.
  // |from| must be the address the request went to, when it has one.
  bool CheckResponse(StunMessage* msg, const talk_base::SocketAddress& from);
  bool CheckResponse(const char* data, size_t size, const talk_base::SocketAddress& from);

  sigslot::signal3<const void*, size_t, StunRequest*> SignalSendPacket;

 private:
  friend class StunRequest;
  // Takes the request out of the map and cancels its timer, without
  // deleting it.
  void Detach(StunRequest* request);

  talk_base::Thread* thread_;
  StunClock clock_;
  std::map<std::string, StunRequest*> requests_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_STUN_REQUEST_H_
