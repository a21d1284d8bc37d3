// The socket server against real sockets on 127.0.0.1: wake-ups, connect
// results, one-shot events, handlers that close, delete, create or send to
// another thread during a round, idle CPU, echo.
#include "net/base/physical_socket_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/base/thread.h"
#include "platform/socket_error.h"
#include "platform/tick.h"
#include "tests/support/deadline.h"
#include "tests/support/tcp_echo_peer.h"

namespace {

using talk_base::AsyncSocket;
using talk_base::PhysicalSocketServer;
using talk_base::SocketAddress;
using talk_base::SocketServer;

const SocketAddress kLoopback(INADDR_LOOPBACK, 0);

// Runs the server one round at a time until |done| holds, so that a test
// sees exactly the rounds up to the one it waits for; false after a
// generous time limit.
bool RunUntil(PhysicalSocketServer* ss, const std::function<bool()>& done,
              uint64_t limit_ms = 30000) {
  const uint64_t start = platform::MonotonicMillis();
  while (!done()) {
    if (platform::MonotonicMillis() - start > limit_ms) return false;
    ss->Wait(0, true);
    sched_yield();
  }
  return true;
}

// Records every signal of the sockets it watches, as "R", "W", "C" and
// "X<error>", and runs an optional hook after each.
class EventLog : public sigslot::has_slots {
 public:
  explicit EventLog(PhysicalSocketServer* ss) : ss_(ss) {}
  void Watch(AsyncSocket* socket) {
    socket->SignalReadEvent.connect(this, &EventLog::OnRead);
    socket->SignalWriteEvent.connect(this, &EventLog::OnWrite);
    socket->SignalConnectEvent.connect(this, &EventLog::OnConnect);
    socket->SignalCloseEvent.connect(this, &EventLog::OnClose);
  }
  bool Saw(const std::string& event) const {
    for (const std::string& e : events)
      if (e == event) return true;
    return false;
  }

  std::vector<std::string> events;
  std::function<void(AsyncSocket*)> on_read;

 private:
  void OnRead(AsyncSocket* s) {
    Record("R");
    if (on_read) on_read(s);
  }
  void OnWrite(AsyncSocket*) { Record("W"); }
  void OnConnect(AsyncSocket*) { Record("C"); }
  void OnClose(AsyncSocket*, int error) { Record("X" + std::to_string(error)); }
  void Record(const std::string& event) {
    events.push_back(event);
    ss_->WakeUp();  // ends a longer wait of the test
  }

  PhysicalSocketServer* ss_;
};

// A plain blocking socket of the test itself, as the far end.
class RawSocket {
 public:
  RawSocket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  explicit RawSocket(int fd) : fd_(fd) {}
  ~RawSocket() { Close(); }
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  uint16_t ListenOnLoopback() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
  }
  void ConnectTo(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  }
  void SendText(const std::string& text) {
    ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  // Closes with a reset instead of an orderly close.
  void Reset() {
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    Close();
  }

 private:
  int fd_;
};

uint16_t PortWithNoListener() {
  RawSocket probe;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sa);
  bind(probe.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

double ThreadCpuMillis() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

TEST(PhysicalSocketServerTest, WakeUpBeforeWaitEndsTheNextWait) {
  PhysicalSocketServer ss;
  EXPECT_TRUE(ss.Wait(0, true));  // nothing pending: back at once
  ss.WakeUp();
  ss.WakeUp();  // two wake-ups before a wait are one
  const uint64_t start = platform::MonotonicMillis();
  EXPECT_TRUE(ss.Wait(SocketServer::kForever, true));
  EXPECT_LT(platform::MonotonicMillis() - start, 10000u);
  // Consumed: the next wait runs to its limit.
  EXPECT_TRUE(ss.Wait(20, true));
}

// A handler of a socket event that posts to its own thread ends the wait it
// runs in without the wake-up event (whose write and read would cost two
// system calls and a round per post), and the message comes out of that
// same Get; a post from another thread still wakes the waiting owner.
TEST(PhysicalSocketServerTest, PostFromAHandlerOfItsOwnThreadEndsTheWaitWithoutTheWakeUpEvent) {
  struct CountingServer : PhysicalSocketServer {
    void WakeUp() override {
      ++wake_ups;
      PhysicalSocketServer::WakeUp();
    }
    std::atomic<int> wake_ups{0};
  };
  struct Handler : talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override {}
  } handler;
  enum Post { kPost, kPostDelayed };
  for (Post post : {kPost, kPostDelayed}) {
    SCOPED_TRACE(post);
    CountingServer ss;
    talk_base::MessageQueue queue(&ss);
    std::unique_ptr<AsyncSocket> a = ss.CreateAsyncSocket(SOCK_DGRAM);
    std::unique_ptr<AsyncSocket> b = ss.CreateAsyncSocket(SOCK_DGRAM);
    ASSERT_EQ(a->Bind(kLoopback), 0);
    ASSERT_EQ(b->Bind(kLoopback), 0);
    struct Reader : sigslot::has_slots {
      std::function<void(AsyncSocket*)> on_read;
      void OnRead(AsyncSocket* s) { on_read(s); }
    } reader;
    a->SignalReadEvent.connect(&reader, &Reader::OnRead);
    int reads = 0;
    reader.on_read = [&](AsyncSocket* socket) {
      ++reads;
      char buffer[8];
      SocketAddress from;
      socket->RecvFrom(buffer, sizeof(buffer), &from);
      if (post == kPost) {
        queue.Post(&handler, 1);
      } else {
        queue.PostDelayed(0, &handler, 1);
      }
    };
    ASSERT_EQ(b->SendTo("x", 1, a->GetLocalAddress()), 1);
    talk_base::Message msg;
    ASSERT_TRUE(queue.Get(&msg, 30000));
    EXPECT_EQ(msg.message_id, 1u);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(ss.wake_ups.load(), 0);

    std::thread other([&] {
      if (post == kPost) {
        queue.Post(&handler, 2);
      } else {
        queue.PostDelayed(0, &handler, 2);
      }
    });
    ASSERT_TRUE(queue.Get(&msg, 30000));
    other.join();
    EXPECT_EQ(msg.message_id, 2u);
    EXPECT_EQ(ss.wake_ups.load(), 1);
  }
}

// The peer's close is emitted once the owner has read everything, at the
// start of a later pass of the wait; the owner's reaction to it, posted to
// its own thread, ends that wait as well (and with it the wait of a thread
// with nothing else to wake it), orderly close or reset alike.
TEST(PhysicalSocketServerTest, PostFromACloseHandlerOfItsOwnThreadEndsTheWait) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "orderly close");
    PhysicalSocketServer ss;
    talk_base::MessageQueue queue(&ss);
    struct Handler : talk_base::MessageHandler {
      void OnMessage(talk_base::Message*) override {}
    } handler;
    RawSocket raw_listener;
    const uint16_t port = raw_listener.ListenOnLoopback();
    std::unique_ptr<AsyncSocket> client = ss.CreateAsyncSocket(SOCK_STREAM);
    client->Connect(SocketAddress(INADDR_LOOPBACK, port));
    RawSocket peer(accept(raw_listener.fd(), nullptr, nullptr));
    {
      // Gone before the close: its wake-ups would end the wait themselves.
      EventLog connect_log(&ss);
      connect_log.Watch(client.get());
      ASSERT_TRUE(RunUntil(&ss, [&] { return connect_log.Saw("C"); }));
    }

    struct Closer : sigslot::has_slots {
      std::function<void()> on_close;
      void OnClose(AsyncSocket*, int) { on_close(); }
    } closer;
    client->SignalCloseEvent.connect(&closer, &Closer::OnClose);
    closer.on_close = [&] { queue.Post(&handler, 7); };
    if (reset) {
      peer.Reset();
    } else {
      peer.Close();
    }
    // Nothing but the post can end this wait early; a wait that went on to
    // its limit gives no message.
    talk_base::Message msg;
    const uint64_t start = platform::MonotonicMillis();
    ASSERT_TRUE(queue.Get(&msg, 10000));
    EXPECT_EQ(msg.message_id, 7u);
    EXPECT_LT(platform::MonotonicMillis() - start, 5000u);
  }
}

TEST(PhysicalSocketServerTest, DatagramSocketsStartListeningAndWaitWithoutIoIgnoresThem) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> a = ss.CreateAsyncSocket(SOCK_DGRAM);
  std::unique_ptr<AsyncSocket> b = ss.CreateAsyncSocket(SOCK_DGRAM);
  ASSERT_EQ(a->Bind(kLoopback), 0);
  ASSERT_EQ(b->Bind(kLoopback), 0);
  EventLog log(&ss);
  log.Watch(a.get());
  ASSERT_EQ(b->SendTo("hello", 5, a->GetLocalAddress()), 5);

  ss.Wait(30, false);
  EXPECT_FALSE(log.Saw("R"));
  ASSERT_TRUE(RunUntil(&ss, [&] { return log.Saw("R"); }));
  char buffer[16];
  SocketAddress from;
  ASSERT_EQ(a->RecvFrom(buffer, sizeof(buffer), &from), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(from, b->GetLocalAddress());
  EXPECT_EQ(a->RecvFrom(buffer, sizeof(buffer), &from), -1);
  EXPECT_TRUE(talk_base::IsBlockingError(a->GetError()));
}

// On Linux 0.0.0.0 would reach this host; for the system it is no target.
TEST(PhysicalSocketServerTest, AnyAddressIsNoDestination) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> udp = ss.CreateAsyncSocket(SOCK_DGRAM);
  EXPECT_EQ(udp->SendTo("x", 1, SocketAddress(0u, 5000)), -1);
  EXPECT_EQ(udp->GetError(), platform::WSAEADDRNOTAVAIL);
  std::unique_ptr<AsyncSocket> tcp = ss.CreateAsyncSocket(SOCK_STREAM);
  EXPECT_EQ(tcp->Connect(SocketAddress(0u, 5000)), -1);
  EXPECT_EQ(tcp->GetError(), platform::WSAEADDRNOTAVAIL);
}

TEST(PhysicalSocketServerTest, RefusedConnectIsACloseEventOnly) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> client = ss.CreateAsyncSocket(SOCK_STREAM);
  EventLog log(&ss);
  log.Watch(client.get());
  int result = client->Connect(SocketAddress(INADDR_LOOPBACK, PortWithNoListener()));
  ASSERT_TRUE(result == 0 || talk_base::IsBlockingError(client->GetError()));
  ASSERT_TRUE(RunUntil(&ss, [&] { return !log.events.empty(); }));
  for (int i = 0; i < 5; ++i) ss.Wait(20, true);
  EXPECT_EQ(log.events, (std::vector<std::string>{"X10061"}));
}

TEST(PhysicalSocketServerTest, EstimateMtu) {
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> client = ss.CreateAsyncSocket(SOCK_STREAM);
  uint16_t mtu = 0;
  EXPECT_EQ(client->EstimateMTU(&mtu), -1);
  EXPECT_EQ(client->GetError(), platform::WSAENOTCONN);

  RawSocket listener;
  uint16_t port = listener.ListenOnLoopback();
  EventLog log(&ss);
  log.Watch(client.get());
  client->Connect(SocketAddress(INADDR_LOOPBACK, port));
  ASSERT_TRUE(RunUntil(&ss, [&] { return log.Saw("C"); }));
  ASSERT_EQ(client->EstimateMTU(&mtu), 0);
  EXPECT_EQ(mtu, 65535);  // the loopback device's MTU is 65536
  EXPECT_EQ(client->SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 1), 0);
}

// Each option reaches the kernel as the setting it names, both ways: a login
// without Nagle's delay, and a datagram path that must not be fragmented.
TEST(PhysicalSocketServerTest, OptionsReachTheKernel) {
  struct Case {
    int type;
    talk_base::Socket::Option option;
    int level;
    int name;
    int on, off;
  };
  const Case cases[] = {
      {SOCK_STREAM, talk_base::Socket::OPT_NODELAY, IPPROTO_TCP, TCP_NODELAY, 1, 0},
      {SOCK_DGRAM, talk_base::Socket::OPT_DONTFRAGMENT, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO,
       IP_PMTUDISC_DONT},
  };
  PhysicalSocketServer ss;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::unique_ptr<AsyncSocket> socket = ss.CreateAsyncSocket(c.type);
    const int fd = static_cast<talk_base::SocketDispatcher*>(socket.get())->GetDescriptor();
    for (int value : {1, 0}) {
      ASSERT_EQ(socket->SetOption(c.option, value), 0);
      int got = -1;
      socklen_t size = sizeof(got);
      ASSERT_EQ(getsockopt(fd, c.level, c.name, &got, &size), 0);
      EXPECT_EQ(got, value ? c.on : c.off);
    }
  }
}

// A read handler that closes its socket (or closes and opens it again)
// hears nothing more from the events that fired in the same round, on a
// connecting socket and on an accepted one alike.
TEST(PhysicalSocketServerTest, HandlerThatClosesItsSocketGetsNoMoreSignalsThatRound) {
  for (bool accepted : {false, true}) {
    for (bool reopen : {false, true}) {
      SCOPED_TRACE(std::string(accepted ? "accepted" : "connecting") + (reopen ? ", reopened" : ""));
      PhysicalSocketServer ss;
      EventLog log(&ss);
      std::unique_ptr<AsyncSocket> target;
      std::unique_ptr<AsyncSocket> listener;
      RawSocket raw_listener, raw_client;
      std::unique_ptr<RawSocket> raw_peer;
      auto close_it = [&](AsyncSocket* s) {
        s->Close();
        if (reopen) {
          ASSERT_TRUE(static_cast<talk_base::PhysicalSocket*>(s)->Create(SOCK_STREAM));
        }
      };
      if (accepted) {
        listener = ss.CreateAsyncSocket(SOCK_STREAM);
        ASSERT_EQ(listener->Bind(kLoopback), 0);
        ASSERT_EQ(listener->Listen(4), 0);
        raw_client.ConnectTo(listener->GetLocalAddress().GetPort());
        raw_client.SendText("ping");  // waiting before the first round
        EventLog listener_log(&ss);
        listener_log.Watch(listener.get());
        ASSERT_TRUE(RunUntil(&ss, [&] { return listener_log.Saw("R"); }));
        target = listener->Accept(nullptr);
        ASSERT_NE(target, nullptr);
        // Read and write now fire together in the next round.
      } else {
        uint16_t port = raw_listener.ListenOnLoopback();
        target = ss.CreateAsyncSocket(SOCK_STREAM);
        target->Connect(SocketAddress(INADDR_LOOPBACK, port));
        raw_peer = std::make_unique<RawSocket>(accept(raw_listener.fd(), nullptr, nullptr));
        raw_peer->SendText("pong");  // there before the connect is reported
        EventLog connect_log(&ss);
        connect_log.Watch(target.get());
        ASSERT_TRUE(RunUntil(&ss, [&] { return connect_log.Saw("C"); }));
        ASSERT_FALSE(connect_log.Saw("W"));
      }
      log.Watch(target.get());
      log.on_read = close_it;
      ASSERT_TRUE(RunUntil(&ss, [&] { return log.Saw("R"); }));
      for (int i = 0; i < 3; ++i) ss.Wait(10, true);
      EXPECT_EQ(log.events, (std::vector<std::string>{"R"}));
    }
  }
}

// Datagram sockets on loopback, each with a datagram waiting, so that all of
// them are ready in the same round.
std::vector<std::unique_ptr<AsyncSocket>> ReadySockets(PhysicalSocketServer* ss, int count) {
  std::vector<std::unique_ptr<AsyncSocket>> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.push_back(ss->CreateAsyncSocket(SOCK_DGRAM));
    EXPECT_EQ(sockets.back()->Bind(kLoopback), 0);
    EXPECT_EQ(sockets.back()->SendTo("x", 1, sockets.back()->GetLocalAddress()), 1);
  }
  return sockets;
}

// The first handler of a round closes or deletes every other socket, all
// of them with an event in the same round, and opens a new one: the others
// hear nothing more (a deleted one would be a use after free), and the new
// socket works in the rounds that follow.
TEST(PhysicalSocketServerTest, HandlerMayCloseDeleteAndCreateSocketsOfItsRound) {
  for (bool remove_by_delete : {false, true}) {
    SCOPED_TRACE(remove_by_delete ? "deleted" : "closed");
    PhysicalSocketServer ss;
    std::vector<std::unique_ptr<AsyncSocket>> sockets = ReadySockets(&ss, 8);
    std::unique_ptr<AsyncSocket> created;
    int reads = 0;
    int created_reads = 0;
    struct Reader : sigslot::has_slots {
      std::function<void(AsyncSocket*)> on_read;
      void OnRead(AsyncSocket* s) { on_read(s); }
    } reader, created_reader;
    reader.on_read = [&](AsyncSocket* self) {
      ++reads;
      for (auto& socket : sockets) {
        if (socket.get() == self) continue;
        if (remove_by_delete) {
          socket.reset();
        } else {
          socket->Close();
        }
      }
      created = ss.CreateAsyncSocket(SOCK_DGRAM);
      ASSERT_EQ(created->Bind(kLoopback), 0);
      created->SignalReadEvent.connect(&created_reader, &Reader::OnRead);
      ASSERT_EQ(created->SendTo("y", 1, created->GetLocalAddress()), 1);
    };
    created_reader.on_read = [&](AsyncSocket*) { ++created_reads; };
    for (auto& socket : sockets) socket->SignalReadEvent.connect(&reader, &Reader::OnRead);

    ASSERT_TRUE(RunUntil(&ss, [&] { return created_reads > 0; }));
    for (int i = 0; i < 3; ++i) ss.Wait(10, true);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(created_reads, 1);
  }
}

// A socket handler sends to another thread, whose handler opens a socket on
// this server and deletes one that is ready in the same round. The sender
// waits without holding the server, so neither thread blocks the other, and
// the round goes on without the deleted socket.
TEST(PhysicalSocketServerTest, HandlerMaySendToAThreadThatAddsAndRemovesSocketsHere) {
  testing_support::RunWithDeadline([] {
    talk_base::Thread worker;
    worker.Start();
    talk_base::Thread* main = talk_base::Thread::Current();
    ASSERT_NE(main, nullptr);
    auto* ss = static_cast<PhysicalSocketServer*>(main->socketserver());
    std::vector<std::unique_ptr<AsyncSocket>> sockets = ReadySockets(ss, 6);
    std::unique_ptr<AsyncSocket> created;
    struct Counter : sigslot::has_slots {
      std::function<void(AsyncSocket*)> on_read;
      void OnRead(AsyncSocket* s) { on_read(s); }
    } counter, created_counter;
    int reads = 0;
    int created_reads = 0;

    struct OnWorker : talk_base::MessageHandler {
      std::function<void()> run;
      void OnMessage(talk_base::Message*) override { run(); }
    } on_worker;
    AsyncSocket* sender = nullptr;
    on_worker.run = [&] {
      EXPECT_EQ(talk_base::Thread::Current(), &worker);
      for (auto& socket : sockets) {
        if (socket.get() != sender) socket.reset();
      }
      created = ss->CreateAsyncSocket(SOCK_DGRAM);
      ASSERT_NE(created, nullptr);
      ASSERT_EQ(created->Bind(kLoopback), 0);
      created->SignalReadEvent.connect(&created_counter, &Counter::OnRead);
      ASSERT_EQ(created->SendTo("z", 1, created->GetLocalAddress()), 1);
    };
    counter.on_read = [&](AsyncSocket* self) {
      ++reads;
      sender = self;
      worker.Send(&on_worker);
    };
    created_counter.on_read = [&](AsyncSocket*) { ++created_reads; };
    for (auto& socket : sockets) socket->SignalReadEvent.connect(&counter, &Counter::OnRead);

    ASSERT_TRUE(RunUntil(ss, [&] { return created_reads > 0; }));
    for (int i = 0; i < 3; ++i) ss->Wait(10, true);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(created_reads, 1);
    worker.Stop();
    created.reset();
    sockets.clear();
  });
}

// epoll reports hang-ups and waiting connections for as long as they last;
// a socket whose owner has heard of them once must not wake the server
// again, or an idle thread spins. Measured as the thread's CPU time over a
// 300 ms wait, with a generous bound (a spinning wait uses all of it).
TEST(PhysicalSocketServerTest, IdleSocketsCostNoCpu) {
  enum Scenario { kPeerClosed, kPeerReset, kUnreadDataThenClose, kUnacceptedConnection };
  for (Scenario scenario : {kPeerClosed, kPeerReset, kUnreadDataThenClose, kUnacceptedConnection}) {
    SCOPED_TRACE(scenario);
    PhysicalSocketServer ss;
    std::unique_ptr<AsyncSocket> listener = ss.CreateAsyncSocket(SOCK_STREAM);
    ASSERT_EQ(listener->Bind(kLoopback), 0);
    ASSERT_EQ(listener->Listen(4), 0);
    EventLog listener_log(&ss), log(&ss);
    listener_log.Watch(listener.get());
    RawSocket peer;
    peer.ConnectTo(listener->GetLocalAddress().GetPort());
    ASSERT_TRUE(RunUntil(&ss, [&] { return listener_log.Saw("R"); }));

    std::unique_ptr<AsyncSocket> accepted;
    if (scenario != kUnacceptedConnection) {
      accepted = listener->Accept(nullptr);
      ASSERT_NE(accepted, nullptr);
      log.Watch(accepted.get());
      if (scenario == kUnreadDataThenClose) peer.SendText("never read");
      if (scenario == kPeerReset) {
        peer.Reset();
      } else {
        peer.Close();
      }
      // The owner hears of it (or of the data) and then does nothing.
      ASSERT_TRUE(RunUntil(&ss, [&] {
        return scenario == kUnreadDataThenClose ? log.Saw("R") : log.events.size() >= 2;
      }));
    }

    const double cpu_before = ThreadCpuMillis();
    const uint64_t start = platform::MonotonicMillis();
    uint64_t elapsed;
    while ((elapsed = platform::MonotonicMillis() - start) < 300) {
      ss.Wait(static_cast<int>(300 - elapsed), true);
    }
    EXPECT_LT(ThreadCpuMillis() - cpu_before, 100.0);
    if (scenario == kPeerClosed) {
      EXPECT_TRUE(log.Saw("X0"));
    }
    if (scenario == kPeerReset) {
      EXPECT_TRUE(log.Saw("X10054"));
    }
  }
}

TEST(PhysicalSocketServerTest, BlockingSocketEchoes) {
  testing_support::TcpEchoPeer peer;
  PhysicalSocketServer ss;
  std::unique_ptr<talk_base::Socket> socket = ss.CreateSocket(SOCK_STREAM);
  ASSERT_NE(socket, nullptr);
  ASSERT_EQ(socket->Connect(SocketAddress("localhost", peer.port())), 0);
  EXPECT_EQ(socket->GetState(), talk_base::Socket::CS_CONNECTED);
  ASSERT_EQ(socket->Send("echo", 4), 4);
  char buffer[4];
  size_t got = 0;
  while (got < 4) {
    int n = socket->Recv(buffer + got, 4 - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(std::string(buffer, 4), "echo");
  EXPECT_EQ(socket->GetRemoteAddress().GetPort(), peer.port());
  EXPECT_EQ(socket->Close(), 0);
  EXPECT_EQ(socket->GetState(), talk_base::Socket::CS_CLOSED);
}

// 4 MiB through an echo peer that reads nothing until the sender has met
// would-block; every byte comes back, in order.
class EchoClient : public sigslot::has_slots {
 public:
  EchoClient(AsyncSocket* socket, size_t size, testing_support::TcpEchoPeer* peer)
      : socket_(socket), peer_(peer) {
    data_.resize(size);
    for (size_t i = 0; i < size; ++i) data_[i] = static_cast<char>((i * 131) >> 3);
    socket->SignalConnectEvent.connect(this, &EchoClient::OnWritable);
    socket->SignalWriteEvent.connect(this, &EchoClient::OnWritable);
    socket->SignalReadEvent.connect(this, &EchoClient::OnReadable);
  }
  bool done() const { return received_.size() == data_.size() || failed_; }
  bool failed_ = false;
  int would_blocks_ = 0;
  std::string data_, received_;

 private:
  void OnWritable(AsyncSocket*) {
    while (sent_ < data_.size()) {
      size_t chunk = std::min<size_t>(65536, data_.size() - sent_);
      int n = socket_->Send(data_.data() + sent_, chunk);
      if (n < 0) {
        if (!talk_base::IsBlockingError(socket_->GetError())) failed_ = true;
        ++would_blocks_;
        peer_->Resume();
        return;  // resumed by the next write event
      }
      sent_ += static_cast<size_t>(n);
    }
  }
  void OnReadable(AsyncSocket*) {
    char buffer[32768];
    while (true) {
      int n = socket_->Recv(buffer, sizeof(buffer));
      if (n < 0) {
        if (!talk_base::IsBlockingError(socket_->GetError())) failed_ = true;
        return;
      }
      received_.append(buffer, static_cast<size_t>(n));
    }
  }

  AsyncSocket* socket_;
  testing_support::TcpEchoPeer* peer_;
  size_t sent_ = 0;
};

TEST(PhysicalSocketServerTest, EchoesFourMebibytesThroughWouldBlock) {
  testing_support::TcpEchoPeer peer(4096, /*paused=*/true);
  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> socket = ss.CreateAsyncSocket(SOCK_STREAM);
  EchoClient client(socket.get(), 4 << 20, &peer);
  socket->Connect(SocketAddress("127.0.0.1", peer.port()));
  ASSERT_TRUE(RunUntil(&ss, [&] { return client.done(); }, 120000));
  EXPECT_FALSE(client.failed_);
  EXPECT_GT(client.would_blocks_, 0);
  EXPECT_TRUE(client.received_ == client.data_);
  EXPECT_EQ(socket->GetState(), talk_base::Socket::CS_CONNECTED);
}

}  // namespace
