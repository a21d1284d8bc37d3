// HttpServer against curl, and against a hand-driven client where the test
// must hold the connection still: keep-alive and close rules, the 500 for an
// unanswered response, bounded request bodies, CloseAll and late responses.
#include "net/base/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/memory_stream.h"
#include "net/base/open_file_cache.h"
#include "tests/support/http_test_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/wait_until.h"

namespace talk_base {
namespace {

using testing_support::WaitUntil;

using testing_support::HttpTestServer;
using testing_support::RunPeer;

constexpr size_t kBigBody = 16 * 1024 * 1024;  // more than loopback buffers

std::unique_ptr<MemoryStream> Body(const std::string& text) {
  auto stream = std::make_unique<MemoryStream>();
  stream->Write(text.data(), text.size(), nullptr, nullptr);
  stream->Rewind();
  return stream;
}

std::string DocumentText(const HttpData& data) {
  auto* memory = dynamic_cast<MemoryStream*>(data.document.get());
  size_t size = 0;
  if (!memory || !memory->GetSize(&size) || size == 0) return "";
  return std::string(memory->GetBuffer(), size);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// A blocking client socket with a small receive buffer, so that a large
// response stalls in the middle until the test reads it.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr),
                         sizeof(addr)) == 0;
  }
  ~RawClient() { Close(); }

  bool connected() const { return connected_; }
  bool SendText(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = send(fd_, text.data() + sent, text.size() - sent,
                       MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads to the end of the connection (or a reset); the byte count.
  size_t ReadToEnd() {
    size_t total = 0;
    char buffer[65536];
    while (true) {
      ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return total;
      total += static_cast<size_t>(n);
    }
  }
  // Reads until |text| has arrived |count| times; false when the
  // connection ends first or nothing comes for a generous while.
  bool ReadUntilSeen(const std::string& text, size_t count, std::string* received) {
    char buffer[65536];
    while (Count(*received, text) < count) {
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, 30000) <= 0) return false;
      ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      received->append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads to the end of the connection and gives what arrived; a server
  // that keeps the connection open is given |seconds| before the read
  // gives up.
  std::string ReadAll(int seconds = 20) {
    timeval timeout{seconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string text;
    char buffer[65536];
    while (true) {
      ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        timed_out_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        return text;
      }
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  bool timed_out() const { return timed_out_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool timed_out_ = false;
};

class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest()
      : server_([this](HttpServer* server, HttpTransaction* t) {
          Handle(server, t);
        }) {}

  void SetUp() override { ASSERT_TRUE(server_.listening()); }

  // Runs on the server thread.
  void Handle(HttpServer* server, HttpTransaction* t) {
    const std::string& path = t->request.path;
    if (path == "/hello") {
      t->response.SetSuccess("text/plain", Body("hello world"));
    } else if (path == "/cached") {
      std::string file_path;
      {
        std::lock_guard<std::mutex> lock(cached_mutex_);
        file_path = cached_path_;
      }
      std::unique_ptr<StreamInterface> file = files_.OpenStream(file_path);
      if (!file) {
        t->response.SetError(404);
      } else {
        t->response.SetSuccess("text/plain", std::move(file));
      }
    } else if (path == "/echo") {
      t->response.SetSuccess("application/octet-stream",
                             Body(DocumentText(t->request)));
    } else if (path == "/big") {
      t->response.SetSuccess("application/octet-stream",
                             Body(std::string(kBigBody, 'b')));
    } else if (path == "/hold") {
      held_ = t;
      return;
    }
    // Anything else is answered without a single header.
    server->Respond(t);
  }

  std::string TempFile(const std::string& content) {
    char name[] = "/tmp/quorvane-http-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    close(fd);
    temp_files_.push_back(name);
    return name;
  }

  void TearDown() override {
    for (const std::string& name : temp_files_) unlink(name.c_str());
  }

  std::string Curl(std::vector<std::string> args, int* code = nullptr) {
    std::vector<std::string> argv = {"curl", "-sS", "-D", "-", "-H", "Expect:"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out, err;
    int exit_code = RunPeer(argv, &out, &err);
    if (code) {
      *code = exit_code;
    } else {
      EXPECT_EQ(exit_code, 0) << err;
    }
    return out;
  }

  std::mutex cached_mutex_;
  std::string cached_path_;  // what /cached serves; under cached_mutex_
  // The server thread's. What it learnt of a file is trusted for the whole
  // test, so that a file cut short between two requests is still the kept
  // one however long a loaded machine takes between them.
  OpenFileCache files_{OpenFileCache::Options{.valid_ms = 10 * 60 * 1000}};
  HttpTestServer server_;
  HttpTransaction* held_ = nullptr;  // owned by the test while held
  std::vector<std::string> temp_files_;
};

TEST_F(HttpServerTest, TwoKeptAliveRequestsShareOneConnection) {
  std::string out = Curl({server_.url("/hello"), server_.url("/hello")});
  EXPECT_EQ(Count(out, "HTTP/1.1 200"), 2u) << out;
  EXPECT_EQ(Count(out, "Connection: Keep-Alive"), 2u) << out;
  EXPECT_EQ(Count(out, "Content-Length: 11"), 2u) << out;
  EXPECT_EQ(Count(out, "hello world"), 2u) << out;
  EXPECT_EQ(server_.request_ids(), (std::vector<int>{1, 1}));
  // curl hangs up at the end; the stream comes back once, for that id.
  ASSERT_TRUE(WaitUntil(
      [&] { return server_.closed_ids().size() == 1; }));
  EXPECT_EQ(server_.closed_ids(), std::vector<int>{1});
  auto done = server_.completions();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].error, 0);
  EXPECT_EQ(done[1].error, 0);

  // Ids are never reused.
  Curl({server_.url("/hello")});
  EXPECT_EQ(server_.request_ids(), (std::vector<int>{1, 1, 2}));
}

// Requests with and without bodies, one after the other on one connection:
// each is answered with its own body, none with what the last one sent.
TEST_F(HttpServerTest, EachRequestOnAConnectionHasItsOwnBody) {
  // Options end at each --next: every part asks for its headers again.
  std::string out = Curl({"--data-binary", "first", server_.url("/echo"), "--next", "-D", "-",
                          server_.url("/echo"), "--next", "-D", "-", "--data-binary", "second",
                          server_.url("/echo"), "--next", "-D", "-", server_.url("/echo")});
  EXPECT_EQ(server_.request_ids(), (std::vector<int>{1, 1, 1, 1})) << "one connection";
  std::vector<std::string> bodies;
  for (size_t at = out.find("\r\n\r\n"); at != std::string::npos;
       at = out.find("\r\n\r\n", at + 4)) {
    size_t end = out.find("HTTP/1.1", at);
    bodies.push_back(out.substr(at + 4, end == std::string::npos ? end : end - at - 4));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "", "second", ""})) << out;
}

// A file served from an open-file cache: kept open across requests, and a
// file cut short while it is trusted is never answered as if whole.
TEST_F(HttpServerTest, CachedFileIsServedAndNeverCutShortSilently) {
  const std::string file = TempFile("0123456789");
  {
    std::lock_guard<std::mutex> lock(cached_mutex_);
    cached_path_ = file;
  }
  std::string out = Curl({server_.url("/cached"), server_.url("/cached")});
  EXPECT_EQ(Count(out, "Content-Length: 10\r\n"), 2u) << out;
  EXPECT_EQ(Count(out, "0123456789"), 2u) << out;

  usleep(1500000);
  ASSERT_EQ(truncate(file.c_str(), 2), 0);
  int code = 0;
  out = Curl({server_.url("/cached")}, &code);
  EXPECT_NE(code, 0) << "the client saw a complete answer: " << out;
  EXPECT_EQ(out.find("0123456789"), std::string::npos) << out;
  ASSERT_TRUE(WaitUntil([&] { return server_.completions().size() == 3; }));
  EXPECT_NE(server_.completions()[2].error, 0) << "the server took it for a success";
}

TEST_F(HttpServerTest, ConnectionCloseIsAnsweredAndTheStreamHandedBack) {
  std::string out = Curl({"-H", "Connection: close", server_.url("/hello")});
  EXPECT_NE(out.find("Connection: Close"), std::string::npos) << out;
  EXPECT_NE(out.find("hello world"), std::string::npos) << out;
  ASSERT_TRUE(WaitUntil(
      [&] { return server_.closed_ids().size() == 1; }));
  ASSERT_EQ(server_.completions().size(), 1u);
  EXPECT_EQ(server_.completions()[0].error, 0);

  // An HTTP/1.0 request without keep-alive gets the same.
  out = Curl({"-0", server_.url("/hello")});
  EXPECT_NE(out.find("Connection: Close"), std::string::npos) << out;
}

TEST_F(HttpServerTest, ResponseWithoutHeadersBecomes500) {
  std::string out = Curl({server_.url("/unanswered")});
  EXPECT_NE(out.find("HTTP/1.1 500"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Length: 0"), std::string::npos) << out;
}

TEST_F(HttpServerTest, ChunkedUploadArrivesWhole) {
  std::string content;
  for (int i = 0; content.size() < 40000; ++i) {
    content += std::to_string(i) + ",";
  }
  std::string file = TempFile(content);
  std::string out =
      Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + file,
            server_.url("/echo")});
  EXPECT_NE(out.find("HTTP/1.1 200"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n\r\n" + content), std::string::npos);
  EXPECT_NE(out.find("Content-Length: " + std::to_string(content.size())),
            std::string::npos)
      << out.substr(0, 300);
}

TEST_F(HttpServerTest, OversizedRequestBodyEndsTheConnection) {
  std::string file =
      TempFile(std::string(HttpServer::kMaxRequestBodySize + 1, 'u'));
  for (bool chunked : {false, true}) {
    std::vector<std::string> args = {"--data-binary", "@" + file,
                                     server_.url("/echo")};
    if (chunked) {
      args.insert(args.begin(), {"-H", "Transfer-Encoding: chunked"});
    }
    int code = 0;
    std::string out = Curl(args, &code);
    EXPECT_NE(code, 0) << (chunked ? "chunked " : "") << out;
    EXPECT_EQ(out.find("HTTP/1.1"), std::string::npos) << out;
  }
  EXPECT_TRUE(server_.request_ids().empty());
  ASSERT_TRUE(WaitUntil(
      [&] { return server_.closed_ids().size() == 2; }));

  // A body right at the limit is still served.
  std::string fits = TempFile(std::string(HttpServer::kMaxRequestBodySize, 'u'));
  std::string out = Curl({"--data-binary", "@" + fits, server_.url("/echo")});
  EXPECT_NE(out.find("HTTP/1.1 200"), std::string::npos);
}

// Waits until the server is stuck sending /big to a client that reads
// nothing; the connection's id.
int StallOnBigResponse(HttpTestServer& server, RawClient& client) {
  EXPECT_TRUE(client.connected());
  EXPECT_TRUE(client.SendText("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(WaitUntil(
      [&] { return server.request_ids().size() == 1; }));
  server.RunOnThread([] {});  // the response has been started
  EXPECT_TRUE(server.completions().empty());
  return server.request_ids()[0];
}

TEST_F(HttpServerTest, CloseAllWithoutForceLetsTheResponseFinish) {
  RawClient client(server_.port());
  int id = StallOnBigResponse(server_, client);
  server_.RunOnThread([&] { server_.server()->CloseAll(false); });
  EXPECT_TRUE(server_.closed_ids().empty());

  size_t received = client.ReadToEnd();  // ends when the stream is handed back
  EXPECT_GT(received, kBigBody);
  ASSERT_TRUE(WaitUntil(
      [&] { return server_.closed_ids().size() == 1; }));
  EXPECT_EQ(server_.closed_ids()[0], id);
  ASSERT_EQ(server_.completions().size(), 1u);
  EXPECT_EQ(server_.completions()[0].error, 0);
}

TEST_F(HttpServerTest, CloseAllWithForceEndsEveryConnectionAtOnce) {
  RawClient client(server_.port());
  int id = StallOnBigResponse(server_, client);
  RawClient idle(server_.port());
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(WaitUntil([&] { return server_.accepted() == 2; }));
  server_.RunOnThread([&] { server_.server()->CloseAll(true); });
  std::vector<int> closed = server_.closed_ids();
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0], id);
  EXPECT_LT(client.ReadToEnd(), kBigBody);
  EXPECT_TRUE(server_.completions().empty());
}

TEST_F(HttpServerTest, LateResponseForAClosedConnectionIsDropped) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.SendText("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(WaitUntil(
      [&] { return server_.request_ids().size() == 1; }));
  client.Close();
  ASSERT_TRUE(WaitUntil(
      [&] { return server_.closed_ids().size() == 1; }));
  server_.RunOnThread([&] {
    ASSERT_NE(held_, nullptr);
    held_->response.SetSuccess("text/plain", Body("too late"));
    server_.server()->Respond(held_);  // deleted, nothing sent
    held_ = nullptr;
  });
  EXPECT_TRUE(server_.completions().empty());
}

// The next request arrives while the owner still holds the last one: its
// read event finds no receive under way, so the receive that follows the
// response must read at once instead of waiting for an event that already
// went by.
TEST_F(HttpServerTest, RequestArrivingWhileTheLastIsHeldIsAnsweredAfterIt) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.SendText("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(HttpTestServer::WaitFor(
      [&] { return server_.request_ids().size() == 1; }));
  ASSERT_TRUE(client.SendText("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
  // A few rounds of the server's loop, in which the read event comes.
  for (int i = 0; i < 3; ++i) server_.RunOnThread([] {});
  server_.RunOnThread([&] {
    ASSERT_NE(held_, nullptr);
    held_->response.SetSuccess("text/plain", Body("held back"));
    server_.server()->Respond(held_);
    held_ = nullptr;
  });
  std::string received;
  ASSERT_TRUE(client.ReadUntilSeen("HTTP/1.1 200", 2, &received)) << received;
  ASSERT_TRUE(client.ReadUntilSeen("hello world", 1, &received)) << received;
  EXPECT_LT(received.find("held back"), received.find("hello world"));
}

TEST_F(HttpServerTest, MalformedRequestEndsTheConnection) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.SendText("BREW /pot HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.ReadToEnd(), 0u);
  ASSERT_TRUE(WaitUntil(
      [&] { return server_.closed_ids().size() == 1; }));
  EXPECT_TRUE(server_.request_ids().empty());
}

// A request framed both ways could be read differently by a proxy in
// front of us: it is answered by its chunks, and then the connection ends,
// so that nothing after it is taken as a request of its own.
TEST_F(HttpServerTest, RequestWithLengthAndChunkingIsAnsweredThenTheConnectionCloses) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.SendText(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
      "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string answer = client.ReadAll();
  EXPECT_FALSE(client.timed_out()) << "the connection stayed open";
  EXPECT_EQ(Count(answer, "HTTP/1.1 "), 1u) << answer;
  EXPECT_NE(answer.find("Connection: Close\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\n\r\nhello"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("hello world"), std::string::npos) << answer;
  EXPECT_EQ(server_.request_ids().size(), 1u);
}

TEST_F(HttpServerTest, ContentLengthsMustAgree) {
  {
    RawClient client(server_.port());
    ASSERT_TRUE(client.SendText(
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
        "Content-Length: 5\r\n\r\nhello"));
    EXPECT_EQ(client.ReadAll(), "");
    EXPECT_FALSE(client.timed_out());
    EXPECT_TRUE(server_.request_ids().empty());
  }
  RawClient client(server_.port());
  ASSERT_TRUE(client.SendText(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
      "Content-Length: 3\r\nConnection: close\r\n\r\nabc"));
  const std::string answer = client.ReadAll();
  EXPECT_NE(answer.find("\r\n\r\nabc"), std::string::npos) << answer;
}

}  // namespace
}  // namespace talk_base
