// The HTTP parser's state machine: every case is fed whole and one byte at a
// time, which must make no difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/base/http_base.h"

namespace talk_base {
namespace {

// Records what the parser reports, as the transfer engine would use it.
class RecordingParser : public HttpParser {
 public:
  std::string start_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool headers_done = false;
  bool chunked_at_headers = false;
  // The size as the parser announced it, noted before replace_size takes effect.
  size_t size_at_headers = 0;
  size_t replace_size = kHttpSizeUnknown;  // OnHeadersEnd sets this when known
  bool ended = false;
  HttpError end_error = HTTP_ERROR_NONE;

  // Feeds |input| in pieces of |piece| bytes (0: whole). Returns whether the
  // parser still wants bytes; on a false result records the end as HttpBase
  // does.
  bool FeedAll(const std::string& input, size_t piece) {
    // Bytes handed over but not yet consumed. The parser may take fewer than it is offered, for
    // example while a line is incomplete, so the rest must be offered again in front of the next
    // piece.
    std::string pending;
    size_t offset = 0;
    // The second condition gives the whole-input mode one pass even for an empty input, so that
    // Feed is called once with no bytes; the break at the end of the loop stops it after that.
    while (offset < input.size() || (piece == 0 && offset == 0)) {
      size_t n = piece == 0 ? input.size() : piece;
      pending.append(input, offset, n);
      offset += n;
      size_t processed = 0;
      HttpError error = HTTP_ERROR_NONE;
      bool more = Feed(pending.data(), pending.size(), &processed, &error);
      // Done before the result is looked at, so that whatever remains in pending is really unread
      // when it goes into leftover.
      pending.erase(0, processed);
      if (!more) {
        // Joins what the parser left unread with what was never offered. The offset can pass the
        // end when the last piece is short: ten bytes in pieces of four leave it at 12, and substr
        // would throw without the limit.
        leftover = pending + input.substr(std::min(offset, input.size()));
        // A message that completes normally has already been reported by the parser. After an
        // error the state is still something else, and the caller has to close it and report the
        // end, so that OnMessageEnd runs once either way.
        if (state() != kComplete) {
          set_state(kComplete);
          OnMessageEnd(error);
        }
        return false;
      }
      if (piece == 0) break;
    }
    return true;
  }

  // What follows the end of the message; set only when FeedAll returns false.
  std::string leftover;

 protected:
  HttpError OnStartLine(const char* line, size_t length) override {
    start_line.assign(line, length);
    return HTTP_ERROR_NONE;
  }
  HttpError OnHeaderLine(const char* name, size_t name_length,
                         const char* value, size_t value_length) override {
    headers.emplace_back(std::string(name, name_length),
                         std::string(value, value_length));
    return HTTP_ERROR_NONE;
  }
  HttpError OnHeadersEnd(bool chunked, size_t& data_size) override {
    headers_done = true;
    chunked_at_headers = chunked;
    size_at_headers = data_size;
    // data_size goes both ways: it brings the announced size in, and the parser continues with
    // whatever is left in it. Leaving replace_size at kHttpSizeUnknown means no change.
    if (replace_size != kHttpSizeUnknown) data_size = replace_size;
    return HTTP_ERROR_NONE;
  }
  HttpError OnBodyData(const char* data, size_t length,
                       size_t* taken) override {
    // Takes everything offered, so body ends up as the decoded content, without chunk sizes or
    // line ends.
    body.append(data, length);
    *taken = length;
    return HTTP_ERROR_NONE;
  }
  void OnMessageEnd(HttpError error) override {
    ended = true;
    end_error = error;
  }
};

// kMore means that the input ran out while the parser still wanted bytes and no end was reported.
// The other two both mean that an end was reported, and the row's error tells them apart.
enum class End { kComplete, kMore, kFailed };

struct Case {
  const char* name;
  std::string input;
  End end;
  HttpError error;  // when ended
  std::string body;
};

// Ends after the status line only; a case adds its own headers and the empty line that closes
// them.
const char kHead[] = "HTTP/1.1 200 OK\r\n";

// The size limits are those of a 64-bit count. 18446744073709551615, or sixteen hex f's, is the
// marker for an unknown size and so can't be a real one, which makes ...614 the largest length
// accepted. One hex digit more, 10000000000000000, no longer fits and must fail instead of
// wrapping round to 0, which would look like the last chunk. Sizes above 32 bits, such as
// 100000000 in hex, are valid and simply wait for their bytes.
std::vector<Case> Cases() {
  // Lengths that are repeated, as separate headers or as a list, must all agree, and a conflict
  // fails even where chunking would decide the body. A failing row's body holds what was delivered
  // before the error: for a chunk of 2 followed by "abc", "ab" arrives and the "c" fails where the
  // line end should be.
  const std::string head = kHead;
  return {
      {"zero length ends at the empty line", head + "Content-Length: 0\r\n\r\nNEXT", End::kComplete,
       HTTP_ERROR_NONE, ""},
      {"length body ends exactly at its last byte", head + "Content-Length: 5\r\n\r\nhello",
       End::kComplete, HTTP_ERROR_NONE, "hello"},
      {"bare line feeds are line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", End::kComplete,
       HTTP_ERROR_NONE, "ok"},
      {"chunked body", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       End::kComplete, HTTP_ERROR_NONE, "hello"},
      {"chunked with upper-case hex, trailers skipped",
       head + "Transfer-Encoding: CHUNKED\r\n\r\n2\r\nab\r\nA\r\n0123456789"
              "\r\n0\r\nX-Trailer: 1\r\nOther: 2\r\n\r\n",
       End::kComplete, HTTP_ERROR_NONE, "ab0123456789"},
      {"chunked wins over a length",
       head + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
              "1\r\nx\r\n0\r\n\r\n",
       End::kComplete, HTTP_ERROR_NONE, "x"},
      {"identity is no chunking",
       head + "Transfer-Encoding: identity\r\nContent-Length: 1\r\n\r\nz", End::kComplete,
       HTTP_ERROR_NONE, "z"},
      {"unknown length reads on", head + "\r\nsome body", End::kMore, HTTP_ERROR_NONE, "some body"},
      {"chunk size with junk", head + "Transfer-Encoding: chunked\r\n\r\n5x\r\n", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"empty chunk size line", head + "Transfer-Encoding: chunked\r\n\r\n\r\n", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"chunk extensions are ignored",
       head + "Transfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n"
              "3 ; a=\"b;c\" ;flag\r\n!!!\r\n0;last\r\n\r\n",
       End::kComplete, HTTP_ERROR_NONE, "hello!!!"},
      {"chunk size with junk after a blank", head + "Transfer-Encoding: chunked\r\n\r\n5 x\r\n",
       End::kFailed, HTTP_ERROR_PROTOCOL, ""},
      {"chunk extension without a size", head + "Transfer-Encoding: chunked\r\n\r\n;x=1\r\n",
       End::kFailed, HTTP_ERROR_PROTOCOL, ""},
      {"two different lengths", head + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello",
       End::kFailed, HTTP_ERROR_PROTOCOL, ""},
      {"two different lengths, the longer first",
       head + "Content-Length: 5\r\ncontent-length: 3\r\n\r\nhello", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"a list of different lengths", head + "Content-Length: 5, 3\r\n\r\nhello", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"different lengths beside chunked",
       head + "Transfer-Encoding: chunked\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       End::kFailed, HTTP_ERROR_PROTOCOL, ""},
      {"repeated equal lengths", head + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
       End::kComplete, HTTP_ERROR_NONE, "hello"},
      {"a list of equal lengths", head + "Content-Length: 5 ,5,\t5\r\n\r\nhello", End::kComplete,
       HTTP_ERROR_NONE, "hello"},
      {"a list with an empty member", head + "Content-Length: 5,,5\r\n\r\n", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"chunk size is the unknown-size marker",
       head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"chunk size beyond 64 bits",
       head + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"chunk size beyond 32 bits waits for its bytes",
       head + "Transfer-Encoding: chunked\r\n\r\n100000000\r\nab", End::kMore, HTTP_ERROR_NONE,
       "ab"},
      {"chunk not followed by its line end",
       head + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", End::kFailed, HTTP_ERROR_PROTOCOL,
       "ab"},
      {"other transfer coding", head + "Transfer-Encoding: gzip\r\n\r\n", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"header without colon", head + "Content-Length 5\r\n\r\n", End::kFailed, HTTP_ERROR_PROTOCOL,
       ""},
      {"length with a sign", head + "Content-Length: +5\r\n\r\nhello", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"length with letters", head + "Content-Length: 5a\r\n\r\n", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"negative length", head + "Content-Length: -1\r\n\r\n", End::kFailed, HTTP_ERROR_PROTOCOL,
       ""},
      {"empty length", head + "Content-Length:\r\n\r\n", End::kFailed, HTTP_ERROR_PROTOCOL, ""},
      {"length is the unknown-size marker", head + "Content-Length: 18446744073709551615\r\n\r\n",
       End::kFailed, HTTP_ERROR_PROTOCOL, ""},
      {"length beyond 64 bits", head + "Content-Length: 18446744073709551616\r\n\r\n", End::kFailed,
       HTTP_ERROR_PROTOCOL, ""},
      {"length far beyond 64 bits", head + "Content-Length: 99999999999999999999999\r\n\r\n",
       End::kFailed, HTTP_ERROR_PROTOCOL, ""},
      {"length of a 5 GiB file waits for its body", head + "Content-Length: 5368709120\r\n\r\nab",
       End::kMore, HTTP_ERROR_NONE, "ab"},
      {"largest length waits for its body", head + "Content-Length: 18446744073709551614\r\n\r\nab",
       End::kMore, HTTP_ERROR_NONE, "ab"},
  };
}

TEST(HttpParserTest, StateMachineCasesWholeAndBytewise) {
  for (const Case& c : Cases()) {
    // Bytewise feeding cuts the input at every possible place, within line ends, chunk sizes and
    // header names alike, so state lost between two calls to Feed shows up here.
    for (size_t piece : {size_t{0}, size_t{1}}) {
      RecordingParser parser;
      bool more = parser.FeedAll(c.input, piece);
      SCOPED_TRACE(std::string(c.name) + (piece ? " (bytewise)" : " (whole)"));
      // Compared for every outcome, so that body bytes delivered before an error or before the
      // input ran out are checked too.
      EXPECT_EQ(parser.body, c.body);
      switch (c.end) {
        case End::kMore:
          EXPECT_TRUE(more);
          EXPECT_FALSE(parser.ended);
          break;
        // Both outcomes go through the same checks; only the expected error in the row differs.
        case End::kComplete:
        case End::kFailed:
          EXPECT_FALSE(more);
          EXPECT_TRUE(parser.ended);
          EXPECT_EQ(parser.end_error, c.error);
          break;
      }
    }
  }
}

TEST(HttpParserTest, StopsRightAfterTheMessage) {
  RecordingParser parser;
  EXPECT_FALSE(parser.FeedAll(
      std::string(kHead) + "Content-Length: 0\r\n\r\nHTTP/1.1 200", 0));
  // The parser must stop at the byte after the empty line: on a kept connection these bytes are
  // the start of the next message.
  EXPECT_EQ(parser.leftover, "HTTP/1.1 200");
  EXPECT_EQ(parser.start_line, "HTTP/1.1 200 OK");
  ASSERT_EQ(parser.headers.size(), 1u);
  EXPECT_EQ(parser.headers[0].first, "Content-Length");
  EXPECT_EQ(parser.headers[0].second, "0");
  // Zero is a known size, distinct from kHttpSizeUnknown, and it is what lets the message end
  // without any body.
  EXPECT_EQ(parser.size_at_headers, 0u);
}

TEST(HttpParserTest, HeaderValuesLoseSurroundingWhiteSpace) {
  RecordingParser parser;
  // The input stops before the empty line. A header is reported as soon as its own line is
  // complete, without waiting for the end of the headers.
  parser.FeedAll("GET / HTTP/1.1\r\nHost: \t example  \r\n", 0);
  ASSERT_EQ(parser.headers.size(), 1u);
  EXPECT_EQ(parser.headers[0].second, "example");
  EXPECT_FALSE(parser.headers_done);
}

TEST(HttpParserTest, EndOfInputCompletesOnlyABodyReadToTheClose) {
  // Without a length or chunking, the close is the only mark of the body's end and so counts as
  // success. Anywhere else it means that something announced never came: with a length of 9 and
  // only "ab" received, seven bytes are missing.
  struct EndCase {
    const char* name;
    std::string input;
    HttpError error;
  } cases[] = {
      {"body read to the close", std::string(kHead) + "\r\npartial",
       HTTP_ERROR_NONE},
      {"during the headers", std::string(kHead) + "Age: 1\r\n",
       HTTP_ERROR_DISCONNECTED},
      {"before anything", "", HTTP_ERROR_DISCONNECTED},
      {"short length body", std::string(kHead) + "Content-Length: 9\r\n\r\nab",
       HTTP_ERROR_DISCONNECTED},
      {"inside a chunk",
       std::string(kHead) + "Transfer-Encoding: chunked\r\n\r\n9\r\nab",
       HTTP_ERROR_DISCONNECTED},
  };
  for (const EndCase& c : cases) {
    RecordingParser parser;
    // The parser must still want input here; had it already ended, the checks below would say
    // nothing about HandleEndOfInput.
    ASSERT_TRUE(parser.FeedAll(c.input, 0)) << c.name;
    // Reports the end and completes the state by itself, unlike a failing Feed, after which the
    // caller does both.
    parser.HandleEndOfInput();
    EXPECT_TRUE(parser.ended) << c.name;
    EXPECT_EQ(parser.end_error, c.error) << c.name;
    EXPECT_EQ(parser.state(), HttpParser::kComplete) << c.name;
  }
}

TEST(HttpParserTest, OwnerCanDeclareThatNoBodyFollows) {
  // A response to HEAD announces a body that never comes.
  for (const char* framing :
       {"Content-Length: 10\r\n", "Transfer-Encoding: chunked\r\n",
        "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n"}) {
    RecordingParser parser;
    // Zero overrides the announced framing when the headers end.
    parser.replace_size = 0;
    // No body byte or chunk line follows in the input, so false here means that the parser
    // finished at the empty line, even for chunked framing, where it would otherwise wait for a
    // chunk size.
    EXPECT_FALSE(parser.FeedAll(std::string(kHead) + framing + "\r\n", 0))
        << framing;
    EXPECT_TRUE(parser.ended) << framing;
    EXPECT_EQ(parser.end_error, HTTP_ERROR_NONE) << framing;
  }
}

TEST(HttpParserTest, TellsWhenLengthAndChunkingCameTogether) {
  struct FramingCase {
    std::string headers;
    // True once both headers are present, in either order. Identity counts too, although it leaves
    // the length in charge of the body.
    bool mixed;
  } cases[] = {
      {"Content-Length: 1\r\nTransfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: chunked\r\nContent-Length: 1\r\n", true},
      {"Transfer-Encoding: identity\r\nContent-Length: 1\r\n", true},
      {"Transfer-Encoding: chunked\r\n", false},
      {"Content-Length: 1\r\n", false},
  };
  for (const FramingCase& c : cases) {
    RecordingParser parser;
    // The result is ignored: these inputs stop after the headers, so some messages are complete
    // only up to there, and that is all this test needs.
    parser.FeedAll("POST / HTTP/1.1\r\n" + c.headers + "\r\n", 0);
    EXPECT_TRUE(parser.headers_done) << c.headers;
    EXPECT_EQ(parser.mixed_framing(), c.mixed) << c.headers;
    // Chunking decides, so no announced length reaches the owner.
    if (parser.chunked_at_headers) {
      EXPECT_EQ(parser.size_at_headers, kHttpSizeUnknown);
    }
    // The flag belongs to one message; if it survived the reset, the next message on the same
    // parser would be judged by the last one's headers.
    parser.Reset();
    EXPECT_FALSE(parser.mixed_framing());
  }
}

TEST(HttpParserTest, CompleteParserTakesNothing) {
  RecordingParser parser;
  parser.FeedAll(std::string(kHead) + "Content-Length: 0\r\n\r\n", 0);
  // Both outputs start with values that the call must not leave behind, so the checks prove that
  // Feed writes them even when it takes nothing.
  size_t processed = 7;
  HttpError error = HTTP_ERROR_PROTOCOL;
  // False comes with no error here, so a caller can't take false alone for a failure.
  EXPECT_FALSE(parser.Feed("more", 4, &processed, &error));
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(error, HTTP_ERROR_NONE);
}

}  // namespace
}  // namespace talk_base
