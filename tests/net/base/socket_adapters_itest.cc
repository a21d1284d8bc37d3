// The proxy adapters against real proxies (squid's CONNECT with Basic and
// Digest, microsocks' SOCKS5) in front of a socat echo, and against raw
// peers where the exact bytes matter (pseudo-TLS, port 80, proxy replies).
#include "net/base/socket_adapters.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "platform/socket_error.h"
#include "tests/support/proxy_peers.h"
#include "tests/support/pump.h"
#include "tests/support/raw_tcp_peer.h"
#include "tests/support/socket_event_log.h"

namespace talk_base {
namespace {

using testing_support::PeerProcess;
using testing_support::PumpUntil;
using testing_support::RawTcpPeer;
using testing_support::SocketEventLog;
using testing_support::SocksProxy;
using testing_support::SquidProxy;

// Drives the HTTPS, SOCKS5 and pseudo-TLS adapters through whole handshakes on a socket from the
// test thread's own socket server. Nothing moves unless that thread is pumped, so tests start a
// connection, pump until the event log shows the awaited state, then check events, bytes and
// errors. AdapterTest works with real proxies and an echo peer shared by the suite; RawProxyTest
// derives from it and scripts the proxy's replies by hand. Tests that loop over cases replace the
// log before watching the next socket, because events and received text accumulate in it.
CryptString Password(const std::string& text) {
  return CryptString(InsecureCryptStringImpl(text));
}

SocketAddress Loopback(int port) { return SocketAddress(0x7F000001, port); }

// The wrapped socket's write events pass through during a handshake (Send
// still says would-block then); the order of the others is what counts.
std::vector<std::string> WithoutWrites(const std::vector<std::string>& events) {
  std::vector<std::string> kept;
  for (const std::string& event : events) {
    if (event != "write") kept.push_back(event);
  }
  return kept;
}

class AdapterTest : public ::testing::Test {
 protected:
  // RawProxyTest inherits this, so it runs once for each of the two suites: every suite starts its
  // own squid and echo and deletes them at its end. The pointers are not cleared in between,
  // merely overwritten by the next set-up.
  static void SetUpTestSuite() {
    squid_ = new SquidProxy();
    echo_ = new PeerProcess();
    echo_port_ = testing_support::StartSocatEcho(echo_);
  }
  static void TearDownTestSuite() {
    delete squid_;
    delete echo_;
  }

  std::unique_ptr<AsyncSocket> NewSocket() {
    return thread_.socketserver()->CreateAsyncSocket(SOCK_STREAM);
  }

  // Connects |socket| to |destination| and waits for the handshake's end.
  void Open(AsyncSocket* socket, const SocketAddress& destination) {
    // Watching starts before Connect so that an event raised early is not missed.
    log_.Watch(socket);
    // A non-blocking connect normally reports failure with a would-block error while it is still
    // in progress, so that outcome counts as started.
    ASSERT_TRUE(socket->Connect(destination) == 0 ||
                IsBlockingError(socket->GetError()));
    // A close ends the wait as well as a connect does, so callers must check which one happened. A
    // failed ASSERT here leaves just this helper, not the calling test.
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return log_.Has("connect") || log_.closed(); }));
  }

  // Sends |text| through an open tunnel to the echo and waits for it back.
  void ExpectEcho(AsyncSocket* socket, const std::string& text) {
    ASSERT_EQ(static_cast<int>(text.size()), socket->Send(text.data(), text.size()));
    // The received text is compared from its very beginning, so this works once per fresh log;
    // bytes left from an earlier exchange would end the wait early and fail the comparison.
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return log_.received.size() >= text.size(); }));
    EXPECT_EQ(text, log_.received);
  }

  static SquidProxy* squid_;
  static PeerProcess* echo_;
  static int echo_port_;
  AutoThread thread_;
  SocketEventLog log_;
};

SquidProxy* AdapterTest::squid_ = nullptr;
PeerProcess* AdapterTest::echo_ = nullptr;
int AdapterTest::echo_port_ = 0;

TEST_F(AdapterTest, HttpsProxyTunnelsThroughSquid) {
  ASSERT_TRUE(squid_->ready());
  ASSERT_NE(0, echo_port_);
  struct Case {
    SquidProxy::Port port;
    bool same_connection;  // the proxy keeps the connection after its 407
  } cases[] = {
      {SquidProxy::kBasic, false},
      {SquidProxy::kBasicKeepAlive, true},
      {SquidProxy::kDigest, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    log_ = SocketEventLog();
    // Squid's log grows across cases and tests, so this case's entries are found by their offset
    // from the present size.
    size_t first = squid_->Log().size();
    auto proxy = std::make_unique<AsyncHttpsProxySocket>(
        NewSocket(), "quorvane-test", Loopback(squid_->port(c.port)),
        testing_support::kProxyUser, Password(testing_support::kProxyPassword));
    Open(proxy.get(), Loopback(echo_port_));
    ASSERT_TRUE(log_.Has("connect")) << log_.close_error;
    // Through the tunnel the adapter reports the destination as its remote address, not the
    // proxy's port it is physically connected to.
    EXPECT_EQ(Loopback(echo_port_), proxy->GetRemoteAddress());
    ExpectEcho(proxy.get(), "through the tunnel");
    // Squid logs a CONNECT when its tunnel ends, so the adapter has to be destroyed before the
    // wait for the second entry.
    proxy.reset();

    ASSERT_TRUE(PumpUntil(&thread_, [&] { return squid_->Log().size() >= first + 2; }));
    auto log = squid_->Log();
    // The wait accepts two or more entries, and this pins it to exactly two: the challenged
    // request and the one that carried the credentials.
    ASSERT_EQ(first + 2, log.size());
    EXPECT_EQ(407, log[first].status);
    EXPECT_EQ("CONNECT", log[first + 1].method);
    EXPECT_EQ(testing_support::kProxyUser, log[first + 1].user);
    // Equal client ports mean the retry used the same TCP connection; different ones mean the
    // adapter reconnected after the 407. Both directions are checked, so needless reconnecting on
    // the keep-alive port would fail too.
    EXPECT_EQ(c.same_connection, log[first].client_port == log[first + 1].client_port);
  }
}

TEST_F(AdapterTest, HttpsProxyRefusingTheCredentialsClosesWithAccessDenied) {
  ASSERT_TRUE(squid_->ready());
  for (const char* user : {testing_support::kProxyUser, ""}) {
    log_ = SocketEventLog();
    auto proxy = std::make_unique<AsyncHttpsProxySocket>(
        NewSocket(), "quorvane-test", Loopback(squid_->port(SquidProxy::kBasicKeepAlive)), user,
        Password("wrong"));
    // Open succeeds here because the log shows a close; the expectations below tell that apart
    // from a connect.
    Open(proxy.get(), Loopback(echo_port_));
    EXPECT_FALSE(log_.Has("connect")) << user;
    EXPECT_EQ(platform::WSAEACCES, log_.close_error) << user;
  }
}

// A proxy played by hand: it answers what the test tells it to.
class RawProxyTest : public AdapterTest {
 protected:
  // Accepts and reads on every pump round until |until| appears anywhere in the text. Whatever was
  // read along with the marker is returned too and is not kept for the next call. On a timeout the
  // test is marked failed but the partial text still comes back.
  std::string ReadRequest(const std::string& until = "\r\n\r\n") {
    std::string request;
    EXPECT_TRUE(PumpUntil(&thread_, [&] {
      peer_.TryAccept();
      peer_.ReadAvailable(&request);
      return request.find(until) != std::string::npos;
    }));
    return request;
  }

  RawTcpPeer peer_;
};

TEST_F(RawProxyTest, HttpsProxyToPort80SendsNoConnect) {
  auto proxy = std::make_unique<AsyncHttpsProxySocket>(NewSocket(), "agent", Loopback(peer_.port()),
                                                       "", Password(""));
  Open(proxy.get(), SocketAddress("example.org", 80, false));
  ASSERT_TRUE(log_.Has("connect"));
  const std::string request = "GET http://example.org/ HTTP/1.0\r\n\r\n";
  ASSERT_EQ(static_cast<int>(request.size()), proxy->Send(request.data(), request.size()));
  // Comparing the whole text, not searching in it, proves that no CONNECT or other header went out
  // ahead of the request.
  EXPECT_EQ(request, ReadRequest());
}

TEST_F(RawProxyTest, HttpsProxySkipsADecimalBodyAndKeepsTunnelledBytes) {
  auto proxy = std::make_unique<AsyncHttpsProxySocket>(NewSocket(), "agent", Loopback(peer_.port()),
                                                       "alice", Password("pw"));
  // Open cannot be used here: it would pump until the handshake ends, which needs the replies this
  // test sends further down.
  log_.Watch(proxy.get());
  proxy->Connect(SocketAddress("example.org", 5222, false));
  std::string first = ReadRequest();
  // A position of 0 requires the request line to be the very first thing sent.
  EXPECT_EQ(0u, first.find("CONNECT example.org:5222 HTTP/1.0\r\n"));
  EXPECT_NE(std::string::npos, first.find("\r\nHost: example.org\r\n"));
  // "010" is ten bytes, not eight: an octal reading would take the body's
  // last two bytes for the start of the next response.
  ASSERT_TRUE(peer_.Send("HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"
                         "Proxy-Connection: Keep-Alive\r\nContent-Length: 010\r\n\r\n"
                         "0123456789"));
  std::string second = ReadRequest();
  EXPECT_NE(std::string::npos, second.find("\r\nProxy-Authorization: Basic YWxpY2U6cHc=\r\n"));
  // The response head and the first tunnelled bytes leave in one send, so the adapter may read
  // them together. It must stop at the blank line and hand on the rest as data.
  ASSERT_TRUE(peer_.Send("HTTP/1.0 200 Connection established\r\n\r\nfirst bytes"));
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return log_.received == "first bytes"; }));
  std::vector<std::string> events = WithoutWrites(log_.events);
  ASSERT_GE(events.size(), 2u);
  // The connect event has to come before the read event, or a user would be offered data on a
  // tunnel not yet reported open.
  EXPECT_EQ("connect", events[0]);
  EXPECT_EQ("read", events[1]);
}

TEST_F(RawProxyTest, PseudoTlsWaitsForTheWholeServerHello) {
  static constexpr unsigned char kServerHello[79] = {
      0x16, 0x03, 0x01, 0x00, 0x4a, 0x02, 0x00, 0x00, 0x46, 0x03, 0x01, 0x42, 0x85, 0x45,
      0xa7, 0x27, 0xa9, 0x5d, 0xa0, 0xb3, 0xc5, 0xe7, 0x53, 0xda, 0x48, 0x2b, 0x3f, 0xc6,
      0x5a, 0xca, 0x89, 0xc1, 0x58, 0x52, 0xa1, 0x78, 0x3c, 0x5b, 0x17, 0x46, 0x00, 0x85,
      0x3f, 0x20, 0x0e, 0xd3, 0x06, 0x72, 0x5b, 0x5b, 0x1b, 0x5f, 0x15, 0xac, 0x13, 0xf9,
      0x88, 0x53, 0x9d, 0x9b, 0xe8, 0x3d, 0x7b, 0x0c, 0x30, 0x32, 0x6e, 0x38, 0x4d, 0xa2,
      0x75, 0x57, 0x41, 0x6c, 0x34, 0x5c, 0x00, 0x04, 0x00};
  const std::string hello(reinterpret_cast<const char*>(kServerHello), sizeof(kServerHello));
  // The second round alters the server's reply, to show that its content is compared and not
  // merely counted.
  for (bool good : {true, false}) {
    RawTcpPeer peer;
    log_ = SocketEventLog();
    auto ssl = std::make_unique<AsyncSSLSocket>(NewSocket());
    log_.Watch(ssl.get());
    ssl->Connect(Loopback(peer.port()));
    std::string client_hello;
    ASSERT_TRUE(PumpUntil(&thread_, [&] {
      peer.TryAccept();
      peer.ReadAvailable(&client_hello);
      // 72 bytes are the 69 ahead of the tail plus the 3 compared below. As substr(69) runs to the
      // end, that comparison also fails if more than 72 arrived.
      return client_hello.size() >= 72;
    }));
    EXPECT_EQ(std::string("\x80\x46\x01\x03\x01", 5), client_hello.substr(0, 5));
    EXPECT_EQ(std::string("\x39\xf1\xea", 3), client_hello.substr(69));
    char buffer[8];
    // Until the server's hello is complete the user can neither send nor receive, although the TCP
    // connection is already up.
    EXPECT_EQ(-1, ssl->Send("x", 1));
    EXPECT_EQ(platform::WSAEWOULDBLOCK, ssl->GetError());
    EXPECT_EQ(-1, ssl->Recv(buffer, sizeof(buffer)));

    std::string reply = hello;
    // Byte 40 lies within the first 78 bytes sent, so the mismatch is already delivered when the
    // next check expects no event: the verdict waits for the full 79 bytes.
    if (!good) reply[40] ^= 1;
    ASSERT_TRUE(peer.Send(reply.substr(0, 78)));
    // There is no event to wait for, so a fixed number of short rounds gives a premature one the
    // chance to show.
    for (int i = 0; i < 20; ++i) thread_.ProcessMessages(1);
    EXPECT_TRUE(WithoutWrites(log_.events).empty());
    // The last hello byte and the payload go together: 1 + 4 bytes in the good round, of which
    // just "data" may reach the user.
    ASSERT_TRUE(peer.Send(reply.substr(78) + (good ? "data" : "")));
    ASSERT_TRUE(PumpUntil(&thread_, [&] {
      return good ? log_.received == "data" : log_.closed();
    }));
    if (good) {
      EXPECT_EQ("connect", WithoutWrites(log_.events)[0]);
    } else {
      // A wrong hello closes with error 0, unlike refused proxy credentials, which close with
      // WSAEACCES.
      EXPECT_EQ(0, log_.close_error);
      EXPECT_FALSE(log_.Has("connect"));
    }
  }
}

TEST_F(AdapterTest, Socks5ThroughMicrosocks) {
  ASSERT_NE(0, echo_port_);
  SocksProxy open_proxy;
  SocksProxy guarded_proxy(testing_support::kProxyUser, testing_support::kProxyPassword);
  ASSERT_TRUE(open_proxy.ready());
  ASSERT_TRUE(guarded_proxy.ready());
  struct Case {
    int port;
    const char* user;
    const char* password;
    int close_error;  // -1: the tunnel opens
  } cases[] = {
      {open_proxy.port(), "", "", -1},
      // microsocks without users takes no user name either way.
      {open_proxy.port(), "alice", "anything", -1},
      {guarded_proxy.port(), testing_support::kProxyUser, testing_support::kProxyPassword, -1},
      {guarded_proxy.port(), testing_support::kProxyUser, "wrong", platform::WSAEACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    log_ = SocketEventLog();
    auto socks = std::make_unique<AsyncSocksProxySocket>(NewSocket(), Loopback(c.port), c.user,
                                                         Password(c.password));
    Open(socks.get(), Loopback(echo_port_));
    // Refused cases end here, since there is no tunnel to send through.
    if (c.close_error >= 0) {
      EXPECT_EQ(c.close_error, log_.close_error);
      continue;
    }
    ASSERT_TRUE(log_.Has("connect")) << log_.close_error;
    EXPECT_EQ(Loopback(echo_port_), socks->GetRemoteAddress());
    ExpectEcho(socks.get(), "socks tunnel");
  }
}

// SOCKS5 carries these lengths in a single byte, so 255 is the longest field and 256 would wrap to
// 0. Each case makes one field too long: user, password, then host name.
TEST_F(RawProxyTest, Socks5RefusesOverlongFieldsBeforeSendingAnything) {
  const std::string long_text(256, 'a');
  struct Case {
    std::string user;
    std::string password;
    SocketAddress destination;
  } cases[] = {
      {long_text, "pw", Loopback(80)},
      {"alice", long_text, Loopback(80)},
      {"", "", SocketAddress(long_text, 80, false)},
  };
  for (const Case& c : cases) {
    auto socks = std::make_unique<AsyncSocksProxySocket>(NewSocket(), Loopback(peer_.port()),
                                                         c.user, Password(c.password));
    // The refusal comes straight from Connect, not from a later close event, so nothing needs
    // pumping before the check.
    EXPECT_EQ(-1, socks->Connect(c.destination));
    EXPECT_EQ(platform::WSAEINVAL, socks->GetError());
  }
  thread_.ProcessMessages(10);
  // No connection is waiting at the peer even after pumping, so the fields were checked before the
  // proxy was contacted at all.
  EXPECT_FALSE(peer_.TryAccept());
  // 255 bytes still fit.
  auto socks = std::make_unique<AsyncSocksProxySocket>(NewSocket(), Loopback(peer_.port()),
                                                       std::string(255, 'u'), Password("p"));
  socks->Connect(SocketAddress(std::string(255, 'h'), 80, false));
  // The length is passed explicitly because the greeting contains a zero byte, which would
  // otherwise end the string after two bytes.
  std::string hello = ReadRequest(std::string("\x05\x02\x00\x02", 4));
  ASSERT_TRUE(peer_.Send(std::string("\x05\x02", 2)));
  // "p" works as the end marker because the user name consists of 'u' alone, so the first "p" is
  // the password, the last byte of the message.
  std::string auth = ReadRequest("p");
  // Three single bytes (version, user length, password length), 255 for the user name and 1 for
  // the password make 259.
  ASSERT_EQ(3u + 255u + 1u, auth.size());
  EXPECT_EQ('\xff', auth[1]);
}

}  // namespace
}  // namespace talk_base
