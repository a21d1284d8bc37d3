// The HTTP client against nginx (redirections, keep-alive, the cache) and
// through squid (proxy authentication with Basic, Digest and NTLM).
#include "net/base/http_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/base/disk_cache.h"
#include "net/base/memory_stream.h"
#include "net/base/reuse_socket_pool.h"
#include "net/base/thread.h"
#include "platform/client_security_context.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/proxy_peers.h"
#include "tests/support/pump.h"
#include "tests/support/raw_tcp_peer.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wait_until.h"

namespace talk_base {
namespace {

using testing_support::NginxPeer;
using testing_support::PumpUntil;
using testing_support::RawTcpPeer;
using testing_support::ScratchFolder;
using testing_support::SquidProxy;

constexpr char kClientServerConfig[] = R"(
    location = /moved { return 301 /file.txt; }
    location = /found { return 302 /file.txt; }
    location = /see-other { return 303 /file.txt; }
    location = /chain { return 302 /found; }
    location = /loop { return 302 /loop; }
    location = /close { keepalive_timeout 0; }
    location = /rel/absolute-path { absolute_redirect off; return 302 /file.txt; }
    location = /rel/a/relative { return 302 "sibling.txt"; }
    location = /rel/a/dots { return 302 "../b/./../up.txt"; }
    location = /rel/a/dot-segments-above-the-root { return 302 "../../../../file.txt"; }
    location = /rel/query { if ($arg_y = 2) { return 200 "query y=2\n"; } return 302 "?y=2"; }
    location = /rel/scheme-relative {
      absolute_redirect off;
      return 302 "//$host:$server_port/file.txt";
    }
    location = /rel/not-http { return 302 "ftp://127.0.0.1/file.txt"; }
    location = /other-host { return 302 "http://localhost:$server_port/file.txt"; }
    location = /other-host-closing {
      keepalive_timeout 0;
      return 302 "http://localhost:$server_port/file.txt";
    }
    location = /other-host-refusing { return 302 "http://localhost:1/file.txt"; }
    location = /not-modified { expires 1h; return 304; }
    location = /choices { return 300 "pick one\n"; }
    location = /use-proxy { return 305 "no proxy here\n"; }
    location /fresh/ { expires 1h; }
    location /stale/ { expires -1; }
)";

class HttpClientTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new NginxPeer(kClientServerConfig);
    nginx_->WriteFile("file.txt", "hello from nginx\n");
    nginx_->WriteFile("close", "closing\n");
    nginx_->WriteFile("rel/a/sibling.txt", "hello from nginx\n");
    nginx_->WriteFile("rel/up.txt", "hello from nginx\n");
    WriteCachedDoc("fresh");
    WriteCachedDoc("stale");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  static void WriteCachedDoc(const std::string& name) {
    nginx_->WriteFile(name + "/doc.txt", "cached " + name + " body\n");
  }

  void SetUp() override {
    ASSERT_TRUE(nginx_->ready());
    client_.SignalHttpClientComplete.connect(this, &HttpClientTest::OnComplete);
  }

  void OnComplete(HttpClient*, int error) {
    ++completions_;
    error_ = error;
  }

  // One GET (or |method|) of |path| on nginx; false when it never ended.
  bool Fetch(const std::string& path, HttpMethod method = HTTP_GET,
             const std::string& body = std::string()) {
    int before = completions_;
    client_.request().Clear(true);
    client_.request().method = method;
    client_.request().path = path;
    if (!body.empty()) {
      auto document = std::make_unique<MemoryStream>();
      document->Write(body.data(), body.size(), nullptr, nullptr);
      document->Rewind();
      client_.request().SetContent("application/x-www-form-urlencoded", std::move(document));
    }
    client_.response().Clear(true);
    client_.response().document = std::make_unique<MemoryStream>();
    client_.SetServer(SocketAddress("127.0.0.1", nginx_->port(), false));
    client_.Start();
    return PumpUntil(&thread_, [&] { return completions_ > before; });
  }

  std::string Body() const {
    auto* memory = static_cast<MemoryStream*>(client_.response().document.get());
    if (memory == nullptr || memory->GetBuffer() == nullptr) return std::string();
    size_t size = 0;
    memory->GetSize(&size);
    return std::string(memory->GetBuffer(), size);
  }

  static NginxPeer* nginx_;
  AutoThread thread_;
  ReuseSocketPool pool_{thread_.socketserver()};
  HttpClient client_{"quorvane-test", &pool_};
  int completions_ = 0;
  int error_ = -1;
};

NginxPeer* HttpClientTest::nginx_ = nullptr;

class PosixCache : public PosixDiskCache {};

TEST_F(HttpClientTest, KeepAliveReusesTheConnectionUntilTheServerCloses) {
  size_t first = nginx_->Requests().size();
  ASSERT_TRUE(Fetch("/file.txt"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(200u, client_.response().status_code);
  EXPECT_EQ("hello from nginx\n", Body());
  ASSERT_TRUE(Fetch("/close"));
  EXPECT_EQ("closing\n", Body());
  ASSERT_TRUE(Fetch("/file.txt"));
  EXPECT_EQ("hello from nginx\n", Body());

  auto log = nginx_->Requests();
  ASSERT_EQ(first + 3, log.size());
  EXPECT_EQ(log[first].connection, log[first + 1].connection);
  EXPECT_NE(log[first + 1].connection, log[first + 2].connection);
}

TEST_F(HttpClientTest, FollowsRedirections) {
  struct Case {
    const char* path;
    HttpMethod method;
    std::vector<std::string> expected_log;  // method, path, status per request
  } cases[] = {
      {"/moved", HTTP_GET, {"GET /moved 301", "GET /file.txt 200"}},
      {"/chain", HTTP_GET, {"GET /chain 302", "GET /found 302", "GET /file.txt 200"}},
      // 303 turns the POST into a GET without a body.
      {"/see-other", HTTP_POST, {"POST /see-other 303", "GET /file.txt 200"}},
  };
  for (const Case& c : cases) {
    size_t first = nginx_->Requests().size();
    ASSERT_TRUE(Fetch(c.path, c.method, c.method == HTTP_POST ? "a=1&b=2" : "")) << c.path;
    EXPECT_EQ(0, error_) << c.path;
    EXPECT_EQ(200u, client_.response().status_code) << c.path;
    EXPECT_EQ("hello from nginx\n", Body()) << c.path;
    EXPECT_EQ(HTTP_GET, client_.request().method) << c.path;
    EXPECT_EQ(nullptr, client_.request().document) << c.path;
    auto log = nginx_->Requests();
    ASSERT_EQ(first + c.expected_log.size(), log.size()) << c.path;
    for (size_t i = 0; i < c.expected_log.size(); ++i) {
      const auto& entry = log[first + i];
      EXPECT_EQ(c.expected_log[i],
                entry.method + " " + entry.uri + " " + std::to_string(entry.status));
    }
  }
}

// A redirection to another host name leaves the kept-alive connection for
// a new one; every such exchange ends, whatever the timing of the old
// connection's close.
TEST_F(HttpClientTest, RedirectionsToAnotherHostNameAlwaysEnd) {
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(Fetch("/file.txt")) << "run " << i;
    ASSERT_TRUE(Fetch("/other-host")) << "run " << i;
    ASSERT_EQ(0, error_) << "run " << i;
    ASSERT_EQ(200u, client_.response().status_code) << "run " << i;
    ASSERT_EQ("hello from nginx\n", Body()) << "run " << i;
  }
}

// The same with the old connection closed by the server as the redirection
// arrives, and with a new host that refuses the connection: each exchange
// ends, the second with an error.
TEST_F(HttpClientTest, RedirectionsToAnotherHostNameEndWhateverTheConnections) {
  struct Case {
    const char* path;
    bool succeeds;
  } cases[] = {{"/other-host-closing", true}, {"/other-host-refusing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(Fetch("/file.txt")) << "run " << i;
      ASSERT_TRUE(Fetch(c.path)) << "run " << i;
      if (c.succeeds) {
        ASSERT_EQ(0, error_) << "run " << i;
        ASSERT_EQ("hello from nginx\n", Body()) << "run " << i;
      } else {
        ASSERT_NE(0, error_) << "run " << i;
      }
    }
  }
}

// A Location may be relative; it is resolved against the URL of the
// request that was redirected.
TEST_F(HttpClientTest, FollowsRelativeRedirections) {
  struct Case {
    const char* path;
    const char* target;  // the second request nginx sees
    const char* body;
  } cases[] = {
      {"/rel/absolute-path", "/file.txt", "hello from nginx\n"},
      {"/rel/a/relative", "/rel/a/sibling.txt", "hello from nginx\n"},
      {"/rel/a/dots", "/rel/up.txt", "hello from nginx\n"},
      {"/rel/a/dot-segments-above-the-root", "/file.txt", "hello from nginx\n"},
      {"/rel/query?x=1", "/rel/query?y=2", "query y=2\n"},
      {"/rel/scheme-relative", "/file.txt", "hello from nginx\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    size_t first = nginx_->Requests().size();
    ASSERT_TRUE(Fetch(c.path));
    EXPECT_EQ(0, error_);
    EXPECT_EQ(200u, client_.response().status_code);
    EXPECT_EQ(c.body, Body());
    EXPECT_EQ(nginx_->port(), client_.server().GetPort());
    auto log = nginx_->Requests();
    ASSERT_EQ(first + 2, log.size());
    EXPECT_EQ(c.path, log[first].uri);
    EXPECT_EQ(302, log[first].status);
    EXPECT_EQ(c.target, log[first + 1].uri);
    EXPECT_EQ(200, log[first + 1].status);
  }
}

TEST_F(HttpClientTest, RedirectionToAnotherSchemeEndsTheExchange) {
  size_t first = nginx_->Requests().size();
  ASSERT_TRUE(Fetch("/rel/not-http"));
  EXPECT_EQ(HTTP_ERROR_PROTOCOL, error_);
  EXPECT_EQ(302u, client_.response().status_code);
  EXPECT_EQ(first + 1, nginx_->Requests().size());
}

TEST_F(HttpClientTest, EndlessRedirectionsStopAfterTwenty) {
  size_t first = nginx_->Requests().size();
  ASSERT_TRUE(Fetch("/loop"));
  EXPECT_EQ(HTTP_ERROR_PROTOCOL, error_);
  EXPECT_EQ(302u, client_.response().status_code);
  EXPECT_EQ(first + 1 + HttpClient::kMaxRedirects, nginx_->Requests().size());
}

TEST_F(HttpClientTest, StopAtRedirectHandsTheResponseBack) {
  client_.set_stop_at_redirect(true);
  ASSERT_TRUE(Fetch("/moved"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(301u, client_.response().status_code);
  std::string location;
  EXPECT_TRUE(client_.response().HasHeader(HEADER_LOCATION, &location));
  EXPECT_NE(std::string::npos, location.find("/file.txt"));
  EXPECT_NE(std::string::npos, Body().find("301"));  // nginx's own page
}

// A 304, and a 3xx that names no other place, is the answer itself: the
// exchange ends with it (error 0, its body kept) and nothing is followed.
// A 304 is never kept in the cache, even with an expiry date: it has no
// body to serve later.
TEST_F(HttpClientTest, ThreeHundredsWithoutATargetAreAnswersNotRedirections) {
  ScratchFolder folder;
  PosixCache cache;
  ASSERT_TRUE(cache.Initialize(folder.path(), 1 << 20));
  struct Case {
    const char* path;
    uint32_t status;
    const char* body;
  } cases[] = {
      {"/not-modified", 304, ""},
      {"/not-modified", 304, ""},  // again: not answered from the cache
      {"/choices", 300, "pick one\n"},
      {"/use-proxy", 305, "no proxy here\n"},
  };
  client_.set_cache(&cache);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t first = nginx_->Requests().size();
    ASSERT_TRUE(Fetch(c.path));
    EXPECT_EQ(0, error_);
    EXPECT_EQ(c.status, client_.response().status_code);
    EXPECT_FALSE(client_.response().HasHeader(HEADER_LOCATION, nullptr));
    EXPECT_EQ(c.body, Body());
    EXPECT_EQ(first + 1, nginx_->Requests().size());
  }
  client_.set_cache(nullptr);

  // The caller's own conditional request, without a cache.
  ASSERT_TRUE(Fetch("/file.txt"));
  std::string etag;
  ASSERT_TRUE(client_.response().HasHeader(HEADER_ETAG, &etag));
  const int before = completions_;
  client_.request().Clear(true);
  client_.request().path = "/file.txt";
  client_.request().SetHeader(HEADER_IF_NONE_MATCH, etag, true);
  client_.response().Clear(true);
  client_.response().document = std::make_unique<MemoryStream>();
  client_.SetServer(SocketAddress("127.0.0.1", nginx_->port(), false));
  client_.Start();
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return completions_ > before; }));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(304u, client_.response().status_code);
  EXPECT_EQ("", Body());
}

TEST_F(HttpClientTest, RequestWithTransferEncodingIsNeverSent) {
  size_t first = nginx_->Requests().size();
  client_.request().Clear(true);
  client_.request().path = "/file.txt";
  client_.request().SetHeader(HEADER_TRANSFER_ENCODING, "chunked");
  client_.SetServer(SocketAddress("127.0.0.1", nginx_->port(), false));
  client_.Start();
  // A GET that follows on the same thread is served first: nothing of the
  // refused request went out in between.
  ASSERT_TRUE(Fetch("/close"));
  EXPECT_EQ(1, completions_);
  auto log = nginx_->Requests();
  ASSERT_EQ(first + 1, log.size());
  EXPECT_EQ("/close", log[first].uri);
}

// A server that answers with interim responses before the final one, as
// the test scripts them.
class HttpClientInterimTest : public ::testing::Test, public sigslot::has_slots {
 public:
  void OnComplete(HttpClient*, int error) {
    ++completions_;
    error_ = error;
  }
  void OnHeaders(const HttpClient* client, bool, size_t) {
    statuses_.push_back(client->response().status_code);
  }

 protected:
  void SetUp() override {
    client_.SignalHttpClientComplete.connect(this, &HttpClientInterimTest::OnComplete);
    client_.SignalHeaderAvailable.connect(this, &HttpClientInterimTest::OnHeaders);
  }

  // Starts a GET of |path| on |peer|, its body kept in memory; true once
  // the peer holds the whole request.
  bool AskPeer(RawTcpPeer& peer, const std::string& path) {
    client_.request().Clear(true);
    client_.request().path = path;
    client_.response().Clear(true);
    client_.response().document = std::make_unique<MemoryStream>();
    client_.SetServer(SocketAddress("127.0.0.1", peer.port(), false));
    client_.Start();
    if (!PumpUntil(&thread_, [&] { return peer.TryAccept(); })) return false;
    std::string request;
    return PumpUntil(&thread_, [&] {
      peer.ReadAvailable(&request);
      return request.find("\r\n\r\n") != std::string::npos;
    });
  }

  MemoryStream* Document() const {
    return static_cast<MemoryStream*>(client_.response().document.get());
  }
  std::string Body() const {
    size_t size = 0;
    if (Document() == nullptr || !Document()->GetSize(&size) || size == 0) return std::string();
    return std::string(Document()->GetBuffer(), size);
  }

  AutoThread thread_;
  ReuseSocketPool pool_{thread_.socketserver()};
  HttpClient client_{"quorvane-test", &pool_};
  int completions_ = 0;
  int error_ = -1;
  std::vector<uint32_t> statuses_;
};

TEST_F(HttpClientInterimTest, InterimResponsesAreDroppedWhetherTheyArriveAloneOrNot) {
  const std::string final_response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> reads;
  } cases[] = {
      {"100 and the response in one read", {"HTTP/1.1 100 Continue\r\n\r\n" + final_response}},
      {"100, then the response", {"HTTP/1.1 100 Continue\r\n\r\n", final_response}},
      {"103 and the response in one read", {hints + final_response}},
      {"100, then 103, then the response",
       {"HTTP/1.1 100 Continue\r\n\r\n", hints, final_response}},
      {"100 and 103 in one read, then the response",
       {"HTTP/1.1 100 Continue\r\n\r\n" + hints, final_response}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTcpPeer peer;
    ASSERT_NE(peer.port(), 0);
    statuses_.clear();
    const int before = completions_;
    ASSERT_TRUE(AskPeer(peer, "/"));
    size_t interim_seen = 0;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      ASSERT_TRUE(peer.Send(c.reads[i]));
      if (i + 1 == c.reads.size()) break;
      // The client has parsed this read before the next one goes out.
      for (size_t at = c.reads[i].find("HTTP/1.1 1"); at != std::string::npos;
           at = c.reads[i].find("HTTP/1.1 1", at + 1)) {
        ++interim_seen;
      }
      ASSERT_TRUE(PumpUntil(&thread_, [&] { return statuses_.size() >= interim_seen; }));
    }
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return completions_ > before; }));
    EXPECT_EQ(completions_, before + 1);
    EXPECT_EQ(error_, 0);
    EXPECT_EQ(client_.response().status_code, 200u);
    EXPECT_FALSE(client_.response().HasHeader("Link", nullptr));
    EXPECT_EQ(Body(), "ok");
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), 200u);
  }
}

// A body kept in memory has a bound: an announced length past it is
// refused before anything is reserved (sizes are 64-bit: a length of 4 GiB
// and more would be reserved at once), and a chunked or read-to-close body
// fails where it passes the bound, however long the server goes on; the
// connection goes with the failed response.
using HttpClientBodyLimitTest = HttpClientInterimTest;

TEST_F(HttpClientBodyLimitTest, ABodyKeptInMemoryEndsAtItsBound) {
  constexpr size_t kLimit = 64 * 1024;
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "key=value\r\n";
  char size_line[16];
  std::snprintf(size_line, sizeof(size_line), "%zx\r\n", lines.size());
  const std::string chunk = size_line + lines + "\r\n";
  struct Row {
    const char* name;
    std::string head;
    // Sent over and over after the head until the client goes, or once.
    std::string body;
    bool endless;
    int error;
  } rows[] = {
      {"a length at the bound", ok + "Content-Length: 65536\r\n\r\n", std::string(kLimit, 'x'),
       false, HTTP_ERROR_NONE},
      {"a length one byte past the bound", ok + "Content-Length: 65537\r\n\r\n", lines, false,
       HTTP_ERROR_OVERFLOW},
      {"a length of 4 GiB and more", ok + "Content-Length: 4294967301\r\n\r\n", lines, false,
       HTTP_ERROR_OVERFLOW},
      {"a chunked body that never ends", ok + "Transfer-Encoding: chunked\r\n\r\n", chunk, true,
       HTTP_ERROR_OVERFLOW},
      {"a body read to the close that never ends", ok + "Connection: close\r\n\r\n", lines, true,
       HTTP_ERROR_OVERFLOW},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawTcpPeer peer;
    ASSERT_NE(peer.port(), 0);
    const int before = completions_;
    client_.set_body_limit(kLimit);
    ASSERT_TRUE(AskPeer(peer, "/create_session"));
    std::string pending = row.head + row.body;
    size_t sent = 0;
    bool gone = false;
    // As much as the connection takes each time round.
    auto feed = [&] {
      while (!gone) {
        if (pending.empty() && row.endless) pending = row.body;
        if (pending.empty()) return;
        const ssize_t n = peer.SendSome(pending);
        if (n <= 0) {
          gone = n < 0;
          return;
        }
        pending.erase(0, static_cast<size_t>(n));
        sent += static_cast<size_t>(n);
      }
    };
    const bool ended = PumpUntil(&thread_, [&] {
      feed();
      return completions_ > before;
    });
    ASSERT_TRUE(ended) << "sent " << sent << " bytes";
    EXPECT_EQ(completions_, before + 1);
    EXPECT_EQ(error_, row.error);
    MemoryStream* memory = Document();
    ASSERT_NE(memory, nullptr);
    const size_t size = Body().size();
    if (row.error == HTTP_ERROR_NONE) {
      EXPECT_EQ(size, kLimit);
      continue;
    }
    EXPECT_LE(size, kLimit);
    // A growing buffer at most doubles.
    EXPECT_LE(memory->GetCapacity(), 2 * kLimit) << "far more than the bound was set aside";
    if (!row.endless) {
      EXPECT_EQ(memory->GetCapacity(), 0u) << "an announced length was reserved";
    }
    // The client closed the connection: the rest of the response is not
    // read as the next one.
    std::string rest;
    EXPECT_TRUE(PumpUntil(&thread_, [&] {
      return peer.SendSome(std::string(4096, 'y')) < 0 || peer.ReadAvailable(&rest) == 0;
    })) << "the connection stayed open";
  }
}

// A 307 or 308 that lost its "Location" on the way (nginx always sends
// one): the answer itself, not an error.
TEST_F(HttpClientInterimTest, TemporaryAndPermanentRedirectionsWithoutATargetAreAnswers) {
  for (const char* status : {"307 Temporary Redirect", "308 Permanent Redirect"}) {
    SCOPED_TRACE(status);
    RawTcpPeer peer;
    ASSERT_NE(peer.port(), 0);
    const int before = completions_;
    ASSERT_TRUE(AskPeer(peer, "/"));
    ASSERT_TRUE(peer.Send(std::string("HTTP/1.1 ") + status +
                          "\r\nContent-Length: 7\r\n\r\nnowhere"));
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return completions_ > before; }));
    EXPECT_EQ(error_, 0);
    EXPECT_EQ(client_.response().status_code, static_cast<uint32_t>(std::atoi(status)));
    EXPECT_EQ(Body(), "nowhere");
  }
}

// A fresh client whose server has sent a 302 to another host name before
// the client even saw its connection open: the whole redirection is read
// while the connect event is still being delivered, and the same pooled
// stream is connected anew for the target. Every exchange ends once, with
// the target's answer.
TEST_F(HttpClientInterimTest, ARedirectionReadWithTheConnectEventReachesItsTarget) {
  using testing_support::WaitUntil;
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    RawTcpPeer first;
    RawTcpPeer target;
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(target.port(), 0);
    ReuseSocketPool pool(thread_.socketserver());
    HttpClient client("quorvane-test", &pool);
    client.SignalHttpClientComplete.connect(this, &HttpClientInterimTest::OnComplete);
    const int before = completions_;
    client.request().path = "/moved";
    client.response().document = std::make_unique<MemoryStream>();
    client.SetServer(SocketAddress("127.0.0.1", first.port(), false));
    client.Start();
    // The client's loop does not run meanwhile: the answer is there before
    // the client learns that it is connected.
    ASSERT_TRUE(WaitUntil([&] { return first.TryAccept(); }));
    ASSERT_TRUE(first.Send(
        "HTTP/1.1 302 Found\r\nLocation: http://localhost:" + std::to_string(target.port()) +
        "/file.txt\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return target.TryAccept() || completions_ > before; }))
        << "the redirection's target was never asked";
    ASSERT_EQ(completions_, before) << "ended before the target answered, error " << error_;
    std::string request;
    ASSERT_TRUE(PumpUntil(&thread_, [&] {
      target.ReadAvailable(&request);
      return request.find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(request.rfind("GET /file.txt HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Host: localhost:" + std::to_string(target.port()) + "\r\n"),
              std::string::npos)
        << request;
    ASSERT_TRUE(target.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthere"));
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return completions_ > before; }));
    EXPECT_EQ(completions_, before + 1);
    EXPECT_EQ(error_, 0);
    EXPECT_EQ(client.response().status_code, 200u);
    auto* memory = static_cast<MemoryStream*>(client.response().document.get());
    size_t size = 0;
    memory->GetSize(&size);
    EXPECT_EQ(std::string(memory->GetBuffer(), size), "there");
    // Nothing more follows the completion.
    thread_.ProcessMessages(20);
    EXPECT_EQ(completions_, before + 1);
  }
}

TEST_F(HttpClientTest, CacheServesFreshEntriesAndRevalidatesStaleOnes) {
  ScratchFolder folder;
  PosixCache cache;
  ASSERT_TRUE(cache.Initialize(folder.path(), 1 << 20));
  client_.set_cache(&cache);

  struct Case {
    const char* path;
    std::vector<int> second_fetch_log;  // statuses nginx logs for the repeat
  } cases[] = {
      {"/fresh/doc.txt", {}},
      // expires -1 makes the entry stale at once; its ETag revalidates it.
      {"/stale/doc.txt", {304}},
  };
  for (const Case& c : cases) {
    size_t first = nginx_->Requests().size();
    ASSERT_TRUE(Fetch(c.path)) << c.path;
    ASSERT_EQ(0, error_);
    const std::string body = Body();
    ASSERT_FALSE(body.empty());
    ASSERT_EQ(first + 1, nginx_->Requests().size());

    ASSERT_TRUE(Fetch(c.path)) << c.path;
    EXPECT_EQ(0, error_) << c.path;
    EXPECT_EQ(200u, client_.response().status_code) << c.path;
    EXPECT_EQ(body, Body()) << c.path;
    auto log = nginx_->Requests();
    ASSERT_EQ(first + 1 + c.second_fetch_log.size(), log.size()) << c.path;
    for (size_t i = 0; i < c.second_fetch_log.size(); ++i) {
      EXPECT_EQ(c.second_fetch_log[i], log[first + 1 + i].status) << c.path;
    }
  }
}

// Through squid: the client writes absolute requests for the proxy and
// answers its challenges. The pool's server is the proxy itself, which is
// what the proxy socket factory does for port 80.
class HttpClientProxyTest : public HttpClientTest {
 protected:
  static void SetUpTestSuite() {
    HttpClientTest::SetUpTestSuite();
    squid_ = new SquidProxy();
  }
  static void TearDownTestSuite() {
    delete squid_;
    squid_ = nullptr;
    HttpClientTest::TearDownTestSuite();
  }

  bool FetchThroughProxy(SquidProxy::Port port, const std::string& user,
                         const std::string& password) {
    ProxyInfo proxy;
    proxy.type = ProxyType::Https;
    proxy.address = SocketAddress("127.0.0.1", squid_->port(port), false);
    proxy.username = user;
    proxy.password = CryptString(InsecureCryptStringImpl(password));
    client_.set_proxy(proxy);
    int before = completions_;
    client_.request().Clear(true);
    client_.request().path =
        "http://127.0.0.1:" + std::to_string(nginx_->port()) + "/file.txt";
    client_.response().Clear(true);
    client_.response().document = std::make_unique<MemoryStream>();
    client_.SetServer(proxy.address);
    client_.Start();
    return PumpUntil(&thread_, [&] { return completions_ > before; });
  }

  static SquidProxy* squid_;
};

SquidProxy* HttpClientProxyTest::squid_ = nullptr;

TEST_F(HttpClientProxyTest, AnswersProxyChallenges) {
  ASSERT_TRUE(squid_->ready());
  struct Case {
    SquidProxy::Port port;
    const char* user;
    const char* password;
    uint32_t status;
  } cases[] = {
      {SquidProxy::kBasic, testing_support::kProxyUser, testing_support::kProxyPassword, 200},
      {SquidProxy::kBasic, testing_support::kProxyUser, "wrong", 407},
      {SquidProxy::kBasic, "", "", 407},
      {SquidProxy::kDigest, testing_support::kProxyUser, testing_support::kProxyPassword, 200},
      {SquidProxy::kDigest, testing_support::kProxyUser, "wrong", 407},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + c.user + " " + c.password);
    ASSERT_TRUE(FetchThroughProxy(c.port, c.user, c.password));
    EXPECT_EQ(0, error_);
    EXPECT_EQ(c.status, client_.response().status_code);
    if (c.status == 200) {
      EXPECT_EQ("hello from nginx\n", Body());
    }
  }
}

TEST_F(HttpClientProxyTest, NtlmHandshakeStartsOnOneConnectionAndStopsAtABadChallenge) {
  ASSERT_TRUE(squid_->ready());
  size_t first = squid_->Log().size();
  ASSERT_TRUE(FetchThroughProxy(SquidProxy::kNtlm, "EXAMPLE\\alice", "secret"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(407u, client_.response().status_code);
  platform::SecurityIdentity probe{"", "probe", "probe"};
  const bool have_ntlm = platform::ClientSecurityContext::Create(
                             platform::SecurityPackage::kNtlm, "localhost", &probe) != nullptr;
  // squid writes its log behind the answers; give it a generous while.
  const size_t expected = first + (have_ntlm ? 2 : 1);
  testing_support::WaitUntil([&] { return squid_->Log().size() >= expected; });
  auto log = squid_->Log();
  if (!have_ntlm) {
    // Without a mechanism the challenge is ignored: one request only.
    EXPECT_EQ(first + 1, log.size());
    GTEST_SKIP() << "no NTLM mechanism for GSSAPI installed";
  }
  // The negotiate message went out on the same connection; squid's test
  // helper then answers with a malformed challenge (its target name offset
  // points nowhere), which the mechanism refuses, and the client gives up
  // instead of looping.
  ASSERT_EQ(first + 2, log.size());
  EXPECT_EQ(log[first].client_port, log[first + 1].client_port);
}

}  // namespace
}  // namespace talk_base
