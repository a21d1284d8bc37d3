// The HTTP message model: header combining, start lines, keep-alive,
// attribute lists and dates.
#include "net/base/http_data.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "net/base/memory_stream.h"
#include "net/base/stream.h"

namespace talk_base {
namespace {

// Exercises the HTTP message types and the free helpers around them by direct calls, with no
// connection and no stream parser involved. Many tests are tables: a loop builds a new message or
// output for each row, makes one call and compares, printing the row's text on failure. Values
// collects the entries under one name in the order the message iterates them, so a test can tell
// one combined entry from several separate ones, which HasHeader alone can't show. Streams appear
// only as documents, whose presence and size decide the headers.
std::vector<std::string> Values(const HttpData& data, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : data) {
    if (EqualsIgnoreCase(key, name)) values.push_back(value);
  }
  return values;
}

TEST(HttpDataTest, TablesMapBothWaysIgnoringCase) {
  for (int id = 0; id < HEADER_COUNT; ++id) {
    // HEADER_COUNT is an id the loop never reaches, so a lookup that returned true without storing
    // a result would fail the comparison.
    HeaderId back = HEADER_COUNT;
    std::string lower = ToString(static_cast<HeaderId>(id));
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    ASSERT_TRUE(FromString(back, lower)) << lower;
    EXPECT_EQ(back, id);
  }
  // Starts as a different method from the one looked up, so that HTTP_HEAD below can only come
  // from the call.
  HttpMethod method = HTTP_GET;
  EXPECT_TRUE(FromString(method, "head"));
  EXPECT_EQ(method, HTTP_HEAD);
  EXPECT_FALSE(FromString(method, "GETX"));
  HeaderId header = HEADER_AGE;
  // A prefix of a known name must not match: the whole name is compared, only its case is ignored.
  EXPECT_FALSE(FromString(header, "Content-Len"));
  EXPECT_STREQ(ToString(HEADER_WWW_AUTHENTICATE), "WWW-Authenticate");
  EXPECT_STREQ(ToString(HTTP_VERSION_1_0), "1.0");
}

TEST(HttpDataTest, ChangeHeaderCombinesByMode) {
  // Under Auto a repeated name is joined into one comma-separated entry, except for Set-Cookie,
  // WWW-Authenticate and Proxy-Authenticate. Their values may contain commas themselves, so a
  // joined entry could not be split again. The lower-case rows show that the exception ignores
  // case as well.
  struct Case {
    const char* name;
    HeaderCombine combine;
    std::vector<std::string> expected;  // entries after adding a, then b
  } cases[] = {
      {"Cache-Control", HeaderCombine::Auto, {"a,b"}},
      {"Set-Cookie", HeaderCombine::Auto, {"a", "b"}},
      {"set-cookie", HeaderCombine::Auto, {"a", "b"}},
      {"www-authenticate", HeaderCombine::Auto, {"a", "b"}},
      {"Proxy-Authenticate", HeaderCombine::Auto, {"a", "b"}},
      {"X-Any", HeaderCombine::Append, {"a,b"}},
      {"X-Any", HeaderCombine::Add, {"a", "b"}},
      {"X-Any", HeaderCombine::Replace, {"b"}},
      {"X-Any", HeaderCombine::AddIfAbsent, {"a"}},
  };
  for (const Case& c : cases) {
    // A new message for each row, because the X-Any rows share a name and would otherwise see each
    // other's entries.
    HttpRequestData data;
    // The first call meets an empty message, so every mode has to store "a", even Replace and
    // AddIfAbsent; the modes differ only in what the second call does.
    data.ChangeHeader(c.name, "a", c.combine);
    data.ChangeHeader(c.name, "b", c.combine);
    EXPECT_EQ(Values(data, c.name), c.expected) << c.name;
  }
}

TEST(HttpDataTest, HeaderLookupIsCaseInsensitiveAndFindsTheFirst) {
  HttpResponseData data;
  data.ChangeHeader("Set-Cookie", "first", HeaderCombine::Add);
  // Add keeps a second entry even though the name differs only in case, which gives the lookup
  // below two candidates to choose from.
  data.ChangeHeader("SET-COOKIE", "second", HeaderCombine::Add);
  data.ChangeHeader("Age", "1", HeaderCombine::Add);
  std::string value;
  EXPECT_TRUE(data.HasHeader("set-cookie", &value));
  EXPECT_EQ(value, "first");
  // A null value pointer asks only whether the header is present.
  EXPECT_TRUE(data.HasHeader(HEADER_AGE, nullptr));
  // "Cookie" is the tail of "Set-Cookie", which is present; a partial match would wrongly succeed
  // here.
  EXPECT_FALSE(data.HasHeader("Cookie", &value));

  // The last argument says whether to overwrite: with false the existing "1" stays and "2" is
  // dropped.
  data.SetHeader(HEADER_AGE, "2", false);
  EXPECT_EQ(Values(data, "Age"), std::vector<std::string>{"1"});
  // Overwriting removes every entry of that name, whatever its spelling, so both "first" and
  // "second" give way to one value.
  data.SetHeader(HEADER_SET_COOKIE, "only", true);
  EXPECT_EQ(Values(data, "Set-Cookie"), std::vector<std::string>{"only"});

  // ClearHeader returns how many entries it removed; clearing an absent header gives 0 and is no
  // error.
  EXPECT_EQ(data.ClearHeader("age"), 1u);
  EXPECT_EQ(data.ClearHeader(HEADER_AGE), 0u);
}

TEST(HttpDataTest, ClearResetsLeaderAndOptionallyTheDocument) {
  HttpRequestData request;
  request.method = HTTP_POST;
  request.path = "/x";
  // Differs from the default of 1.1, so that the check after Clear proves the version is kept
  // while method, path and headers are reset.
  request.version = HTTP_VERSION_1_0;
  request.ChangeHeader("Host", "h", HeaderCombine::Add);
  request.document = std::make_unique<MemoryStream>();
  // The flag covers the document alone: false keeps the stream attached, true releases it.
  request.Clear(false);
  EXPECT_EQ(request.method, HTTP_GET);
  EXPECT_TRUE(request.path.empty());
  EXPECT_EQ(request.version, HTTP_VERSION_1_0);
  EXPECT_EQ(request.begin(), request.end());
  EXPECT_NE(request.document, nullptr);
  request.Clear(true);
  EXPECT_EQ(request.document, nullptr);

  HttpResponseData response;
  response.status_code = 200;
  response.message = "OK";
  response.Clear(false);
  // A cleared response falls back to 500 rather than 200, so one that is never filled in
  // afterwards reads as a failure, not as a success.
  EXPECT_EQ(response.status_code, 500u);
  EXPECT_TRUE(response.message.empty());
}

TEST(HttpDataTest, SetContentAnnouncesTheBodySizeOrChunking) {
  HttpResponseData response;
  auto sized = std::make_unique<MemoryStream>();
  size_t written = 0;
  sized->Write("hello", 5, &written, nullptr);
  // The stream was not rewound after the write, yet a length of 5 is expected: what is announced
  // is the size of the whole stream, not what remains to be read.
  response.SetSuccess("text/plain", std::move(sized));
  std::string value;
  EXPECT_EQ(response.status_code, 200u);
  ASSERT_TRUE(response.HasHeader(HEADER_CONTENT_LENGTH, &value));
  EXPECT_EQ(value, "5");
  EXPECT_TRUE(response.HasHeader(HEADER_CONTENT_TYPE, &value));
  EXPECT_EQ(value, "text/plain");
  // Length and chunking are alternatives: a body of known size gets only the length.
  EXPECT_FALSE(response.HasHeader(HEADER_TRANSFER_ENCODING, nullptr));

  HttpResponseData unsized;
  unsized.SetContent("application/octet-stream",
                     std::make_unique<NullStream>());
  // A null stream knows its size (0); only unknown sizes go chunked.
  EXPECT_TRUE(unsized.HasHeader(HEADER_CONTENT_LENGTH, &value));
  EXPECT_EQ(value, "0");

  HttpResponseData error;
  error.status_code = 200;
  error.message = "OK";
  // Starts from a filled-in success to show that SetError also drops the old message; otherwise
  // "OK" would be sent next to 404. The phrase for the code is supplied when the status line is
  // formatted.
  error.SetError(404);
  EXPECT_EQ(error.status_code, 404u);
  EXPECT_TRUE(error.message.empty());
  EXPECT_TRUE(error.HasHeader(HEADER_CONTENT_LENGTH, &value));
  EXPECT_EQ(value, "0");

  // No document: an empty body, not a crash.
  HttpResponseData none;
  none.SetSuccess("text/plain", nullptr);
  EXPECT_TRUE(none.HasHeader(HEADER_CONTENT_LENGTH, &value));
  EXPECT_EQ(value, "0");
}

TEST(HttpDataTest, FormatsLeaders) {
  char buffer[64];
  HttpRequestData request;
  request.path = "/index.html";
  // The returned length does not count the terminating NUL, so it can be used directly as the
  // string's size. Method and version are left at their defaults, GET and 1.1.
  size_t length = request.FormatLeader(buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, length), "GET /index.html HTTP/1.1");

  HttpResponseData response;
  response.version = HTTP_VERSION_1_0;
  response.status_code = 404;
  length = response.FormatLeader(buffer, sizeof(buffer));
  // Without a message the code's own phrase follows the space; a code
  // without one still has the space (an empty phrase).
  EXPECT_EQ(std::string(buffer, length), "HTTP/1.0 404 Not Found");
  response.message = "Gone Fishing";
  length = response.FormatLeader(buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, length), "HTTP/1.0 404 Gone Fishing");
  // The message has to be emptied first, since a message that is set takes precedence over the
  // code's own phrase.
  response.message.clear();
  response.status_code = 299;
  length = response.FormatLeader(buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, length), "HTTP/1.0 299 ");

  // Truncated to the buffer, NUL included.
  length = response.FormatLeader(buffer, 8);
  // Eight bytes hold seven characters and the NUL. The result is the number of characters stored,
  // 7, and not the 13 that the full line "HTTP/1.0 299 " would need.
  EXPECT_EQ(length, 7u);
  EXPECT_STREQ(buffer, "HTTP/1.");
}

TEST(HttpDataTest, ParsesRequestLines) {
  // Method names match in any case, but the "HTTP" of the version must be upper case, and only 1.0
  // and 1.1 are accepted. The path is taken as it stands, query included, and may be just "*".
  struct Case {
    const char* line;
    bool ok;
    HttpMethod method;
    const char* path;
    HttpVersion version;
  } cases[] = {
      {"GET /a HTTP/1.1", true, HTTP_GET, "/a", HTTP_VERSION_1_1},
      {"post /form?x=1 HTTP/1.0", true, HTTP_POST, "/form?x=1",
       HTTP_VERSION_1_0},
      {"HEAD * HTTP/1.1", true, HTTP_HEAD, "*", HTTP_VERSION_1_1},
      {"FETCH /a HTTP/1.1", false, HTTP_GET, "", HTTP_VERSION_1_1},
      {"GET /a HTTP/2.0", false, HTTP_GET, "", HTTP_VERSION_1_1},
      {"GET /a HTTP/1.2", false, HTTP_GET, "", HTTP_VERSION_1_1},
      {"GET /a", false, HTTP_GET, "", HTTP_VERSION_1_1},
      {"GET /a HTTP/1.", false, HTTP_GET, "", HTTP_VERSION_1_1},
      {"GET /a http/1.1", false, HTTP_GET, "", HTTP_VERSION_1_1},
      {"", false, HTTP_GET, "", HTTP_VERSION_1_1},
  };
  for (const Case& c : cases) {
    HttpRequestData request;
    std::string line = c.line;
    HttpError error = request.ParseLeader(line.data(), line.size());
    EXPECT_EQ(error, c.ok ? HTTP_ERROR_NONE : HTTP_ERROR_PROTOCOL) << c.line;
    // After a failure the fields are not looked at, so the method, path and version in failing
    // rows are mere fillers.
    if (!c.ok) continue;
    EXPECT_EQ(request.method, c.method) << c.line;
    EXPECT_EQ(request.path, c.path) << c.line;
    EXPECT_EQ(request.version, c.version) << c.line;
  }
}

TEST(HttpDataTest, ParsesStatusLines) {
  // The reason phrase is optional. Blanks in front of it are dropped but those inside it are kept,
  // so "200   spaced  reason" yields "spaced  reason" with its double space.
  struct Case {
    const char* line;
    bool ok;
    uint32_t code;
    const char* message;
    HttpVersion version;
  } cases[] = {
      {"HTTP/1.0 404 Not Found", true, 404, "Not Found", HTTP_VERSION_1_0},
      {"HTTP/1.1 200", true, 200, "", HTTP_VERSION_1_1},
      {"HTTP/1.1 200   spaced  reason", true, 200, "spaced  reason",
       HTTP_VERSION_1_1},
      {"HTTP/2.0 200 OK", false, 0, "", HTTP_VERSION_1_1},
      {"HTTP/1.2 200 OK", false, 0, "", HTTP_VERSION_1_1},
      {"HTTP/1.1 OK", false, 0, "", HTTP_VERSION_1_1},
      {"ICY 200 OK", false, 0, "", HTTP_VERSION_1_1},
  };
  for (const Case& c : cases) {
    HttpResponseData response;
    std::string line = c.line;
    HttpError error = response.ParseLeader(line.data(), line.size());
    EXPECT_EQ(error, c.ok ? HTTP_ERROR_NONE : HTTP_ERROR_PROTOCOL) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(response.status_code, c.code) << c.line;
    EXPECT_EQ(response.message, c.message) << c.line;
    EXPECT_EQ(response.version, c.version) << c.line;
  }
}

TEST(HttpDataTest, KeepAlivePrecedence) {
  // Proxy-Connection decides if present, then Connection, and only without either does the
  // version: 1.1 keeps the connection, 1.0 does not. A header that is present keeps the connection
  // only if it says keep-alive, in any case, so "Upgrade" ends it even for 1.1.
  struct Case {
    HttpVersion version;
    const char* connection;        // null: absent
    const char* proxy_connection;  // null: absent
    bool keep_alive;
  } cases[] = {
      {HTTP_VERSION_1_1, nullptr, nullptr, true},
      {HTTP_VERSION_1_0, nullptr, nullptr, false},
      {HTTP_VERSION_1_1, "close", nullptr, false},
      {HTTP_VERSION_1_0, "keep-alive", nullptr, true},
      {HTTP_VERSION_1_1, "close", "KEEP-ALIVE", true},
      {HTTP_VERSION_1_1, "Keep-Alive", "close", false},
      {HTTP_VERSION_1_1, "Upgrade", nullptr, false},
  };
  for (const Case& c : cases) {
    HttpRequestData request;
    request.version = c.version;
    // Set only when the row has a value, because an absent header passes the decision on to the
    // next source.
    if (c.connection) request.SetHeader(HEADER_CONNECTION, c.connection);
    if (c.proxy_connection) {
      request.SetHeader(HEADER_PROXY_CONNECTION, c.proxy_connection);
    }
    EXPECT_EQ(WantsKeepAlive(request), c.keep_alive)
        << (c.connection ? c.connection : "-") << " / "
        << (c.proxy_connection ? c.proxy_connection : "-");
  }
}

TEST(HttpDataTest, StatusAndHeaderClassifications) {
  // The whole 1xx range has no body, which is why its last code, 199, is tried along with 204 and
  // 304.
  for (uint32_t code : {100u, 101u, 199u, 204u, 304u}) {
    EXPECT_FALSE(StatusCodeHasBody(code)) << code;
  }
  for (uint32_t code : {200u, 206u, 404u, 500u}) {
    EXPECT_TRUE(StatusCodeHasBody(code)) << code;
  }
  // Walks through every code from 100 to 599, so a code that wrongly becomes cacheable is caught
  // as well as one that stops being so.
  for (uint32_t code = 100; code < 600; ++code) {
    bool cacheable = code == 200 || code == 203 || code == 206 ||
                     code == 300 || code == 301 || code == 410;
    EXPECT_EQ(StatusCodeIsCacheable(code), cacheable) << code;
  }
  const HeaderId hop_by_hop[] = {
      HEADER_CONNECTION, HEADER_KEEP_ALIVE, HEADER_PROXY_AUTHENTICATE,
      HEADER_PROXY_AUTHORIZATION, HEADER_TE, HEADER_TRAILERS,
      HEADER_TRANSFER_ENCODING, HEADER_UPGRADE};
  int end_to_end = 0;
  for (int id = 0; id < HEADER_COUNT; ++id) {
    end_to_end += HeaderIsEndToEnd(static_cast<HeaderId>(id)) ? 1 : 0;
  }
  // The count and the list work together: eight headers are not end to end, and the eight listed
  // are those, so no other can be. A new hop-by-hop header must change both the list and this
  // number.
  EXPECT_EQ(end_to_end, HEADER_COUNT - 8);
  for (HeaderId id : hop_by_hop) EXPECT_FALSE(HeaderIsEndToEnd(id)) << id;
  // Despite its likeness to Connection this one counts as end to end, so a caller that wants it
  // dropped can't rely on this function.
  EXPECT_TRUE(HeaderIsEndToEnd(HEADER_PROXY_CONNECTION));
}

TEST(HttpDataTest, ParsesHeaderAttributes) {
  using Pairs = AttributeList;
  // Blanks and commas both separate items, and an item without a value gets an empty one. In
  // quotes, a backslash escapes the next character, and a quote that is never closed runs to the
  // end of the text. An "=" with no value right behind it stays in the name, which keeps padded
  // tokens such as the one after Negotiate in one piece.
  struct Case {
    const char* text;
    Pairs expected;
  } cases[] = {
      {"Basic realm=\"x\"", {{"Basic", ""}, {"realm", "x"}}},
      {"no-store, max-age=0", {{"no-store", ""}, {"max-age", "0"}}},
      {"Negotiate YWJjZA==", {{"Negotiate", ""}, {"YWJjZA==", ""}}},
      {"Digest realm=\"a b\", nonce=\"n\\\"q\", qop=auth",
       {{"Digest", ""}, {"realm", "a b"}, {"nonce", "n\"q"}, {"qop", "auth"}}},
      {"x=\"never closed, y=1", {{"x", "never closed, y=1"}}},
      {"a= b", {{"a=", ""}, {"b", ""}}},
      {"  ", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Pairs parsed;
    std::string text = c.text;
    ParseHeaderAttributes(text.data(), text.size(), parsed);
    EXPECT_EQ(parsed, c.expected) << c.text;
  }

  // Attribute names are matched with their case, unlike header names, so these are two different
  // entries and "REALM" finds neither.
  Pairs list = {{"realm", "x"}, {"Realm", "y"}};
  std::string name, value;
  EXPECT_TRUE(FindAttribute(list, "Realm", &value));
  EXPECT_EQ(value, "y");
  EXPECT_FALSE(FindAttribute(list, "REALM", &value));
  EXPECT_TRUE(GetAttributeAt(list, 1, &name, nullptr));
  EXPECT_EQ(name, "Realm");
  EXPECT_FALSE(GetAttributeAt(list, 2, &name, &value));
}

TEST(HttpDataTest, ParsesDates) {
  const time_t kBase = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // The zone is taken off the local time to reach GMT: 08:49:37 +0100 is 07:49:37 GMT, 3600
  // seconds less, while EST lies five hours behind and adds 18000. Single letters work as zones,
  // except Z and J. Among the carried fields, 31 Nov becomes 1 Dec, and 24:00:60 on the 6th
  // becomes 00:01:00 on the 7th.
  struct Case {
    const char* text;
    bool ok;
    time_t seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, kBase},
      {"Sun, 06 Nov 1994 08:49:37 gmt", true, kBase},
      {"Sun, 06 Nov 1994 08:49:37 UT", true, kBase},
      {"Sun, 06 Nov 1994 08:49:37 +0100", true, kBase - 3600},
      {"Sun, 06 Nov 1994 08:49:37 -0130", true, kBase + 5400},
      {"Sun, 06 Nov 1994 08:49:37 EST", true, kBase + 18000},
      {"Sun, 06 Nov 1994 08:49:37 Y", true, kBase - 12 * 3600},
      {"Sun, 06 Nov 1994 08:49:37 M", true, kBase + 12 * 3600},
      {"Sun, 06 Nov 1994 08:49:37 Z", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 J", false, 0},
      {"Sun, 06 Nov 1994 08:49:37", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 +01x0", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT+1", false, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", false, 0},
      {"Sun Nov  6 08:49:37 1994", false, 0},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Sat, 01 Jan 2000 00:00:00 GMT", true, 946684800},
      {"Tue, 29 Feb 2000 12:00:00 GMT", true, 951825600},
      // Fields out of range carry over, as a calendar does.
      {"Sun, 31 Nov 1994 08:49:37 GMT", true, 786271777},
      {"Sun, 06 Nov 1994 24:00:60 GMT", true, 784166460},
      // Two-digit years and dates before 1970 have no result.
      {"Sun, 06 Nov 94 08:49:37 GMT", false, 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -1, so a call that reports success without storing a time fails.
    time_t seconds = -1;
    EXPECT_EQ(ParseHttpDate(c.text, &seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

TEST(HttpDataTest, MonthsAreChosenByTheirThirdLetter) {
  // The third letter alone is not enough: Jan and Jun share "n", Mar and Apr share "r". Mixing up
  // either pair would break the rising order checked in the loop.
  const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t previous = 0;
  for (int i = 0; i < 12; ++i) {
    // The weekday is "Mon" for every month, though 1 Feb 2001 was a Thursday: it isn't checked
    // against the date.
    std::string text = std::string("Mon, 01 ") + months[i] +
                       " 2001 00:00:00 GMT";
    time_t seconds = 0;
    ASSERT_TRUE(ParseHttpDate(text, &seconds)) << text;
    EXPECT_GT(seconds, previous) << text;
    previous = seconds;
  }
  time_t upper = 0, lower = 0, unknown = 0, jan = 0;
  ASSERT_TRUE(ParseHttpDate("Mon, 01 JUN 2001 00:00:00 GMT", &upper));
  ASSERT_TRUE(ParseHttpDate("Mon, 01 jun 2001 00:00:00 GMT", &lower));
  EXPECT_EQ(upper, lower);
  // An unknown month is not refused but read as January, so a true result does not prove that the
  // month was valid.
  ASSERT_TRUE(ParseHttpDate("Mon, 01 Xxx 2001 00:00:00 GMT", &unknown));
  ASSERT_TRUE(ParseHttpDate("Mon, 01 Jan 2001 00:00:00 GMT", &jan));
  EXPECT_EQ(unknown, jan);
}

}  // namespace
}  // namespace talk_base
