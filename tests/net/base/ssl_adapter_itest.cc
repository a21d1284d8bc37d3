// The TLS adapter against `openssl s_server` as a real far end: a page
// fetched over TLS 1.2 and TLS 1.3 with the test CA trusted, and a
// self-signed server refused unless bad certificates are ignored.
#include "net/base/ssl_adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/base/thread.h"
#include "platform/socket_error.h"
#include "tests/support/peer_process.h"
#include "tests/support/pump.h"
#include "tests/support/ssl_test_client.h"
#include "tests/support/test_ca.h"

namespace {

using testing_support::CertFiles;
using testing_support::PeerProcess;
using testing_support::PumpUntil;
using testing_support::SslTestClient;
using testing_support::TestCa;

// `openssl s_server -www` on a free port of 127.0.0.1: it answers a GET
// with a page about the connection and closes.
class WwwServer {
 public:
  WwwServer(const CertFiles& cert, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0",
                                     "-cert", cert.cert, "-key", cert.key, "-www"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string port;
    if (process_.Start(argv) && process_.WaitForOutputLine("^ACCEPT .*:([0-9]+)$", &port)) {
      port_ = std::stoi(port);
    }
  }

  int port() const { return port_; }
  std::string errors() const { return process_.err(); }

 private:
  PeerProcess process_;
  int port_ = 0;
};

class SslAdapterOpensslTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestCa::Get().ok()); }

  // Connects to |server| and runs until the handshake ends either way.
  void Handshake(SslTestClient* client, const WwwServer& server) {
    ASSERT_NE(server.port(), 0) << server.errors();
    ASSERT_EQ(client->adapter->StartSSL("localhost", false), 0);
    ASSERT_TRUE(client->ConnectTo(server.port()));
    ASSERT_TRUE(PumpUntil(thread_, [&] {
      return client->log.Has("connect") || client->log.closed();
    }));
  }

  talk_base::Thread* thread_ = talk_base::Thread::Current();
};

TEST_F(SslAdapterOpensslTest, FetchesAPageOverEachProtocolVersion) {
  const struct {
    const char* option;
    const char* protocol;
  } versions[] = {{"-tls1_2", "TLSv1.2"}, {"-tls1_3", "TLSv1.3"}};
  for (const auto& version : versions) {
    SCOPED_TRACE(version.protocol);
    WwwServer server(TestCa::Get().localhost(), {version.option});
    SslTestClient client(thread_);
    Handshake(&client, server);
    ASSERT_TRUE(client.log.Has("connect"));

    ASSERT_EQ(client.Send("GET / HTTP/1.0\r\n\r\n"), 18);
    // The server closes only once its close_notify has been answered.
    ASSERT_TRUE(PumpUntil(thread_, [&] { return client.log.closed(); }));
    const std::string& page = client.log.received;
    EXPECT_EQ(client.log.close_error, 0);
    EXPECT_EQ(page.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << page;
    EXPECT_NE(page.find(std::string("New, ") + version.protocol + ", Cipher is"),
              std::string::npos)
        << page;
    // All of it before the close.
    EXPECT_EQ(client.log.received_at_close, page.size());
    EXPECT_NE(page.find("</HTML>"), std::string::npos);
  }
}

TEST_F(SslAdapterOpensslTest, RefusesASelfSignedServerUnlessBadCertificatesAreIgnored) {
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "ignored" : "checked");
    WwwServer server(TestCa::Get().self_signed(), {});
    SslTestClient client(thread_);
    client.adapter->set_ignore_bad_cert(ignore);
    Handshake(&client, server);
    if (ignore) {
      EXPECT_TRUE(client.log.Has("connect"));
      EXPECT_FALSE(client.log.closed());
      continue;
    }
    // s_server hangs up once it has our alert; that close is the socket's,
    // and the owner has already been told why the handshake failed.
    ASSERT_TRUE(PumpUntil(thread_, [&] { return client.log.Has("socket close"); }));
    EXPECT_FALSE(client.log.Has("connect"));
    EXPECT_EQ(client.log.closes, 1);
    EXPECT_EQ(client.log.close_error, platform::SEC_E_UNTRUSTED_ROOT);
  }
}

}  // namespace
