// The socket server against socat as a real far end: a peer that sends a
// file and closes at once must have every byte read before the close event.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/base/physical_socket_server.h"
#include "platform/socket_error.h"
#include "tests/support/subprocess.h"
#include "tests/support/wait_until.h"

namespace {

using talk_base::AsyncSocket;
using talk_base::PhysicalSocketServer;
using talk_base::SocketAddress;

// Accepts one connection and reads it slowly, a small piece per read event
// and never up to would-block, so that the peer's close is seen while data
// is still waiting.
class SlowReader : public sigslot::has_slots {
 public:
  explicit SlowReader(AsyncSocket* listener) : listener_(listener) {
    listener->SignalReadEvent.connect(this, &SlowReader::OnAccept);
  }

  std::unique_ptr<AsyncSocket> connection;
  std::string received;
  size_t received_at_close = 0;
  int close_error = -1;
  int recv_after_close = 0;
  int error_after_close = 0;
  bool closed = false;

 private:
  void OnAccept(AsyncSocket*) {
    connection = listener_->Accept(nullptr);
    if (!connection) return;
    connection->SignalReadEvent.connect(this, &SlowReader::OnRead);
    connection->SignalCloseEvent.connect(this, &SlowReader::OnClose);
  }
  void OnRead(AsyncSocket* s) {
    char buffer[700];
    int n = s->Recv(buffer, sizeof(buffer));
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
  }
  void OnClose(AsyncSocket* s, int error) {
    closed = true;
    close_error = error;
    received_at_close = received.size();
    char byte;
    recv_after_close = s->Recv(&byte, 1);
    error_after_close = s->GetError();
  }

  AsyncSocket* listener_;
};

TEST(SocatPeerTest, DataThenCloseIsReadInFullBeforeTheCloseEvent) {
  char path[] = "/tmp/quorvane-fin-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);

  PhysicalSocketServer ss;
  std::unique_ptr<AsyncSocket> listener = ss.CreateAsyncSocket(SOCK_STREAM);
  ASSERT_EQ(listener->Bind(SocketAddress(INADDR_LOOPBACK, 0)), 0);
  ASSERT_EQ(listener->Listen(1), 0);
  SlowReader reader(listener.get());

  std::string source = std::string("OPEN:") + path;
  std::string target = "TCP4:127.0.0.1:" + std::to_string(listener->GetLocalAddress().GetPort());
  testing_support::Subprocess socat;
  ASSERT_TRUE(socat.Start({"socat", "-u", source, target}));

  testing_support::WaitUntil([&] { return reader.closed; }, std::chrono::seconds(60),
                             [&] { ss.Wait(100, true); });
  const int socat_exit = socat.Wait(60000);
  unlink(path);

  ASSERT_TRUE(reader.closed);
  EXPECT_EQ(reader.close_error, 0);
  EXPECT_EQ(reader.received_at_close, data.size());
  EXPECT_TRUE(reader.received == data);
  EXPECT_EQ(reader.recv_after_close, -1);
  EXPECT_EQ(reader.error_after_close, platform::WSAEWOULDBLOCK);
  EXPECT_EQ(socat_exit, 0) << socat.err();
}

}  // namespace
