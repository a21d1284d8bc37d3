// Sockets, dispatchers and the epoll-based wait of the socket server.
#include "net/base/physical_socket_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net/base/time.h"
#include "platform/socket_error.h"

namespace talk_base {
namespace {

std::atomic<bool> datagram_offload{true};

// What the kernel takes as one segmented send: at most 64 datagrams, and
// no more bytes than one IPv4 datagram carries.
constexpr size_t kMaxBurstDatagrams = 64;
constexpr size_t kMaxBurstBytes = 65507;

// One buffer to or from |address|, with room for ancillary data.
msghdr MessageHeader(sockaddr_in* address, iovec* buffer, char* control, size_t control_size) {
  msghdr msg{};
  msg.msg_name = address;
  msg.msg_namelen = sizeof(*address);
  msg.msg_iov = buffer;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = control_size;
  return msg;
}

// Each socket that opens gets the next id; 0 stays "none".
uint32_t NextDispatcherId() {
  static std::atomic<uint32_t> next{0};
  uint32_t id;
  do {
    id = next.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (id == 0);
  return id;
}

// The plateaus of RFC 1191, largest first; the 0 ends the walk, and 68 is
// only there as the floor nothing is ever probed against.
constexpr uint16_t kPacketMaximums[] = {65535, 32000, 17914, 8166, 4352, 2002,
                                        1492,  1006,  508,   296,  68,   0};

// The path MTU the kernel knows for |addr|, through a connected datagram
// socket that may not fragment; -1 when it cannot tell.
int KernelPathMtu(const SocketAddress& addr) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int mtu = -1;
  int discover = IP_PMTUDISC_DO;
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  if (sa.sin_port == 0) sa.sin_port = htons(9);  // any port routes the same
  socklen_t len = sizeof(mtu);
  if (setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof(discover)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      getsockopt(fd, IPPROTO_IP, IP_MTU, &mtu, &len) != 0) {
    mtu = -1;
  }
  close(fd);
  return mtu;
}

}  // namespace

void SetDatagramOffload(bool enabled) { datagram_offload.store(enabled); }

bool DatagramOffload() { return datagram_offload.load(); }

// ---------------------------------------------------------------------------
// EventDispatcher

EventDispatcher::EventDispatcher(PhysicalSocketServer* server)
    : server_(server), fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ >= 0) server_->Add(this);
}

EventDispatcher::~EventDispatcher() {
  if (fd_ < 0) return;
  server_->Remove(this);
  close(fd_);
}

void EventDispatcher::Signal() {
  if (signaled_.exchange(true)) return;  // already set and not yet seen
  uint64_t one = 1;
  // EAGAIN means the counter is already set, which is all a wake-up needs.
  while (write(fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void EventDispatcher::OnPreEvent(uint32_t) {
  uint64_t count;
  while (read(fd_, &count, sizeof(count)) < 0 && errno == EINTR) {
  }
  // Cleared after the read: a Signal skipped in between belongs to this
  // round, which ends the wait, and its caller's state is already visible.
  // Cleared before, a Signal in between would leave the flag set with the
  // counter read away, and every later Signal would be skipped.
  signaled_.store(false);
}

bool EventDispatcher::TakeEpollEvents(uint32_t revents, uint32_t* ff, int* err) {
  *ff = 0;
  *err = 0;
  return (revents & EPOLLIN) != 0;
}

// ---------------------------------------------------------------------------
// PhysicalSocket

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* server, int fd)
    : server_(server), fd_(fd) {
  if (fd_ < 0) return;
  int type = SOCK_STREAM;
  socklen_t len = sizeof(type);
  if (getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &len) == 0) type_ = type;
  state_ = CS_CONNECTED;
  enabled_events_ = DE_READ | DE_WRITE;
}

PhysicalSocket::~PhysicalSocket() { PhysicalSocket::Close(); }

void PhysicalSocket::UpdateLastError(bool failed) {
  error_ = failed ? platform::LastSocketError() : 0;
}

bool PhysicalSocket::Create(int type) {
  Close();
  fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  UpdateLastError(fd_ < 0);
  if (fd_ < 0) return false;
  type_ = type;
  if (type != SOCK_STREAM) enabled_events_ = DE_READ | DE_WRITE;
  offload_ = type == SOCK_DGRAM && DatagramOffload();
  return true;
}

SocketAddress PhysicalSocket::GetLocalAddress() const {
  sockaddr_in sa;
  socklen_t len = sizeof(sa);
  SocketAddress addr;
  if (fd_ >= 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
      sa.sin_family == AF_INET) {
    addr.FromSockAddr(sa);
  }
  return addr;
}

SocketAddress PhysicalSocket::GetRemoteAddress() const {
  sockaddr_in sa;
  socklen_t len = sizeof(sa);
  SocketAddress addr;
  if (fd_ >= 0 && getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
      sa.sin_family == AF_INET) {
    addr.FromSockAddr(sa);
  }
  return addr;
}

int PhysicalSocket::Bind(const SocketAddress& addr) {
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  int result = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  UpdateLastError(result < 0);
  return result;
}

int PhysicalSocket::Connect(const SocketAddress& addr) {
  if (fd_ < 0 && !Create(SOCK_STREAM)) return -1;
  SocketAddress target(addr);
  if (target.IsUnresolved()) target.Resolve(false, true);
  // Linux takes 0.0.0.0 for the local host; the system means "nowhere".
  if (target.IsAnyIP()) {
    error_ = platform::WSAEADDRNOTAVAIL;
    return -1;
  }
  sockaddr_in sa;
  target.ToSockAddr(&sa);
  int result = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  // An interrupted connect goes on in the background, like one in progress.
  if (result < 0 && errno == EINTR) errno = EINPROGRESS;
  UpdateLastError(result < 0);
  if (result == 0 || IsBlockingError(error_)) {
    state_ = CS_CONNECTING;
    enabled_events_ |= DE_CONNECT;
  }
  // No connect event will ever come for a blocking socket: its connect
  // returning 0 is the connection.
  if (result == 0 && !IsDispatched()) state_ = CS_CONNECTED;
  enabled_events_ |= DE_READ | DE_WRITE;
  InterestChanged();
  return result;
}

int PhysicalSocket::Send(const void* data, size_t size) {
  ssize_t sent;
  do {
    sent = send(fd_, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  UpdateLastError(sent < 0);
  if (sent < 0 && IsBlockingError(error_)) {
    enabled_events_ |= DE_WRITE;
    InterestChanged();
  }
  return static_cast<int>(sent);
}

int PhysicalSocket::SendTo(const void* data, size_t size, const SocketAddress& addr) {
  if (addr.IsAnyIP()) {
    error_ = platform::WSAEADDRNOTAVAIL;
    return -1;
  }
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  ssize_t sent;
  do {
    sent = sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  } while (sent < 0 && errno == EINTR);
  UpdateLastError(sent < 0);
  if (sent < 0 && IsBlockingError(error_)) {
    enabled_events_ |= DE_WRITE;
    InterestChanged();
  }
  return static_cast<int>(sent);
}

int PhysicalSocket::SendBurstTo(const char* data, const size_t* sizes, size_t count,
                                const SocketAddress& addr) {
  if (!offload_ || burst_refused_ || addr.IsAnyIP()) {
    return Socket::SendBurstTo(data, sizes, count, addr);
  }
  sockaddr_in sa;
  addr.ToSockAddr(&sa);
  size_t done = 0;
  while (done < count) {
    // A run: datagrams of the first one's size, and perhaps one shorter
    // to end it; the kernel cuts the run at that size.
    const size_t segment = sizes[done];
    size_t n = 1;
    size_t bytes = segment;
    while (done + n < count && n < kMaxBurstDatagrams && sizes[done + n] == segment &&
           bytes + segment <= kMaxBurstBytes) {
      bytes += segment;
      ++n;
    }
    if (done + n < count && n < kMaxBurstDatagrams && sizes[done + n] > 0 &&
        sizes[done + n] < segment && bytes + sizes[done + n] <= kMaxBurstBytes) {
      bytes += sizes[done + n];
      ++n;
    }
    if (n == 1 || segment == 0) {
      if (SendTo(data, segment, addr) < 0) return static_cast<int>(done);
      data += segment;
      ++done;
      continue;
    }
    iovec iov{const_cast<char*>(data), bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr msg = MessageHeader(&sa, &iov, control, sizeof(control));
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_UDP;
    cmsg->cmsg_type = UDP_SEGMENT;
    cmsg->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const uint16_t segment_size = static_cast<uint16_t>(segment);
    std::memcpy(CMSG_DATA(cmsg), &segment_size, sizeof(segment_size));
    ssize_t sent;
    do {
      sent = sendmsg(fd_, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0) {
      data += bytes;
      done += n;
      continue;
    }
    const int cause = errno;
    UpdateLastError(true);
    if (IsBlockingError(error_)) {
      enabled_events_ |= DE_WRITE;
      InterestChanged();
      return static_cast<int>(done);
    }
    // Refused as a run: one by one, which also names the datagram at fault
    // (on a path that shrank, the first is refused as too large).
    for (size_t end = done + n; done < end; ++done) {
      if (SendTo(data, sizes[done], addr) < 0) return static_cast<int>(done);
      data += sizes[done];
    }
    // The datagrams went one by one where the run could not: this kernel
    // (or route) does not segment, and is not asked again.
    if (cause == EINVAL || cause == EIO || cause == ENOPROTOOPT || cause == EOPNOTSUPP) {
      burst_refused_ = true;
      return static_cast<int>(done) + Socket::SendBurstTo(data, sizes + done, count - done, addr);
    }
  }
  return static_cast<int>(count);
}

bool PhysicalSocket::EnableReceiveCoalescing() {
  if (fd_ < 0 || !offload_) return false;
  int on = 1;
  if (setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof(on)) != 0) return false;
  coalescing_ = true;
  return true;
}

int PhysicalSocket::RecvCoalescedFrom(void* buffer, size_t size, SocketAddress* addr,
                                      size_t* segment_size) {
  *segment_size = 0;
  if (!coalescing_) return RecvFrom(buffer, size, addr);
  sockaddr_in sa{};
  iovec iov{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  ssize_t received;
  do {
    msg = MessageHeader(&sa, &iov, control, sizeof(control));
    received = recvmsg(fd_, &msg, 0);
  } while (received < 0 && errno == EINTR);
  UpdateLastError(received < 0);
  if (received >= 0) {
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
      if (cmsg->cmsg_level != SOL_UDP || cmsg->cmsg_type != UDP_GRO) continue;
      int coalesced = 0;
      std::memcpy(&coalesced, CMSG_DATA(cmsg), sizeof(coalesced));
      if (coalesced > 0 && static_cast<size_t>(coalesced) < static_cast<size_t>(received)) {
        *segment_size = static_cast<size_t>(coalesced);
      }
    }
    if (addr != nullptr && sa.sin_family == AF_INET) addr->FromSockAddr(sa);
  }
  enabled_events_ |= DE_READ;
  InterestChanged();
  return static_cast<int>(received);
}

int PhysicalSocket::Recv(void* buffer, size_t size) {
  ssize_t received;
  do {
    received = recv(fd_, buffer, size, 0);
  } while (received < 0 && errno == EINTR);
  if (received == 0 && size != 0 && IsStream()) {
    // The peer's close: looks like would-block here and reaches the owner
    // as the close event, once nothing is left to read.
    error_ = platform::WSAEWOULDBLOCK;
    return -1;
  }
  UpdateLastError(received < 0);
  // A datagram socket stays usable after an error (a peer's ICMP report
  // arrives as one), so it keeps listening whatever happened.
  if (received >= 0 || IsBlockingError(error_) || !IsStream()) {
    enabled_events_ |= DE_READ;
    InterestChanged();
  }
  return static_cast<int>(received);
}

int PhysicalSocket::RecvFrom(void* buffer, size_t size, SocketAddress* addr) {
  sockaddr_in sa;
  socklen_t len = sizeof(sa);
  ssize_t received;
  do {
    len = sizeof(sa);
    received = recvfrom(fd_, buffer, size, 0, reinterpret_cast<sockaddr*>(&sa), &len);
  } while (received < 0 && errno == EINTR);
  UpdateLastError(received < 0);
  if (received >= 0 && addr != nullptr && sa.sin_family == AF_INET) addr->FromSockAddr(sa);
  if (received >= 0 || IsBlockingError(error_) || !IsStream()) {
    enabled_events_ |= DE_READ;
    InterestChanged();
  }
  return static_cast<int>(received);
}

int PhysicalSocket::Listen(int backlog) {
  int result = listen(fd_, backlog);
  UpdateLastError(result < 0);
  if (result == 0) {
    state_ = CS_CONNECTING;
    listening_ = true;
    accept_armed_ = true;
  }
  enabled_events_ |= DE_READ;
  InterestChanged();
  return result;
}

std::unique_ptr<AsyncSocket> PhysicalSocket::Accept(SocketAddress* addr) {
  sockaddr_in sa;
  socklen_t len;
  int fd;
  do {
    len = sizeof(sa);
    fd = accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  UpdateLastError(fd < 0);
  // Any accept call asks for the next connection, failed or not.
  accept_armed_ = listening_;
  InterestChanged();
  if (fd < 0) return nullptr;
  enabled_events_ |= DE_READ | DE_WRITE;
  if (addr != nullptr) addr->FromSockAddr(sa);
  return server_->WrapSocket(fd);
}

int PhysicalSocket::Close() {
  if (fd_ < 0) return 0;
  // close() is never retried on Linux: the handle is gone even on EINTR.
  int result = close(fd_);
  UpdateLastError(result < 0);
  fd_ = -1;
  state_ = CS_CLOSED;
  enabled_events_ = 0;
  listening_ = false;
  accept_armed_ = false;
  close_seen_ = false;
  coalescing_ = false;
  burst_refused_ = false;
  offload_ = false;
  return result;
}

int PhysicalSocket::SetOption(Option opt, int value) {
  if (opt == OPT_NODELAY) {
    int on = value != 0 ? 1 : 0;
    int result = setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    UpdateLastError(result < 0);
    return result;
  }
  int discover = value != 0 ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  int result = setsockopt(fd_, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof(discover));
  UpdateLastError(result < 0);
  return result;
}

int PhysicalSocket::EstimateMTU(uint16_t* mtu) {
  SocketAddress addr = GetRemoteAddress();
  if (addr.IsAnyIP()) {
    error_ = platform::WSAENOTCONN;
    return -1;
  }
  // The kernel's path MTU stands in for probing with ICMP echoes: a probe
  // of a plateau's size gets through exactly when the size fits the path.
  int path_mtu = KernelPathMtu(addr);
  if (path_mtu < 0) {
    error_ = 22;
    return -1;
  }
  for (size_t i = 0; kPacketMaximums[i + 1] != 0; ++i) {
    if (kPacketMaximums[i] <= path_mtu) {
      *mtu = kPacketMaximums[i];
      return 0;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// SocketDispatcher

SocketDispatcher::SocketDispatcher(PhysicalSocketServer* server) : PhysicalSocket(server) {}

SocketDispatcher::SocketDispatcher(int fd, PhysicalSocketServer* server)
    : PhysicalSocket(server, fd) {
  Register();
}

SocketDispatcher::~SocketDispatcher() { SocketDispatcher::Close(); }

void SocketDispatcher::Register() {
  id_ = NextDispatcherId();
  server_->Add(this);
}

void SocketDispatcher::InterestChanged() { server_->UpdateInterest(this); }

bool SocketDispatcher::Create(int type) {
  if (!PhysicalSocket::Create(type)) return false;
  int flags = fcntl(fd_, F_GETFL, 0);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
    UpdateLastError(true);
    PhysicalSocket::Close();
    return false;
  }
  Register();
  return true;
}

int SocketDispatcher::Close() {
  if (fd_ < 0) return 0;
  server_->Remove(this);
  id_ = 0;
  pending_close_ = false;
  return PhysicalSocket::Close();
}

void SocketDispatcher::OnPreEvent(uint32_t ff) {
  if (ff & DE_CONNECT) state_ = CS_CONNECTED;
}

void SocketDispatcher::OnEvent(uint32_t ff, int err) {
  // A handler may close the socket (or close and re-open it): then the
  // id changes and the rest of this round belongs to no one.
  const uint32_t id = id_;
  if (ff & DE_READ) {
    enabled_events_ &= ~DE_READ;
    SignalReadEvent(this);
  }
  if ((ff & DE_WRITE) && id_ == id) {
    enabled_events_ &= ~DE_WRITE;
    SignalWriteEvent(this);
  }
  if ((ff & DE_CONNECT) && id_ == id) {
    enabled_events_ &= ~DE_CONNECT;
    SignalConnectEvent(this);
  }
  if ((ff & DE_CLOSE) && id_ == id) {
    pending_close_ = true;
    pending_close_error_ = err;
    server_->AddPendingClose(this);
  }
}

bool SocketDispatcher::CheckPendingClose() {
  if (!pending_close_) return false;
  char byte;
  ssize_t peeked;
  do {
    peeked = recv(fd_, &byte, 1, MSG_PEEK);
  } while (peeked < 0 && errno == EINTR);
  if (peeked > 0) return true;  // the owner has not read everything yet
  pending_close_ = false;
  SignalCloseEvent(this, pending_close_error_);
  return false;
}

uint32_t SocketDispatcher::GetEpollEvents() {
  if (fd_ < 0) return 0;
  if (listening_) return accept_armed_ ? static_cast<uint32_t>(EPOLLIN) : 0u;
  uint32_t events = 0;
  if (enabled_events_ & DE_READ) events |= EPOLLIN;
  if (enabled_events_ & DE_WRITE) events |= EPOLLOUT;
  if (!IsStream()) return events;
  switch (state_) {
    case CS_CLOSED:
      // Not connected yet: the system's sockets report nothing for it,
      // where epoll would report a hang-up.
      return 0;
    case CS_CONNECTING:
      return (enabled_events_ & DE_CONNECT) ? static_cast<uint32_t>(EPOLLOUT) : 0u;
    case CS_CONNECTED:
      if (!close_seen_) events |= EPOLLRDHUP;
      return events;
  }
  return 0;
}

int SocketDispatcher::TakeSocketError() {
  int soerr = 0;
  socklen_t len = sizeof(soerr);
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
  return platform::SocketErrorFromErrno(soerr);
}

bool SocketDispatcher::TakeConnectResult(uint32_t* ff, int* err) {
  int error = TakeSocketError();
  if (error == 0) {
    *ff = DE_CONNECT;
    return true;
  }
  // A failed connect is the connection's close, never a connect; the
  // handle is of no use any more, so nothing else is asked for.
  *ff = DE_CLOSE;
  *err = error;
  enabled_events_ = 0;
  close_seen_ = true;
  return true;
}

bool SocketDispatcher::TakeEpollEvents(uint32_t revents, uint32_t* ff, int* err) {
  *ff = 0;
  *err = 0;
  if (listening_) {
    accept_armed_ = false;
    *ff = DE_READ;
    return true;
  }
  if (IsStream() && state_ == CS_CONNECTING) return TakeConnectResult(ff, err);

  const uint32_t hangup = EPOLLHUP | EPOLLERR;
  if ((revents & (EPOLLIN | hangup)) && (enabled_events_ & DE_READ)) *ff |= DE_READ;
  if ((revents & (EPOLLOUT | hangup)) && (enabled_events_ & DE_WRITE)) *ff |= DE_WRITE;
  if (!IsStream()) {
    // An ICMP report nobody is reading for would keep epoll awake.
    if (*ff == 0 && (revents & EPOLLERR)) TakeSocketError();
    return *ff != 0;
  }
  if (!close_seen_ && (revents & (EPOLLRDHUP | hangup))) {
    close_seen_ = true;
    *ff |= DE_CLOSE;
    if (revents & EPOLLERR) *err = TakeSocketError();
  }
  return *ff != 0;
}

// ---------------------------------------------------------------------------
// PhysicalSocketServer

PhysicalSocketServer::PhysicalSocketServer() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {
  signaler_ = std::make_unique<Signaler>(this, &wait_);
  if (epoll_fd_ < 0 || signaler_->GetDescriptor() < 0) {
    // Without its wait or its wake-up event no thread of the program could
    // be reached.
    std::abort();
  }
}

PhysicalSocketServer::~PhysicalSocketServer() {
  signaler_.reset();
  close(epoll_fd_);
}

std::unique_ptr<Socket> PhysicalSocketServer::CreateSocket(int type) {
  auto socket = std::make_unique<PhysicalSocket>(this);
  if (!socket->Create(type)) return nullptr;
  return socket;
}

std::unique_ptr<AsyncSocket> PhysicalSocketServer::CreateAsyncSocket(int type) {
  auto socket = std::make_unique<SocketDispatcher>(this);
  if (!socket->Create(type)) return nullptr;
  return socket;
}

std::unique_ptr<AsyncSocket> PhysicalSocketServer::WrapSocket(int fd) {
  return std::make_unique<SocketDispatcher>(fd, this);
}

void PhysicalSocketServer::Add(Dispatcher* dispatcher) {
  CritScope cs(&crit_);
  if (dispatcher->registered_) return;
  uint32_t index;
  if (free_slots_.empty()) {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    index = free_slots_.back();
    free_slots_.pop_back();
  }
  Slot& slot = slots_[index];
  slot.dispatcher = dispatcher;
  dispatcher->key_ = (static_cast<uint64_t>(index) << 32) | slot.generation;
  dispatcher->registered_ = true;
  dispatcher->kernel_events_.store(0, std::memory_order_relaxed);
  SetKernelEventsLocked(dispatcher, dispatcher->GetEpollEvents());
}

void PhysicalSocketServer::Remove(Dispatcher* dispatcher) {
  CritScope cs(&crit_);
  if (!dispatcher->registered_) return;
  SetKernelEventsLocked(dispatcher, 0);
  Slot& slot = slots_[static_cast<uint32_t>(dispatcher->key_ >> 32)];
  slot.dispatcher = nullptr;
  // Events already taken from epoll still carry the old key: they no longer
  // match, so no round delivers them.
  ++slot.generation;
  free_slots_.push_back(static_cast<uint32_t>(dispatcher->key_ >> 32));
  dispatcher->registered_ = false;
  pending_closes_.erase(
      std::remove(pending_closes_.begin(), pending_closes_.end(), dispatcher->key_),
      pending_closes_.end());
}

Dispatcher* PhysicalSocketServer::LookupLocked(uint64_t key) const {
  uint32_t index = static_cast<uint32_t>(key >> 32);
  if (index >= slots_.size()) return nullptr;
  const Slot& slot = slots_[index];
  if (slot.generation != static_cast<uint32_t>(key)) return nullptr;
  return slot.dispatcher;
}

void PhysicalSocketServer::SetKernelEventsLocked(Dispatcher* dispatcher, uint32_t events) {
  const uint32_t current = dispatcher->kernel_events_.load(std::memory_order_relaxed);
  if (events == current) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = dispatcher->key_;
  int op = current == 0 ? EPOLL_CTL_ADD : (events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD);
  int fd = dispatcher->GetDescriptor();
  if (epoll_ctl(epoll_fd_, op, fd, &ev) != 0) {
    // A descriptor already gone from the set (closed behind our back) or
    // already in it; neither may leave the bookkeeping wrong.
    if (op == EPOLL_CTL_MOD && errno == ENOENT) {
      op = EPOLL_CTL_ADD;
    } else if (op == EPOLL_CTL_ADD && errno == EEXIST) {
      op = EPOLL_CTL_MOD;
    } else {
      if (op == EPOLL_CTL_DEL) dispatcher->kernel_events_.store(0, std::memory_order_relaxed);
      return;
    }
    if (epoll_ctl(epoll_fd_, op, fd, &ev) != 0) return;
  }
  dispatcher->kernel_events_.store(events, std::memory_order_relaxed);
}

void PhysicalSocketServer::UpdateInterest(Dispatcher* dispatcher) {
  uint32_t wanted = dispatcher->GetEpollEvents();
  // The common case: the set already asks for all of it (asking for more
  // than is wanted costs one report at most, see ReconcileLocked).
  if ((wanted & ~dispatcher->kernel_events_.load(std::memory_order_relaxed)) == 0) return;
  CritScope cs(&crit_);
  if (dispatcher->registered_) SetKernelEventsLocked(dispatcher, wanted);
}

void PhysicalSocketServer::ReconcileLocked(Dispatcher* dispatcher, uint32_t revents) {
  const uint32_t wanted = dispatcher->GetEpollEvents();
  const uint32_t kernel = dispatcher->kernel_events_.load(std::memory_order_relaxed);
  // Hang-up and error are reported whatever the set asks for: only leaving
  // the set stops them.
  const uint32_t unwanted = revents & ~wanted & ~((wanted != 0) ? static_cast<uint32_t>(EPOLLHUP | EPOLLERR) : 0u);
  if ((wanted & ~kernel) != 0 || unwanted != 0) SetKernelEventsLocked(dispatcher, wanted);
}

void PhysicalSocketServer::AddPendingClose(Dispatcher* dispatcher) {
  CritScope cs(&crit_);
  if (dispatcher->registered_) pending_closes_.push_back(dispatcher->key_);
}

void PhysicalSocketServer::WakeUp() { signaler_->Signal(); }

void PhysicalSocketServer::CheckPendingCloses(Round* round) {
  {
    CritScope cs(&crit_);
    if (pending_closes_.empty()) return;
    round->closing.swap(pending_closes_);
    pending_closes_.clear();
  }
  for (uint64_t key : round->closing) {
    Dispatcher* dispatcher;
    {
      CritScope cs(&crit_);
      dispatcher = LookupLocked(key);
    }
    // An emitted close may have deleted any dispatcher; a held one has run
    // no handler, so the dispatcher is still there to keep on the list.
    if (dispatcher != nullptr && dispatcher->CheckPendingClose()) {
      CritScope cs(&crit_);
      if (LookupLocked(key) == dispatcher) pending_closes_.push_back(key);
    }
  }
  round->closing.clear();
}

void PhysicalSocketServer::DeliverRound(Round* round, int ready) {
  // Sockets first, the wake-up last: it only ends the wait after this round.
  bool woken = false;
  for (int i = 0; i < ready; ++i) {
    const uint64_t key = round->events[i].data.u64;
    const uint32_t revents = round->events[i].events;
    Dispatcher* dispatcher;
    {
      CritScope cs(&crit_);
      dispatcher = LookupLocked(key);
    }
    if (dispatcher == nullptr) continue;
    if (dispatcher == signaler_.get()) {
      woken = true;
      continue;
    }
    uint32_t ff = 0;
    int err = 0;
    if (dispatcher->TakeEpollEvents(revents, &ff, &err)) {
      dispatcher->OnPreEvent(ff);
      dispatcher->OnEvent(ff, err);
    }
    // The handler may have removed (and deleted) it, or closed and opened it
    // again under a new key; then it is none of this round's business.
    CritScope cs(&crit_);
    if (LookupLocked(key) == dispatcher) ReconcileLocked(dispatcher, revents);
  }
  if (woken) {
    signaler_->OnPreEvent(0);
    signaler_->OnEvent(0, 0);
  }
}

bool PhysicalSocketServer::WaitForWakeUp(int cms) {
  // Only the wake-up counts, so the socket set is not waited on: its
  // level-triggered reports would end every wait at once.
  const uint32_t start = Time();
  pollfd wake{signaler_->GetDescriptor(), POLLIN, 0};
  wait_ = true;
  while (wait_) {
    int timeout = kForever;
    if (cms != kForever) timeout = std::max(0, cms - TimeDiff(Time(), start));
    int ready = poll(&wake, 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) break;
    signaler_->OnPreEvent(0);
    signaler_->OnEvent(0, 0);
  }
  return true;
}

bool PhysicalSocketServer::Wait(int cms, bool process_io) {
  if (!process_io) return WaitForWakeUp(cms);
  const uint32_t start = Time();
  if (depth_ == rounds_.size()) rounds_.push_back(std::make_unique<Round>());
  Round* round = rounds_[depth_++].get();
  bool ok = true;
  wait_ = true;
  while (wait_) {
    CheckPendingCloses(round);
    // A close handler that posted to this thread (the owner's reaction to
    // the close) ended the wait: going on to epoll would leave that message,
    // and every post from other threads queued behind it, until some socket
    // or the next delayed message happened to wake the thread.
    if (!wait_) break;
    int timeout = kForever;
    if (cms != kForever) timeout = std::max(0, cms - TimeDiff(Time(), start));
    // Parked with nothing under way only in the outermost wait: a nested
    // one runs inside some handler of this thread.
    IdleLock* idle = depth_ == 1 && timeout != 0 ? idle_lock_ : nullptr;
    if (idle != nullptr) {
      idle->idle = true;
      idle->mutex.unlock();
    }
    int ready = epoll_wait(epoll_fd_, round->events, Round::kCapacity, timeout);
    if (idle != nullptr) {
      idle->mutex.lock();
      idle->idle = false;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (ready == 0) break;
    DeliverRound(round, ready);
    if (cms != kForever && TimeDiff(Time(), start) >= cms) break;
  }
  --depth_;
  return ok;
}

}  // namespace talk_base
