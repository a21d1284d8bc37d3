// The owner's side of an asynchronous socket in tests: what it hears, in
// order ("connect", "read", "write", "close <error>"), and what it reads.
// The socket under an adapter can be watched as well: its events join the
// log as "socket connect", "socket read", "socket close" once the adapter
// has handled them, provided it is watched after the adapter was made.
#ifndef QUORVANE_TESTS_SUPPORT_SOCKET_EVENT_LOG_H_
#define QUORVANE_TESTS_SUPPORT_SOCKET_EVENT_LOG_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "net/base/async_socket.h"
#include "net/base/sigslot.h"

namespace testing_support {

class SocketEventLog : public sigslot::has_slots {
 public:
  static constexpr size_t kAll = SIZE_MAX;

  void Watch(talk_base::AsyncSocket* socket) {
    socket->SignalConnectEvent.connect(this, &SocketEventLog::OnConnect);
    socket->SignalReadEvent.connect(this, &SocketEventLog::OnRead);
    socket->SignalWriteEvent.connect(this, &SocketEventLog::OnWrite);
    socket->SignalCloseEvent.connect(this, &SocketEventLog::OnClose);
  }

  void WatchWrapped(talk_base::AsyncSocket* socket) {
    socket->SignalConnectEvent.connect(this, &SocketEventLog::OnSocketConnect);
    socket->SignalReadEvent.connect(this, &SocketEventLog::OnSocketRead);
    socket->SignalCloseEvent.connect(this, &SocketEventLog::OnSocketClose);
  }

  int Count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }
  bool Has(const std::string& event) const { return Count(event) > 0; }
  bool closed() const { return closes > 0; }

  // One Recv of up to |size| bytes into |received|; its result.
  int ReadOnce(talk_base::AsyncSocket* socket, size_t size) {
    std::string buffer(size, '\0');
    int count = socket->Recv(buffer.data(), size);
    if (count > 0) received.append(buffer, 0, static_cast<size_t>(count));
    return count;
  }

  std::vector<std::string> events;
  std::string received;
  // Bytes taken per read event: all there is by default, none with 0.
  size_t read_chunk = kAll;
  int closes = 0;
  int close_error = -1;
  size_t received_at_close = 0;

 private:
  void OnConnect(talk_base::AsyncSocket*) { events.push_back("connect"); }
  void OnWrite(talk_base::AsyncSocket*) { events.push_back("write"); }
  void OnRead(talk_base::AsyncSocket* socket) {
    events.push_back("read");
    if (read_chunk == 0) return;
    if (read_chunk != kAll) {
      ReadOnce(socket, read_chunk);
      return;
    }
    while (ReadOnce(socket, 4096) > 0) {
    }
  }
  void OnClose(talk_base::AsyncSocket*, int error) {
    events.push_back("close " + std::to_string(error));
    ++closes;
    close_error = error;
    received_at_close = received.size();
  }
  void OnSocketConnect(talk_base::AsyncSocket*) { events.push_back("socket connect"); }
  void OnSocketRead(talk_base::AsyncSocket*) { events.push_back("socket read"); }
  void OnSocketClose(talk_base::AsyncSocket*, int) { events.push_back("socket close"); }
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_SOCKET_EVENT_LOG_H_
