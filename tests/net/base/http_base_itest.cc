// The transfer engine over real TCP connections: canned responses that socat
// plays into the connection, and a chunked request that socat records.
#include "net/base/http_base.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/memory_stream.h"
#include "net/base/socket_stream.h"
#include "net/base/thread.h"
#include "tests/support/peer_process.h"
#include "tests/support/pump.h"

namespace talk_base {
namespace {

using testing_support::PeerProcess;
using testing_support::PumpUntil;

// Runs the engine against a socat process over loopback TCP, with this class recording how each
// exchange ends. The test listens, socat connects to it, and the accepted socket becomes the
// stream that the engine is attached to. For receiving, socat copies a prepared file into the
// connection; for sending, it writes what it gets to a file that the test then decodes. Accepting
// and transferring go on while the thread is pumped, so each step waits for its result with
// PumpUntil. When socat is the reader, the stream must be closed before waiting for it to exit.
class Notify : public IHttpNotify {
 public:
  std::vector<HttpError> done;
  std::vector<HttpError> idle_closed;
  HttpError OnHeadersReceived(bool, size_t&) override { return HTTP_ERROR_NONE; }
  void OnExchangeDone(HttpMode, HttpError error) override { done.push_back(error); }
  void OnIdleClosed(HttpError error) override { idle_closed.push_back(error); }
};

// Accepts the one connection socat makes to us.
class Acceptor : public sigslot::has_slots {
 public:
  explicit Acceptor(SocketServer* ss) : socket_(ss->CreateAsyncSocket(SOCK_STREAM)) {
    // Port 0 takes a free port; port() gives the number that socat is told to connect to.
    socket_->Bind(SocketAddress(INADDR_LOOPBACK, 0));
    socket_->Listen(1);
    socket_->SignalReadEvent.connect(this, &Acceptor::OnAccept);
  }
  int port() const { return socket_->GetLocalAddress().GetPort(); }
  // Null until OnAccept has run; ConnectFrom waits for that and then moves the socket out.
  std::unique_ptr<AsyncSocket> accepted;

 private:
  void OnAccept(AsyncSocket* socket) {
    SocketAddress peer;
    accepted = socket->Accept(&peer);
  }
  std::unique_ptr<AsyncSocket> socket_;
};

// Letters repeat every 26 bytes. A 40000-byte chunk therefore starts 12 letters further on than
// the one before it, and misplaced data shows in a comparison.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

// Sizes are written in hex: 100000 bytes in chunks of 40000 become 9c40, 9c40 and 4e20, then the
// closing zero chunk. An empty body gives the zero chunk alone. The chunk size must not be 0, or
// the loop would not advance.
std::string Chunked(const std::string& body, size_t chunk) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += chunk) {
    std::string piece = body.substr(at, chunk);
    char size[16];
    std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

class HttpBaseSocatTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The result is ignored, since a name handed out without a file may not exist.
    for (const std::string& name : files_) unlink(name.c_str());
  }
  std::string TempPath(const std::string& content, bool create = true) {
    // mkstemp writes the final name into this array, so it cannot be a string literal.
    char name[] = "/tmp/quorvane-canned-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (create) {
      EXPECT_EQ(write(fd, content.data(), content.size()),
                static_cast<ssize_t>(content.size()));
    }
    close(fd);
    // Only the free name is wanted here: socat creates the file itself. The name is still listed,
    // so TearDown removes what socat wrote.
    if (!create) unlink(name);
    files_.push_back(name);
    return name;
  }
  // A stream over the connection that socat makes to us, copying one way
  // between |other| and that connection.
  std::unique_ptr<SocketStream> ConnectFrom(PeerProcess* socat,
                                            const std::string& other,
                                            bool from_us) {
    // Must be listening before socat starts. It lives only for this call; the accepted socket is
    // moved out and outlives it.
    Acceptor acceptor(thread_.socketserver());
    std::string us = "TCP:127.0.0.1:" + std::to_string(acceptor.port());
    // With -u socat copies from its first address to its second, so the order of the two sets the
    // direction.
    EXPECT_TRUE(from_us ? socat->Start({"socat", "-u", us, other})
                        : socat->Start({"socat", "-u", other, us}));
    EXPECT_TRUE(PumpUntil(&thread_, [&] { return acceptor.accepted != nullptr; }));
    return std::make_unique<SocketStream>(std::move(acceptor.accepted));
  }

  AutoThread thread_;
  std::vector<std::string> files_;
};

TEST_F(HttpBaseSocatTest, ReadsCannedResponses) {
  const std::string body = Pattern(100000);  // several engine buffers
  // A length-delimited or chunked body ends by its own framing, a close-delimited one when the
  // connection closes. "cut short" declares 100001 bytes and gets 100000: the close is then an
  // error, yet the bytes that came stay in the document. "ten" is not a number, so that message
  // fails before any body.
  struct Case {
    const char* name;
    std::string canned;
    HttpError error;
    std::string body;
  } cases[] = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      Chunked(body, 40000),
       HTTP_ERROR_NONE, body},
      {"length-delimited",
       "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body,
       HTTP_ERROR_NONE, body},
      {"close-delimited", "HTTP/1.0 200 OK\r\n\r\n" + body, HTTP_ERROR_NONE,
       body},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100001\r\n\r\n" + body,
       HTTP_ERROR_DISCONNECTED, body},
      {"malformed", "HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n",
       HTTP_ERROR_PROTOCOL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerProcess socat;
    std::string file = TempPath(c.canned);
    auto stream = ConnectFrom(&socat, "OPEN:" + file, false);
    Notify notify;
    HttpBase base;
    base.notify(&notify);
    ASSERT_TRUE(base.Attach(stream.get()));
    HttpResponseData response;
    response.document = std::make_unique<MemoryStream>();
    base.Receive(&response);
    // Receive only starts the exchange here; the bytes arrive and the end is reported while the
    // thread is pumped.
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return !notify.done.empty(); }));
    EXPECT_EQ(notify.done[0], c.error);
    size_t size = 0;
    response.document->GetSize(&size);
    auto* memory = static_cast<MemoryStream*>(response.document.get());
    // An empty document is compared without touching its buffer.
    EXPECT_EQ(size ? std::string(memory->GetBuffer(), size) : "", c.body);
    base.Detach();
    // Exit status 0 shows that socat delivered the whole file, so the outcome above was not caused
    // by a broken peer.
    EXPECT_EQ(socat.Wait(), 0);
  }
}

TEST_F(HttpBaseSocatTest, SendsAnUnsizedBodyChunkedOnTheWire) {
  // Large enough for the connection to push back on the engine.
  const std::string body = Pattern(3 * 1024 * 1024 + 17);
  class Unsized : public MemoryStream {
   public:
    // Refusing to give a size is what makes the engine choose chunked encoding.
    bool GetSize(size_t*) const override { return false; }
  };
  auto document = std::make_unique<Unsized>();
  document->Write(body.data(), body.size(), nullptr, nullptr);
  // Writing leaves the position at the end; without the rewind the engine would find nothing to
  // read.
  document->Rewind();

  PeerProcess socat;
  std::string out = TempPath("", false);
  auto stream = ConnectFrom(&socat, "CREATE:" + out, true);
  Notify notify;
  HttpBase base;
  base.notify(&notify);
  ASSERT_TRUE(base.Attach(stream.get()));
  HttpRequestData request;
  request.method = HTTP_PUT;
  request.path = "/upload";
  request.SetContent("application/octet-stream", std::move(document));
  base.Send(&request);
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return !notify.done.empty(); }, 60000));
  EXPECT_EQ(notify.done[0], HTTP_ERROR_NONE);
  base.Detach();
  stream.reset();  // closes the connection: socat ends
  ASSERT_EQ(socat.Wait(), 0) << socat.err();

  // Read only after socat has exited, when the file is complete.
  std::ifstream file(out, std::ios::binary);
  std::stringstream wire;
  wire << file.rdbuf();
  // Chunk boundaries follow what the connection took at each write; the
  // framing is fixed: 8 hex digits per size, whole chunks, the last chunk.
  const std::string head =
      "PUT /upload HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const std::string sent = wire.str();
  ASSERT_EQ(sent.compare(0, head.size(), head), 0);
  std::string decoded;
  size_t at = head.size();
  // At the top of each round |at| is the start of a size line.
  while (true) {
    // Data chunks have eight-digit sizes, so one with leading zeros cannot be mistaken for this
    // short last chunk.
    if (sent.compare(at, 3, "0\r\n") == 0) break;
    ASSERT_LE(at + 10, sent.size());
    std::string size_line = sent.substr(at, 10);
    ASSERT_EQ(size_line.substr(8), "\r\n");
    // The first character that is not a lower-case hex digit must be the line end at index 8, so
    // all eight before it are digits.
    ASSERT_EQ(size_line.find_first_not_of("0123456789abcdef"), 8u) << size_line;
    size_t size = std::stoul(size_line.substr(0, 8), nullptr, 16);
    ASSERT_GT(size, 0u);
    // A buffer of 32768 bytes less 12 of framing: ten for the size line and two for the line end
    // after the data.
    ASSERT_LE(size, 32756u);
    decoded += sent.substr(at + 10, size);
    ASSERT_EQ(sent.substr(at + 10 + size, 2), "\r\n");
    // Steps over the size line, the data and the line end that follows it.
    at += 10 + size + 2;
  }
  // Nothing may follow the last chunk.
  EXPECT_EQ(sent.substr(at), "0\r\n\r\n");
  // Compared as a plain truth value so that a failure does not print megabytes; the sizes below
  // give a first hint instead.
  EXPECT_TRUE(decoded == body);
  EXPECT_EQ(decoded.size(), body.size());
}

}  // namespace
}  // namespace talk_base
