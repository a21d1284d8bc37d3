// SocketStream over real loopback connections: results and events in stream
// terms, and what Attach does to the socket it replaces.
#include "net/base/socket_stream.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "platform/socket_error.h"
#include "tests/support/pump.h"
#include "tests/support/raw_tcp_peer.h"

namespace talk_base {
namespace {

using testing_support::PumpUntil;
using testing_support::RawTcpPeer;

struct Event {
  int flags;
  int error;
};

// Connects itself to the stream's signal on construction and keeps events in arrival order.
// Deriving from has_slots drops the connection when the log is destroyed; the tests declare the
// log after the stream, so it goes first and the stream never signals a dead listener.
class EventLog : public sigslot::has_slots {
 public:
  explicit EventLog(SocketStream* stream) : stream_(stream) {
    stream->SignalEvent.connect(this, &EventLog::OnEvent);
  }
  void OnEvent(StreamInterface* stream, int flags, int error) {
    EXPECT_EQ(stream, stream_);
    events.push_back({flags, error});
  }
  // Compares the whole flags value rather than testing a bit, so Has(SE_READ) is not satisfied by
  // an open event that carries SE_READ among other flags.
  bool Has(int flags) const {
    for (const Event& e : events) {
      if (e.flags == flags) return true;
    }
    return false;
  }
  std::vector<Event> events;

 private:
  SocketStream* stream_;
};

class SocketStreamTest : public ::testing::Test {
 protected:
  // Only starts the connection: the caller gets ownership of a socket that may still be
  // connecting, and the tests pump thread_ until it completes.
  std::unique_ptr<AsyncSocket> Connect(RawTcpPeer* peer) {
    auto socket = thread_.socketserver()->CreateAsyncSocket(SOCK_STREAM);
    socket->Connect(SocketAddress(INADDR_LOOPBACK, peer->port()));
    return socket;
  }

  // As a fixture member it outlives the streams and sockets that are local to each test body.
  AutoThread thread_;
};

TEST_F(SocketStreamTest, MapsResultsAndEvents) {
  RawTcpPeer peer;
  SocketStream stream(nullptr);
  EXPECT_EQ(stream.GetState(), SS_CLOSED);
  // Listening starts before Attach, so no event of the new socket can be missed.
  EventLog log(&stream);
  stream.Attach(Connect(&peer));
  EXPECT_EQ(stream.GetState(), SS_OPENING);

  ASSERT_TRUE(PumpUntil(&thread_, [&] { return !log.events.empty(); }));
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return peer.TryAccept(); }));
  // One open event; the socket may report that it can write besides.
  int opens = 0;
  for (const Event& e : log.events) {
    if (e.flags & SE_OPEN) {
      ++opens;
      EXPECT_EQ(e.flags, SE_OPEN | SE_READ | SE_WRITE);
      EXPECT_EQ(e.error, 0);
    } else {
      EXPECT_EQ(e.flags, SE_WRITE);
    }
  }
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(stream.GetState(), SS_OPEN);

  // Nothing to read yet is a block, not an error.
  char buffer[16];
  size_t count = 99;
  int error = 0;
  EXPECT_EQ(stream.Read(buffer, sizeof(buffer), &count, &error), SR_BLOCK);

  size_t written = 0;
  EXPECT_EQ(stream.Write("ping", 4, &written, &error), SR_SUCCESS);
  EXPECT_EQ(written, 4u);
  std::string at_peer;
  // TCP may hand over the four bytes in pieces, so each round reads again into the same string
  // until it is complete.
  ASSERT_TRUE(PumpUntil(&thread_, [&] {
    peer.ReadAvailable(&at_peer);
    return at_peer.size() == 4;
  }));
  EXPECT_EQ(at_peer, "ping");

  // Drops the open and write events, leaving the log to show only what follows the peer's send.
  log.events.clear();
  ASSERT_TRUE(peer.Send("pong"));
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return log.Has(SE_READ); }));
  EXPECT_EQ(stream.Read(buffer, sizeof(buffer), &count, &error), SR_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), "pong");

  // A reset arrives as a close event carrying the connection's error.
  peer.Reset();
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return log.Has(SE_CLOSE); }));
  // The close must also be the last event, with nothing signalled after it.
  EXPECT_EQ(log.events.back().flags, SE_CLOSE);
  EXPECT_EQ(log.events.back().error, platform::WSAECONNRESET);
  EXPECT_EQ(stream.Write("x", 1, &written, &error), SR_ERROR);
  EXPECT_NE(error, 0);
}

TEST_F(SocketStreamTest, OrderlyCloseComesAfterTheData) {
  RawTcpPeer peer;
  SocketStream stream(Connect(&peer));
  EventLog log(&stream);
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return peer.TryAccept(); }));
  ASSERT_TRUE(peer.Send("last words"));
  peer.Close();

  std::string got;
  ASSERT_TRUE(PumpUntil(&thread_, [&] {
    // Smaller than the text on purpose: the ten bytes of "last words" need at least three reads,
    // such as 4, 4 and 2. Each round drains the stream before looking for the close, so data that
    // arrives together with the close is still collected.
    char buffer[4];
    size_t count = 0;
    while (stream.Read(buffer, sizeof(buffer), &count, nullptr) == SR_SUCCESS) {
      got.append(buffer, count);
    }
    return log.Has(SE_CLOSE);
  }));
  EXPECT_EQ(got, "last words");
  EXPECT_EQ(log.events.back().error, 0);
}

TEST_F(SocketStreamTest, AttachDeletesTheOldSocketAndSilencesIt) {
  RawTcpPeer first_peer, second_peer;
  SocketStream stream(Connect(&first_peer));
  EventLog log(&stream);
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return first_peer.TryAccept(); }));
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return log.Has(7); }));

  // The first socket has a read pending when it is replaced.
  ASSERT_TRUE(first_peer.Send("stale"));
  stream.Attach(Connect(&second_peer));
  // Without this the first connection's events would satisfy the wait for the second one to open.
  log.events.clear();
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return second_peer.TryAccept(); }));
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return log.Has(7); }));

  // The old connection was closed by the deletion.
  std::string rest;
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return first_peer.ReadAvailable(&rest) == 0; }));

  // Only the new socket's data is seen.
  ASSERT_TRUE(second_peer.Send("fresh"));
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return log.Has(SE_READ); }));
  char buffer[16];
  size_t count = 0;
  ASSERT_EQ(stream.Read(buffer, sizeof(buffer), &count, nullptr), SR_SUCCESS);
  // An exact match also proves that "stale" did not leak into the new connection's data.
  EXPECT_EQ(std::string(buffer, count), "fresh");
  // Replacing a socket is not reported to the stream's listener as a close.
  for (const Event& e : log.events) EXPECT_NE(e.flags, SE_CLOSE);
}

}  // namespace
}  // namespace talk_base
