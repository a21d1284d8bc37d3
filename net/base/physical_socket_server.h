// The socket server of a network thread on POSIX sockets: one epoll set that
// follows the registered dispatchers' interest, plus an eventfd through which
// any thread can wake the waiting one.
#ifndef QUORVANE_NET_BASE_PHYSICAL_SOCKET_SERVER_H_
#define QUORVANE_NET_BASE_PHYSICAL_SOCKET_SERVER_H_

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/base/async_socket.h"
#include "net/base/critical_section.h"
#include "net/base/socket_server.h"

namespace talk_base {

class PhysicalSocketServer;

// Whether datagram sockets opened from now on may have the kernel carry a
// burst of datagrams as one send and hand several in one receive (on by
// default). The wire is the same either way; the switch is there to compare
// and to test the datagram-by-datagram path.
void SetDatagramOffload(bool enabled);
bool DatagramOffload();

// Event flags, both as the events a dispatcher wants and as those that fired.
enum DispatcherEvent : uint32_t {
  DE_READ = 1,
  DE_WRITE = 2,
  DE_CONNECT = 4,
  DE_CLOSE = 8,
};

// What the server waits on: a socket, or an eventfd of its own.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual uint32_t GetRequestedEvents() = 0;
  virtual void OnPreEvent(uint32_t ff) = 0;
  virtual void OnEvent(uint32_t ff, int err) = 0;
  // The descriptor the epoll set watches.
  virtual int GetDescriptor() = 0;
  // The close check at the start of a round: emits a close held back until
  // nothing was left to read (after which the dispatcher may be gone);
  // true while the close is still held back.
  virtual bool CheckPendingClose() { return false; }
  // The epoll events wanted now; 0 takes the descriptor out of the set,
  // which is the only way to stop level-triggered hang-up and error
  // reports from waking the server over and over.
  virtual uint32_t GetEpollEvents() = 0;
  // Turns what epoll reported into event flags and an error; false when
  // there is nothing to deliver.
  virtual bool TakeEpollEvents(uint32_t revents, uint32_t* ff, int* err) = 0;

 private:
  friend class PhysicalSocketServer;
  // The server's bookkeeping, changed under its lock. The key names the
  // registration (slot and generation), so that an event reported for a
  // dispatcher removed since is recognised and dropped.
  uint64_t key_ = 0;
  bool registered_ = false;
  // What the epoll set asks for this descriptor; 0 while it is not in it.
  // Read without the lock on the fast path of every socket operation.
  std::atomic<uint32_t> kernel_events_{0};
};

// A dispatcher around an eventfd that any thread may set.
class EventDispatcher : public Dispatcher {
 public:
  explicit EventDispatcher(PhysicalSocketServer* server);
  ~EventDispatcher() override;
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // Sets the event; it stays set until a Wait sees it. Any thread.
  virtual void Signal();

  uint32_t GetRequestedEvents() override { return 0; }
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t, int) override {}
  int GetDescriptor() override { return fd_; }
  uint32_t GetEpollEvents() override { return fd_ >= 0 ? static_cast<uint32_t>(EPOLLIN) : 0u; }
  bool TakeEpollEvents(uint32_t revents, uint32_t* ff, int* err) override;

 protected:
  PhysicalSocketServer* server_;
  int fd_;
  // Set between Signal and the wait that sees it: a busy poster then costs
  // one write per round of the waiting thread, not one per message.
  std::atomic<bool> signaled_{false};
};

// The server's wake-up event: seeing it ends the running Wait.
class Signaler : public EventDispatcher {
 public:
  Signaler(PhysicalSocketServer* server, bool* wait_flag)
      : EventDispatcher(server), wait_flag_(wait_flag) {}
  void OnEvent(uint32_t, int) override { *wait_flag_ = false; }

 private:
  bool* wait_flag_;
};

// A socket of the server. A blocking one (CreateSocket) is never
// registered; the asynchronous kind is SocketDispatcher below.
class PhysicalSocket : public AsyncSocket {
 public:
  PhysicalSocket(PhysicalSocketServer* server, int fd = -1);
  ~PhysicalSocket() override;
  PhysicalSocket(const PhysicalSocket&) = delete;
  PhysicalSocket& operator=(const PhysicalSocket&) = delete;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* data, size_t size) override;
  int SendTo(const void* data, size_t size, const SocketAddress& addr) override;
  int Recv(void* buffer, size_t size) override;
  int RecvFrom(void* buffer, size_t size, SocketAddress* addr) override;
  int Listen(int backlog) override;
  std::unique_ptr<AsyncSocket> Accept(SocketAddress* addr) override;
  int Close() override;
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  ConnState GetState() const override { return state_; }
  int EstimateMTU(uint16_t* mtu) override;
  int SetOption(Option opt, int value) override;
  // Runs of equal-size datagrams (and one shorter after them) go as one
  // send with UDP segmentation offload; a kernel that refuses it is
  // remembered, and the socket sends one by one from then on.
  int SendBurstTo(const char* data, const size_t* sizes, size_t count,
                  const SocketAddress& addr) override;
  bool EnableReceiveCoalescing() override;
  int RecvCoalescedFrom(void* buffer, size_t size, SocketAddress* addr,
                        size_t* segment_size) override;

  // Opens a fresh IPv4 handle of |type| (closing any old one).
  virtual bool Create(int type);

 protected:
  // Keeps the error of the call just made (0 after a success).
  void UpdateLastError(bool failed);
  // Whether the server reports this socket's events (so its connect event
  // marks it connected).
  virtual bool IsDispatched() const { return false; }
  // Called after an operation that may have asked for more events.
  virtual void InterestChanged() {}
  bool IsStream() const { return type_ == SOCK_STREAM; }

  PhysicalSocketServer* server_;
  int fd_;
  int type_ = SOCK_STREAM;
  uint32_t enabled_events_ = 0;
  int error_ = 0;
  ConnState state_ = CS_CLOSED;
  // epoll reports accept and hang-up as long as they last, where the
  // system's sockets report them once: a listener asks again only after
  // Accept, and a hang-up is reported once per connection.
  bool listening_ = false;
  bool accept_armed_ = false;
  bool close_seen_ = false;
  // Datagram offload: this socket asked for coalesced receives, and the
  // kernel refused a segmented send that went datagram by datagram.
  bool coalescing_ = false;
  bool burst_refused_ = false;
  bool offload_ = false;
};

class SocketDispatcher : public Dispatcher, public PhysicalSocket {
 public:
  explicit SocketDispatcher(PhysicalSocketServer* server);
  // Wraps an accepted, already non-blocking handle.
  SocketDispatcher(int fd, PhysicalSocketServer* server);
  ~SocketDispatcher() override;

  bool Create(int type) override;
  int Close() override;
  // Every Recv asks for the next read event, and the server reports it for
  // as long as data waits.
  bool ReadEventFollowsAnyRecv() const override { return true; }

  uint32_t GetRequestedEvents() override { return enabled_events_; }
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override { return fd_; }
  bool CheckPendingClose() override;
  uint32_t GetEpollEvents() override;
  bool TakeEpollEvents(uint32_t revents, uint32_t* ff, int* err) override;

 private:
  bool IsDispatched() const override { return true; }
  void InterestChanged() override;
  void Register();
  bool TakeConnectResult(uint32_t* ff, int* err);
  int TakeSocketError();

  // Non-zero while open; a handler that closes (or closes and re-creates)
  // the socket changes it, which stops the rest of that round's events.
  uint32_t id_ = 0;
  bool pending_close_ = false;
  int pending_close_error_ = 0;
};

// Handlers run without the server's lock: a handler may close, delete or
// create sockets of this server, or Send to a thread that does so, and a
// round drops the events of dispatchers removed before it reached them.
class PhysicalSocketServer : public SocketServer {
 public:
  PhysicalSocketServer();
  ~PhysicalSocketServer() override;
  PhysicalSocketServer(const PhysicalSocketServer&) = delete;
  PhysicalSocketServer& operator=(const PhysicalSocketServer&) = delete;

  std::unique_ptr<Socket> CreateSocket(int type) override;
  std::unique_ptr<AsyncSocket> CreateAsyncSocket(int type) override;
  // Registers an accepted handle as an asynchronous socket of this server.
  std::unique_ptr<AsyncSocket> WrapSocket(int fd);

  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;
  // Without the wake-up event: its write and read would cost two system
  // calls and a round of the dispatcher to end a wait this thread is
  // already out of.
  void WakeUpFromOwnThread() override { wait_ = false; }
  bool SetIdleLock(IdleLock* lock) override {
    idle_lock_ = lock;
    return true;
  }

  void Add(Dispatcher* dispatcher);
  void Remove(Dispatcher* dispatcher);
  // Brings the epoll set up to what |dispatcher| wants when it wants more
  // than the set asks for; costs no system call otherwise.
  void UpdateInterest(Dispatcher* dispatcher);
  // Has the close check of every round look at |dispatcher| until its held
  // close is emitted.
  void AddPendingClose(Dispatcher* dispatcher);

 private:
  // The events one Wait took from epoll. Waits may nest (a handler that
  // runs a message loop), so each level has its own.
  struct Round {
    static constexpr int kCapacity = 128;
    epoll_event events[kCapacity];
    std::vector<uint64_t> closing;
  };
  // A registration; the generation changes when the slot is freed.
  struct Slot {
    Dispatcher* dispatcher = nullptr;
    uint32_t generation = 0;
  };

  bool WaitForWakeUp(int cms);
  void CheckPendingCloses(Round* round);
  void DeliverRound(Round* round, int ready);
  Dispatcher* LookupLocked(uint64_t key) const;
  // Makes the set ask for exactly |events| (0: out of the set).
  void SetKernelEventsLocked(Dispatcher* dispatcher, uint32_t events);
  // After a delivery: drops what the dispatcher no longer wants but epoll
  // reported (it would report it again at once) and adds what it now wants.
  void ReconcileLocked(Dispatcher* dispatcher, uint32_t revents);

  CriticalSection crit_;
  int epoll_fd_ = -1;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_slots_;
  std::vector<uint64_t> pending_closes_;
  // Rounds of the Waits under way, innermost last; kept for reuse. Only the
  // server's own thread waits, so they need no lock.
  std::vector<std::unique_ptr<Round>> rounds_;
  size_t depth_ = 0;
  bool wait_ = false;
  IdleLock* idle_lock_ = nullptr;
  std::unique_ptr<Signaler> signaler_;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_PHYSICAL_SOCKET_SERVER_H_
