// Redirection targets and the server text of requests.
#include "net/base/http_client.h"

#include <gtest/gtest.h>

namespace talk_base {
namespace {

TEST(HttpUrlTest, Parses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    const char* path;
    const char* query;
    bool secure;
  } cases[] = {
      {"http://example.org/a/b?x=1&y", true, "example.org", 80, "/a/b", "?x=1&y", false},
      {"HTTPS://Example.org:8443/p", true, "Example.org", 8443, "/p", "", true},
      {"http://h", true, "h", 80, "/", "", false},
      {"http://h:81", true, "h", 81, "/", "", false},
      {"http://h/p:81", true, "h", 80, "/p:81", "", false},
      {"http://1.2.3.4:99999/", false, "", 0, "", "", false},
      {"http://h:8x/", false, "", 0, "", "", false},
      {"/relative", false, "", 0, "", "", false},
      {"ftp://h/", false, "", 0, "", "", false},
  };
  for (const Case& c : cases) {
    HttpUrl url;
    EXPECT_EQ(c.ok, url.Parse(c.text)) << c.text;
    EXPECT_EQ(c.host, url.host) << c.text;
    EXPECT_EQ(c.port, url.port) << c.text;
    EXPECT_EQ(c.path, url.path) << c.text;
    EXPECT_EQ(c.query, url.query) << c.text;
    EXPECT_EQ(c.secure, url.secure) << c.text;
  }
}

TEST(HttpClientTest, HostHeaderNamesTheServer) {
  struct Case {
    SocketAddress server;
    const char* host;
  } cases[] = {
      {SocketAddress("example.org", 80, false), "example.org"},
      {SocketAddress("example.org", 8080, false), "example.org:8080"},
      // A server given by its number alone still has a name to send.
      {SocketAddress(0x7F000001, 80), "127.0.0.1"},
      {SocketAddress(0x7F000001, 81), "127.0.0.1:81"},
  };
  for (const Case& c : cases) {
    HttpClient client("agent", nullptr);
    client.SetServer(c.server);
    std::string host;
    EXPECT_TRUE(client.request().HasHeader(HEADER_HOST, &host));
    EXPECT_EQ(c.host, host);
  }
}

}  // namespace
}  // namespace talk_base
