// Redirection targets and the server text of requests.
#include "net/base/http_client.h"

#include <gtest/gtest.h>

namespace talk_base {
namespace {

// Runs tables of inputs through three parts of the HTTP client without any network traffic. URL
// text is split into its fields, a redirection reference is merged with the URL of its request,
// and a server address is turned into a Host header. The tests share no state, and each row is
// checked on its own, so a new case is just a new row.
TEST(HttpUrlTest, Parses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    const char* path;
    // Keeps its leading question mark; it is empty when the URL has no query.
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
    // A fresh object per row matters: rows that fail to parse expect empty strings and port 0,
    // which values left from an earlier row would spoil.
    HttpUrl url;
    EXPECT_EQ(c.ok, url.Parse(c.text)) << c.text;
    EXPECT_EQ(c.host, url.host) << c.text;
    EXPECT_EQ(c.port, url.port) << c.text;
    EXPECT_EQ(c.path, url.path) << c.text;
    EXPECT_EQ(c.query, url.query) << c.text;
    EXPECT_EQ(c.secure, url.secure) << c.text;
  }
}

// The reference resolution examples of RFC 3986 (5.4.1 and 5.4.2), and
// the forms a Location takes in practice.
TEST(ResolveUrlTest, ResolvesReferencesAgainstTheRequestUrl) {
  // The last segment, "d;p", is dropped before a relative path is merged, so "../g" starts from
  // /b/c/ and gives /b/g. With "../../../g" two steps up reach the root and the third has no
  // effect, giving /g. The base query survives only when the reference is empty or just a
  // fragment.
  const std::string base = "http://a/b/c/d;p?q";
  struct Case {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http://other:81/x/../y?z", "http://other:81/y?z"},
      {"//other:8080/p", "http://other:8080/p"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveUrl(base, c.reference), c.resolved) << c.reference;
  }
  // A base without a path merges below the root.
  EXPECT_EQ(ResolveUrl("http://h:8080", "x?y"), "http://h:8080/x?y");
}

TEST(HttpClientTest, HostHeaderNamesTheServer) {
  struct Case {
    SocketAddress server;
    // Port 80 is left out of the expected text; other ports follow the name after a colon.
    const char* host;
  } cases[] = {
      {SocketAddress("example.org", 80, false), "example.org"},
      {SocketAddress("example.org", 8080, false), "example.org:8080"},
      // A server given by its number alone still has a name to send.
      {SocketAddress(0x7F000001, 80), "127.0.0.1"},
      {SocketAddress(0x7F000001, 81), "127.0.0.1:81"},
  };
  for (const Case& c : cases) {
    // The null pool is enough here because no request is started: SetServer alone must fill in the
    // header.
    HttpClient client("agent", nullptr);
    client.SetServer(c.server);
    std::string host;
    EXPECT_TRUE(client.request().HasHeader(HEADER_HOST, &host));
    EXPECT_EQ(c.host, host);
  }
}

}  // namespace
}  // namespace talk_base
