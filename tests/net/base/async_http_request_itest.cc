// Requests on a worker thread against nginx, openssl s_server and a
// listener that never answers; the completion arrives on the owner's thread.
#include "net/base/async_http_request.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/crypt_string.h"
#include "net/base/firewall_socket_server.h"
#include "net/base/memory_stream.h"
#include "net/base/thread.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_process.h"
#include "tests/support/proxy_peers.h"
#include "tests/support/pump.h"
#include "tests/support/raw_tcp_peer.h"
#include "tests/support/test_ca.h"

namespace talk_base {
namespace {

using testing_support::NginxPeer;
using testing_support::PeerProcess;
using testing_support::PumpUntil;
using testing_support::RawTcpPeer;
using testing_support::SquidProxy;
using testing_support::TestCa;

constexpr char kServerConfig[] = R"(
    location = /found { return 302 /chain; }
    location = /chain { return 302 /file.txt; }
    location = /see-other { return 303 /file.txt; }
)";

// Tells when a request object is really gone.
class TrackedRequest : public AsyncHttpRequest {
 public:
  TrackedRequest(bool* deleted) : AsyncHttpRequest("quorvane-test"), deleted_(deleted) {}

 protected:
  ~TrackedRequest() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

class AsyncHttpRequestTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new NginxPeer(kServerConfig);
    nginx_->WriteFile("file.txt", "hello from nginx\n");
  }
  static void TearDownTestSuite() { delete nginx_; }

  // Made on the owner's (this) thread, released right after Start.
  TrackedRequest* NewRequest(const std::string& host, int port, const std::string& path) {
    auto* request = new TrackedRequest(&deleted_);
    request->set_host(host);
    request->set_port(port);
    request->request().path = path;
    request->response().document = std::make_unique<MemoryStream>();
    request->SignalWorkDone.connect(this, &AsyncHttpRequestTest::OnWorkDone);
    return request;
  }

  void Run(TrackedRequest* request) {
    request->Start();
    request->Release();
    ASSERT_TRUE(PumpUntil(owner_, [&] { return done_; }, 60000));
    EXPECT_TRUE(deleted_);
  }

  void OnWorkDone(SignalThread* thread) {
    EXPECT_EQ(owner_, Thread::Current());
    auto* request = static_cast<AsyncHttpRequest*>(thread);
    done_ = true;
    status_ = request->response().status_code;
    has_document_ = request->response().document != nullptr;
    if (auto* memory = static_cast<MemoryStream*>(request->response().document.get())) {
      size_t size = 0;
      memory->GetSize(&size);
      if (size > 0) body_.assign(memory->GetBuffer(), size);
    }
    EXPECT_FALSE(deleted_);  // the object goes after its slots have run
    if (release_in_slot_) thread->Release();
    if (destroy_in_slot_) thread->Destroy();
  }

  static NginxPeer* nginx_;
  AutoThread thread_;
  // The thread the requests report to: this one's Thread, whichever wraps it.
  Thread* owner_ = Thread::Current();
  bool done_ = false;
  bool deleted_ = false;
  bool release_in_slot_ = false;
  bool destroy_in_slot_ = false;
  uint32_t status_ = 0;
  bool has_document_ = false;
  std::string body_;
};

NginxPeer* AsyncHttpRequestTest::nginx_ = nullptr;

TEST_F(AsyncHttpRequestTest, FetchesAndFollowsRedirections) {
  ASSERT_TRUE(nginx_->ready());
  struct Case {
    const char* path;
    HttpMethod method;
    std::vector<std::string> log;
  } cases[] = {
      {"/file.txt", HTTP_GET, {"GET /file.txt 200"}},
      {"/found", HTTP_GET, {"GET /found 302", "GET /chain 302", "GET /file.txt 200"}},
      {"/see-other", HTTP_POST, {"POST /see-other 303", "GET /file.txt 200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    done_ = deleted_ = false;
    body_.clear();
    size_t first = nginx_->Requests().size();
    TrackedRequest* request = NewRequest("127.0.0.1", nginx_->port(), c.path);
    request->request().method = c.method;
    if (c.method == HTTP_POST) {
      auto form = std::make_unique<MemoryStream>();
      form->Write("a=1", 3, nullptr, nullptr);
      form->Rewind();
      request->request().SetContent("application/x-www-form-urlencoded", std::move(form));
    }
    Run(request);
    EXPECT_EQ(200u, status_);
    EXPECT_EQ("hello from nginx\n", body_);
    auto log = nginx_->Requests();
    ASSERT_EQ(first + c.log.size(), log.size());
    for (size_t i = 0; i < c.log.size(); ++i) {
      const auto& entry = log[first + i];
      EXPECT_EQ(c.log[i], entry.method + " " + entry.uri + " " + std::to_string(entry.status));
    }
  }
}

TEST_F(AsyncHttpRequestTest, SilentServerEndsAtTheTimeOut) {
  RawTcpPeer silent;  // accepts (in the kernel) and never answers
  TrackedRequest* request = NewRequest("127.0.0.1", silent.port(), "/");
  request->set_timeout(300);
  Run(request);
  EXPECT_EQ(500u, status_);
  EXPECT_FALSE(has_document_);
}

TEST_F(AsyncHttpRequestTest, FirewalledRequestFailsWithoutConnecting) {
  ASSERT_TRUE(nginx_->ready());
  FirewallRegistry firewall;
  firewall.AddRule(false, FP_TCP, FD_OUT, SocketAddress(0u, nginx_->port()));
  size_t first = nginx_->Requests().size();
  TrackedRequest* request = NewRequest("127.0.0.1", nginx_->port(), "/file.txt");
  request->set_firewall(&firewall);
  Run(request);
  EXPECT_EQ(500u, status_);
  EXPECT_EQ(first, nginx_->Requests().size());
}

TEST_F(AsyncHttpRequestTest, FetchesOverTls) {
  const TestCa& ca = TestCa::Get();
  ASSERT_TRUE(ca.ok());
  PeerProcess server;
  std::string port;
  ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                            ca.localhost().cert, "-key", ca.localhost().key, "-www"}));
  ASSERT_TRUE(server.WaitForOutputLine("^ACCEPT .*:([0-9]+)$", &port));
  TrackedRequest* request = NewRequest("localhost", std::stoi(port), "/");
  request->set_secure(true);
  Run(request);
  EXPECT_EQ(200u, status_);
  EXPECT_NE(std::string::npos, body_.find("s_server")) << body_;
}

TEST_F(AsyncHttpRequestTest, ReleaseFromTheSlotFreesAfterTheSignal) {
  ASSERT_TRUE(nginx_->ready());
  release_in_slot_ = true;
  TrackedRequest* request = NewRequest("127.0.0.1", nginx_->port(), "/file.txt");
  request->Start();
  request->Start();  // ignored: one exchange
  ASSERT_TRUE(PumpUntil(owner_, [&] { return done_; }, 60000));
  EXPECT_TRUE(deleted_);
  EXPECT_EQ(200u, status_);
}

// Under ThreadSanitizer this also shows that the worker has ended before
// any destructor runs: the subclass's destructor would otherwise race with
// the worker's call of the virtual DoWork.
TEST_F(AsyncHttpRequestTest, DestroyingARunningRequestRaisesNothing) {
  RawTcpPeer silent;
  auto* request = NewRequest("127.0.0.1", silent.port(), "/");
  request->Start();
  request->Destroy();  // ends the exchange at once instead of after 30 s
  EXPECT_TRUE(deleted_);
  owner_->ProcessMessages(10);
  EXPECT_FALSE(done_);
}

TEST_F(AsyncHttpRequestTest, DestroyFromTheSlotFreesAfterTheSignal) {
  ASSERT_TRUE(nginx_->ready());
  destroy_in_slot_ = true;
  TrackedRequest* request = NewRequest("127.0.0.1", nginx_->port(), "/file.txt");
  request->Start();
  ASSERT_TRUE(PumpUntil(owner_, [&] { return done_; }, 60000));
  EXPECT_TRUE(deleted_);
  EXPECT_EQ(200u, status_);
}

// Through an HTTP proxy a request to port 80 is written in absolute form and
// sent to the proxy as it is; to any other port it goes through a CONNECT
// tunnel in relative form. squid asks for Basic authentication either way:
// the client answers it in the first case, the proxy adapter in the second.
TEST_F(AsyncHttpRequestTest, GoesThroughAnHttpProxyByPort) {
  ASSERT_TRUE(nginx_->ready());
  SquidProxy squid;
  ASSERT_TRUE(squid.ready());
  ProxyInfo proxy;
  proxy.type = ProxyType::Https;
  proxy.address = SocketAddress("127.0.0.1", squid.port(SquidProxy::kBasicKeepAlive), false);
  proxy.username = testing_support::kProxyUser;
  proxy.password =
      CryptString(InsecureCryptStringImpl(testing_support::kProxyPassword));

  // Another port: tunnelled; nginx sees the relative form.
  size_t nginx_first = nginx_->Requests().size();
  TrackedRequest* request = NewRequest("127.0.0.1", nginx_->port(), "/file.txt");
  request->set_proxy(proxy);
  Run(request);
  EXPECT_EQ(200u, status_);
  EXPECT_EQ("hello from nginx\n", body_);
  auto nginx_log = nginx_->Requests();
  ASSERT_EQ(nginx_first + 1, nginx_log.size());
  EXPECT_EQ("/file.txt", nginx_log[nginx_first].uri);
  const std::string tunnel = "127.0.0.1:" + std::to_string(nginx_->port());
  // squid logs a tunnel once it has closed.
  auto authenticated_after = [&](size_t first) {
    auto log = squid.Log();
    for (size_t i = first; i < log.size(); ++i) {
      if (log[i].user == testing_support::kProxyUser) return true;
    }
    return false;
  };
  ASSERT_TRUE(PumpUntil(owner_, [&] { return authenticated_after(0); }));
  auto squid_log = squid.Log();
  for (const auto& entry : squid_log) {
    EXPECT_EQ("CONNECT", entry.method);
    EXPECT_EQ(tunnel, entry.url);
  }
  EXPECT_EQ(200, squid_log.back().status);
  EXPECT_EQ(testing_support::kProxyUser, squid_log.back().user);

  // Port 80: no tunnel; squid gets the absolute form and fetches it itself
  // (whatever answers there, if anything, decides the status).
  done_ = deleted_ = false;
  const size_t squid_first = squid_log.size();
  request = NewRequest("127.0.0.1", 80, "/file.txt");
  request->set_proxy(proxy);
  Run(request);
  EXPECT_NE(407u, status_);
  ASSERT_TRUE(PumpUntil(owner_, [&] { return authenticated_after(squid_first); }));
  squid_log = squid.Log();
  for (size_t i = squid_first; i < squid_log.size(); ++i) {
    EXPECT_EQ("GET", squid_log[i].method);
    EXPECT_EQ("http://127.0.0.1/file.txt", squid_log[i].url);
  }
  EXPECT_EQ(testing_support::kProxyUser, squid_log.back().user);
  EXPECT_NE(407, squid_log.back().status);
}

}  // namespace
}  // namespace talk_base
