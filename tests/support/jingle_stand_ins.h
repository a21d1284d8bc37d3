// Stand-ins for what the session tests need of later layers: a session
// client with a description namespace of its own, a port allocator whose
// sessions make no ports, and a channel that sends its datagrams over one
// UDP socket to the first remote candidate it learns. Header-only, as it
// needs the peer-to-peer library that the shared support library does not
// link.
#ifndef QUORVANE_TESTS_SUPPORT_JINGLE_STAND_INS_H_
#define QUORVANE_TESTS_SUPPORT_JINGLE_STAND_INS_H_

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/base/async_udp_socket.h"
#include "net/base/socket_address.h"
#include "net/base/thread.h"
#include "net/p2p/candidate.h"
#include "net/p2p/p2p_transport.h"
#include "net/p2p/port_allocator.h"
#include "net/p2p/session.h"
#include "net/p2p/session_client.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport_channel_factory.h"

namespace testing_support {

// Drives session code without real port gathering. The factory gives its channels one shared
// ChannelLog. In a channel, Connect asks for signaling, OnSignalingReady binds the socket and
// announces one local candidate, OnChannelMessage takes the peer's address and makes the channel
// writable, and an arriving datagram makes it readable. Channel destructors still write to the
// log, so the factory must outlive its channels.
inline const char kTestSessionNs[] = "quorvane:test:session";

class TestDescription : public cricket::SessionDescription {
 public:
  explicit TestDescription(const std::string& text) : text(text) {}
  std::string text;
};

// Registers under kTestSessionNs; keeps every session it was told of, and
// reads a description's "text" attribute (a description without one is
// malformed: null).
class TestSessionClient : public cricket::SessionClient, public sigslot::has_slots {
 public:
  explicit TestSessionClient(cricket::SessionManager* manager,
                             const std::string& ns = kTestSessionNs)
      : manager_(manager), ns_(ns) {
    manager_->AddClient(ns_, this);
  }
  // Uses the manager once more, so the manager must outlive this client.
  ~TestSessionClient() override { manager_->RemoveClient(ns_); }

  // Both lists borrow the pointers. A session started by the peer goes into both, one started
  // locally only into sessions.
  void OnSessionCreate(cricket::Session* session, bool received_initiate) override {
    sessions.push_back(session);
    if (received_initiate) incoming.push_back(session);
    session->SignalState.connect(this, &TestSessionClient::OnState);
  }
  void OnSessionDestroy(cricket::Session* session) override {
    ++destroyed;
    // Dropping the pointer here keeps the lists free of dead sessions; for a locally started
    // session the second erase simply finds nothing.
    std::erase(sessions, session);
    std::erase(incoming, session);
  }
  // Only a missing attribute gives null: an empty text still makes a description. The client keeps
  // no pointer to the new object.
  cricket::SessionDescription* CreateSessionDescription(const buzz::XmlElement* element) override {
    static const buzz::QName kText(true, "", "text");
    if (!element->HasAttr(kText)) return nullptr;
    return new TestDescription(element->GetAttr(kText));
  }
  // The cast is unchecked, so a non-null description must be a TestDescription. Null is written as
  // an empty text, which CreateSessionDescription reads back as a valid description.
  buzz::XmlElement* WriteSessionDescription(const cricket::SessionDescription* description) override {
    static const buzz::QName kText(true, "", "text");
    auto* element = new buzz::XmlElement(buzz::QName(true, ns_, "description"), true);
    const auto* own = static_cast<const TestDescription*>(description);
    element->AddAttr(kText, own ? own->text : "");
    return element;
  }

  // States of all the client's sessions land in one list in order of arrival, without saying which
  // session each belongs to.
  void OnState(cricket::Session*, cricket::Session::State state) { states.push_back(state); }

  std::vector<cricket::Session*> sessions;
  std::vector<cricket::Session*> incoming;
  std::vector<int> states;
  int destroyed = 0;

 private:
  cricket::SessionManager* manager_;
  std::string ns_;
};

// Only a flag changes between start and stop; no port is ever announced, so candidates have to
// come from the channel itself.
class NoPortAllocatorSession : public cricket::PortAllocatorSession {
 public:
  void GetInitialPorts() override {}
  void StartGetAllPorts() override { running_ = true; }
  void StopGetAllPorts() override { running_ = false; }
  bool IsGettingAllPorts() override { return running_; }

 private:
  bool running_ = false;
};

class NoPortAllocator : public cricket::PortAllocator {
 public:
  std::unique_ptr<cricket::PortAllocatorSession> CreateSession(const std::string&,
                                                               const std::string&) override {
    // Atomic, so a test can read the count while another thread creates sessions.
    sessions_made.fetch_add(1);
    return std::make_unique<NoPortAllocatorSession>();
  }
  std::atomic<int> sessions_made{0};
};

// The first IPv4 address of an interface that is up and not loopback, in
// host order; 0 when there is none. Candidates on loopback are refused.
inline uint32_t FirstNonLoopbackIp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  uint32_t ip = 0;
  for (ifaddrs* a = list; a != nullptr && ip == 0; a = a->ifa_next) {
    // An interface can be listed without an address, so the null check has to come before the
    // family is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return ip;
}

// What the stand-in channels saw, readable from any thread.
struct ChannelLog {
  // Guards the vectors and both flags, not channels_alive, which is atomic. It is not recursive,
  // so no code holding it may call AddReceived or received_count.
  std::mutex mutex;
  std::vector<std::string> received;       // datagrams
  std::vector<std::string> remote;         // remote candidates learnt
  bool received_off_worker = false;        // a datagram handled off the worker thread
  bool learned_off_worker = false;         // a remote candidate handled off it
  std::vector<std::pair<int, int>> options;  // SetOption calls, in order
  std::atomic<int> channels_alive{0};

  void AddReceived(const std::string& data) {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(data);
  }
  size_t received_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
  }
};

class StandInChannel : public cricket::TransportChannelImpl {
 public:
  // The constructing thread is taken as the worker, so the channel must be created on the thread
  // whose socket server is to run its socket.
  StandInChannel(const std::string& name, const std::string& session_type,
                 cricket::P2PTransport* transport, cricket::PortAllocator* allocator,
                 uint32_t local_ip, ChannelLog* log, bool send_on_learn)
      : TransportChannelImpl(name, session_type),
        send_on_learn_(send_on_learn),
        transport_(transport),
        allocator_(allocator),
        local_ip_(local_ip),
        log_(log),
        worker_(talk_base::Thread::Current()) {
    log_->channels_alive.fetch_add(1);
  }
  ~StandInChannel() override { log_->channels_alive.fetch_sub(1); }

  // Until the socket is bound and a remote address is known this fails with kErrorWouldBlock, even
  // if the channel already says it is writable. A success does not clear error_, so GetError tells
  // something only after a negative result.
  int SendPacket(const char* data, size_t length) override {
    if (!socket_ || remote_.GetIP() == 0) {
      error_ = cricket::kErrorWouldBlock;
      return -1;
    }
    int sent = socket_->SendTo(data, length, remote_);
    if (sent < 0) error_ = socket_->GetError();
    return sent;
  }
  // Only recorded; the socket's own options stay as they are.
  int SetOption(int option, int value) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->options.emplace_back(option, value);
    return 0;
  }
  int GetError() override { return error_; }
  cricket::Transport* GetTransport() override { return transport_; }

  void Connect() override {
    // Set before the signal, because a slot may call OnSignalingReady from within it, and that
    // call is ignored while the flag is false.
    waiting_ = true;
    SignalRequestSignaling();
  }
  // Forgets the peer so that the next candidate is adopted. The socket and greeted_ stay: a later
  // round announces the same port and sends no second greeting.
  void Reset() override {
    remote_ = talk_base::SocketAddress();
    set_readable(false);
    set_writable(false);
  }
  void OnSignalingReady() override {
    // One Connect yields at most one candidate; repeated ready calls do nothing.
    if (!waiting_) return;
    waiting_ = false;
    allocator_session_ = allocator_->CreateSession(name(), session_type());
    allocator_session_->GetInitialPorts();
    if (!socket_) {
      auto raw = worker_->socketserver()->CreateAsyncSocket(SOCK_DGRAM);
      // Port 0 lets the kernel choose. On failure nothing is announced, and as waiting_ is already
      // false, it takes another Connect to try again.
      if (!raw || raw->Bind(talk_base::SocketAddress(0u, 0)) != 0) return;
      socket_ = std::make_unique<talk_base::AsyncUDPSocket>(std::move(raw));
      socket_->SignalReadPacket.connect(this, &StandInChannel::OnReadPacket);
    }
    cricket::Candidate candidate;
    candidate.set_name(name());
    candidate.set_protocol("udp");
    candidate.set_address(talk_base::SocketAddress(local_ip_, socket_->GetLocalAddress().GetPort()));
    candidate.set_preference(1.0f);
    // Tells the rounds apart: the first candidate is standin1, the one after another Connect
    // standin2, though the port is the same.
    candidate.set_username("standin" + std::to_string(++generation_));
    candidate.set_password("secret-password");
    candidate.set_type("local");
    SignalChannelMessage(this, cricket::P2PTransport::WriteCandidate(candidate).release());
    // The peer's candidate may have arrived before there was a socket, in which case the greeting
    // is still due.
    MaybeGreet();
  }
  void OnChannelMessage(const buzz::XmlElement* element) override {
    cricket::Candidate candidate;
    if (!transport_->ParseCandidate(nullptr, element, &candidate)) return;
    {
      // The lock ends with this block, before set_writable: a slot run from there may call
      // SetOption, which takes the same mutex and would deadlock. Later candidates are logged too,
      // even though they are not used.
      std::lock_guard<std::mutex> lock(log_->mutex);
      log_->remote.push_back(candidate.address().ToString());
      if (talk_base::Thread::Current() != worker_) log_->learned_off_worker = true;
    }
    if (remote_.GetIP() != 0) return;  // the first one wins
    remote_ = candidate.address();
    set_writable(true);
    MaybeGreet();
  }

 private:
  // Once both the socket and the remote address exist (in either order).
  void MaybeGreet() {
    if (!send_on_learn_ || greeted_ || !socket_ || remote_.GetIP() == 0) return;
    // Set before sending, so a failed greeting is not repeated. For a channel named "a" the
    // datagram is "hello over a".
    greeted_ = true;
    const std::string hello = "hello over " + name();
    SendPacket(hello.data(), hello.size());
  }

  void OnReadPacket(const char* data, size_t length, const talk_base::SocketAddress&,
                    talk_base::AsyncPacketSocket*) {
    if (talk_base::Thread::Current() != worker_) {
      // Released before AddReceived, which locks the same mutex again.
      std::lock_guard<std::mutex> lock(log_->mutex);
      log_->received_off_worker = true;
    }
    // Logged before the channel turns readable, so a test thread that sees the count rise may
    // still find the signals below not yet raised.
    log_->AddReceived(std::string(data, length));
    set_readable(true);
    SignalReadPacket(this, data, length);
  }

  bool send_on_learn_;
  cricket::P2PTransport* transport_;
  cricket::PortAllocator* allocator_;
  uint32_t local_ip_;
  ChannelLog* log_;
  talk_base::Thread* worker_;
  bool waiting_ = false;
  bool greeted_ = false;
  int error_ = 0;
  int generation_ = 0;
  std::unique_ptr<cricket::PortAllocatorSession> allocator_session_;
  std::unique_ptr<talk_base::AsyncUDPSocket> socket_;
  talk_base::SocketAddress remote_;
};

class StandInChannelFactory : public cricket::TransportChannelFactory {
 public:
  // |send_on_learn|: greet the first remote candidate with a datagram
  // (off for tests whose candidates name made-up addresses).
  explicit StandInChannelFactory(uint32_t local_ip, bool send_on_learn = true)
      : local_ip_(local_ip), send_on_learn_(send_on_learn) {}
  // The channel is returned as a bare pointer that the factory does not keep or delete.
  cricket::TransportChannelImpl* CreateChannel(const std::string& name,
                                               const std::string& session_type,
                                               cricket::P2PTransport* transport,
                                               cricket::PortAllocator* allocator) override {
    return new StandInChannel(name, session_type, transport, allocator, local_ip_, &log,
                              send_on_learn_);
  }
  ChannelLog log;

 private:
  uint32_t local_ip_;
  bool send_on_learn_;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_JINGLE_STAND_INS_H_
