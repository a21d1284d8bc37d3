// The transfer engine over in-memory streams: what it writes, and how it
// reads a message and reports the end of the exchange.
#include "net/base/http_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/base/memory_stream.h"
#include "net/base/stream.h"
#include "platform/socket_error.h"

namespace talk_base {
namespace {

// A body whose size is not known in advance (a pipe, a tar archive...).
class UnsizedStream : public MemoryStream {
 public:
  // Rewinds after writing so that the engine reads from the first byte.
  explicit UnsizedStream(const std::string& content) {
    Write(content.data(), content.size(), nullptr, nullptr);
    Rewind();
  }
  bool GetSize(size_t* /*size*/) const override { return false; }
};

// Takes the whole buffer whatever the read position is, so it works on a stream that has just been
// written to.
std::string Contents(const MemoryStream& stream) {
  size_t size = 0;
  stream.GetSize(&size);
  return size ? std::string(stream.GetBuffer(), size) : std::string();
}

struct Exchange {
  HttpMode mode;
  HttpError error;
};

// Keeps the reports in the order they come, with ends of exchanges apart from closes outside one,
// so a test can tell which of the two callbacks ran. Accepting the headers lets the engine go on
// to the body.
class Recorder : public IHttpNotify {
 public:
  std::vector<Exchange> done;
  std::vector<HttpError> idle_closed;
  HttpError OnHeadersReceived(bool /*chunked*/, size_t& /*size*/) override {
    return HTTP_ERROR_NONE;
  }
  void OnExchangeDone(HttpMode mode, HttpError error) override {
    done.push_back({mode, error});
  }
  void OnIdleClosed(HttpError error) override { idle_closed.push_back(error); }
};

class HttpBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_.notify(&recorder_);
    ASSERT_TRUE(base_.Attach(&wire_));
  }
  void TearDown() override { base_.Detach(); }

  // Serves both directions: a send appends to it, and a receive reads what the test wrote and
  // rewound. It and the recorder are declared before the engine that points to them, so they are
  // destroyed after it.
  MemoryStream wire_;
  Recorder recorder_;
  HttpBase base_;
};

TEST_F(HttpBaseTest, RequestWithoutHeadersIsTheLeaderAndTwoLineEnds) {
  HttpRequestData request;
  request.path = "/";
  // The memory stream takes all bytes at once, so the exchange is over when Send returns and can
  // be checked without pumping a thread.
  base_.Send(&request);
  EXPECT_EQ(Contents(wire_), "GET / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(recorder_.done.size(), 1u);
  EXPECT_EQ(recorder_.done[0].mode, HTTP_MODE_SEND);
  EXPECT_EQ(recorder_.done[0].error, HTTP_ERROR_NONE);
  // The engine is idle again after the report and ready for another exchange.
  EXPECT_EQ(base_.mode(), HTTP_MODE_NONE);
}

TEST_F(HttpBaseTest, UnsizedDocumentIsSentInEightDigitChunks) {
  const std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  // The first chunk fills what the headers leave of the buffer; the others
  // fill a whole buffer each.
  const size_t kFull = HttpBase::kBufferSize - 12;  // 32756
  // The 12 bytes are the size line, eight digits and a line end, plus the line end after the data.
  // The headers here take 87 bytes, so the first chunk holds 32768 - 87 - 12 = 32669.
  const size_t first = HttpBase::kBufferSize - head.size() - 12;
  // Two full chunks follow the first, and the last 10 bytes make a short one, written as 0000000a.
  std::string body(first + 2 * kFull + 10, 'b');
  // Distinct first and last bytes show a body that is shifted or cut at either end.
  body[0] = 'A';
  body.back() = 'Z';
  HttpResponseData response;
  response.status_code = 200;
  response.SetContent("application/octet-stream",
                      std::make_unique<UnsizedStream>(body));
  base_.Send(&response);

  char size_line[16];
  std::snprintf(size_line, sizeof(size_line), "%08zx\r\n", first);
  std::string expected = head + size_line + body.substr(0, first) + "\r\n";
  expected += "00007ff4\r\n" + body.substr(first, kFull) + "\r\n";
  expected += "00007ff4\r\n" + body.substr(first + kFull, kFull) + "\r\n";
  expected += "0000000a\r\n" + body.substr(first + 2 * kFull) + "\r\n";
  expected += "0\r\n\r\n";
  // Ties the literal "00007ff4" above to the buffer size: if that size changes, this line fails
  // and points to the strings to update.
  EXPECT_EQ(kFull, 0x7ff4u);
  EXPECT_TRUE(Contents(wire_) == expected);
  EXPECT_EQ(Contents(wire_).size(), expected.size());
  ASSERT_EQ(recorder_.done.size(), 1u);
  EXPECT_EQ(recorder_.done[0].error, HTTP_ERROR_NONE);
}

TEST_F(HttpBaseTest, SmallMessageLeavesInOneWrite) {
  // Counts the writes the engine makes.
  class CountingStream : public MemoryStream {
   public:
    int writes = 0;
    StreamResult Write(const void* data, size_t length, size_t* written,
                       int* error) override {
      ++writes;
      return MemoryStream::Write(data, length, written, error);
    }
  };
  // In both forms the headers and the body must share one buffer. The chunked form also has to fit
  // its size line and the closing zero chunk into the same write.
  for (bool chunked : {false, true}) {
    CountingStream wire;
    HttpBase base;
    // No notifier is set on this engine; a send runs to its end without one.
    ASSERT_TRUE(base.Attach(&wire));
    HttpResponseData response;
    if (chunked) {
      response.SetContent("text/plain", std::make_unique<UnsizedStream>("hi"));
    } else {
      auto body = std::make_unique<MemoryStream>();
      body->Write("hi", 2, nullptr, nullptr);
      body->Rewind();
      response.SetSuccess("text/plain", std::move(body));
    }
    base.Send(&response);
    EXPECT_EQ(wire.writes, 1) << (chunked ? "chunked" : "plain");
    base.Detach();
  }
}

// The document can tell its size, so the body goes out unframed behind a Content-Length.
TEST_F(HttpBaseTest, SizedDocumentIsSentPlain) {
  HttpResponseData response;
  auto body = std::make_unique<MemoryStream>();
  body->Write("hello", 5, nullptr, nullptr);
  body->Rewind();
  response.SetSuccess("text/plain", std::move(body));
  base_.Send(&response);
  EXPECT_EQ(Contents(wire_),
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain"
            "\r\n\r\nhello");
}

// The value alone is as long as the whole buffer, so its line would not fit even into an empty
// one. Only that header is left out; the next one and the end of the headers still go out.
TEST_F(HttpBaseTest, HeaderTooLongForTheBufferIsDropped) {
  HttpRequestData request;
  request.path = "/";
  request.ChangeHeader("Big", std::string(HttpBase::kBufferSize, 'x'),
                       HeaderCombine::Add);
  request.ChangeHeader("Small", "1", HeaderCombine::Add);
  base_.Send(&request);
  EXPECT_EQ(Contents(wire_), "GET / HTTP/1.1\r\nSmall: 1\r\n\r\n");
}

TEST_F(HttpBaseTest, ManyHeadersOverflowingTheBufferAllGoOut) {
  HttpRequestData request;
  request.path = "/";
  const std::string value(1000, 'v');
  for (int i = 0; i < 100; ++i) {
    // Counting from 1000 gives 100 different names of equal length, H1000 to H1099, so none are
    // combined and the total can be computed.
    request.ChangeHeader("H" + std::to_string(1000 + i), value,
                         HeaderCombine::Add);
  }
  base_.Send(&request);
  std::string sent = Contents(wire_);
  EXPECT_GT(sent.size(), HttpBase::kBufferSize * 3);
  // The last header must be followed directly by the blank line.
  EXPECT_NE(sent.find("H1099: " + value + "\r\n\r\n"), std::string::npos);
  EXPECT_EQ(sent.size(), 16u + 100 * (5 + 2 + 1000 + 2) + 2);
}

TEST_F(HttpBaseTest, FailingDocumentEndsTheSendWithAStreamError) {
  HttpResponseData response;
  response.status_code = 200;
  response.document = std::make_unique<NullStream>();  // reading fails
  base_.Send(&response);
  ASSERT_EQ(recorder_.done.size(), 1u);
  // The stream error stands for the document; a failure of the connection is reported as a socket
  // error.
  EXPECT_EQ(recorder_.done[0].error, HTTP_ERROR_STREAM);
}

// A file that shrinks while it is sent: its size was read for the header,
// its bytes end sooner. The peer would wait for the rest for ever; the
// exchange fails instead, and a document that keeps its word completes.
TEST(HttpBaseSizedBodyTest, ADocumentEndingBeforeItsDeclaredLengthFailsTheSend) {
  class ShrunkStream : public MemoryStream {
   public:
    // The content sets how many bytes can be read, the claimed number only what GetSize reports.
    ShrunkStream(const std::string& content, size_t claimed) : claimed_(claimed) {
      Write(content.data(), content.size(), nullptr, nullptr);
      Rewind();
    }
    bool GetSize(size_t* size) const override {
      *size = claimed_;
      return true;
    }

   private:
    size_t claimed_;
  };
  // Equal numbers complete. Otherwise the body ends 4 bytes early, has no bytes at all, or lacks
  // just the last byte after three buffers' worth went out, which shows that the count is kept
  // across buffers.
  const struct {
    size_t bytes;
    size_t claimed;
    HttpError error;
  } cases[] = {{5, 5, HTTP_ERROR_NONE},
               {5, 9, HTTP_ERROR_STREAM},
               {0, 1, HTTP_ERROR_STREAM},
               {3 * HttpBase::kBufferSize, 3 * HttpBase::kBufferSize + 1, HTTP_ERROR_STREAM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " of " + std::to_string(c.claimed));
    MemoryStream wire;
    Recorder recorder;
    HttpBase base;
    base.notify(&recorder);
    ASSERT_TRUE(base.Attach(&wire));
    HttpResponseData response;
    response.SetSuccess("application/octet-stream",
                        std::make_unique<ShrunkStream>(std::string(c.bytes, 'b'), c.claimed));
    base.Send(&response);
    ASSERT_EQ(recorder.done.size(), 1u);
    EXPECT_EQ(recorder.done[0].error, c.error);
    base.Detach();
  }
}

// A 404 is still a complete exchange: the status goes into the message and the reported error
// stays none.
TEST_F(HttpBaseTest, ReceivesIntoTheMessageAndItsDocument) {
  const std::string input =
      "HTTP/1.1 404 Not Found\r\nSet-Cookie: a\r\nSet-Cookie: b\r\n"
      "Cache-Control: x\r\nCache-Control: y\r\nContent-Length: 4\r\n\r\nbody";
  wire_.Write(input.data(), input.size(), nullptr, nullptr);
  // The engine reads from the current position, which the write left at the end.
  wire_.Rewind();
  HttpResponseData response;
  response.document = std::make_unique<MemoryStream>();
  base_.Receive(&response);
  ASSERT_EQ(recorder_.done.size(), 1u);
  EXPECT_EQ(recorder_.done[0].mode, HTTP_MODE_RECEIVE);
  EXPECT_EQ(recorder_.done[0].error, HTTP_ERROR_NONE);
  EXPECT_EQ(response.status_code, 404u);
  EXPECT_EQ(response.message, "Not Found");
  std::string value;
  EXPECT_TRUE(response.HasHeader(HEADER_CACHE_CONTROL, &value));
  // Repeated headers are joined with a comma, in the order they came.
  EXPECT_EQ(value, "x,y");
  int cookies = 0;
  // Set-Cookie is the exception and stays as separate entries, since a cookie's own text may
  // contain commas. They are counted by walking the headers because HasHeader yields a single
  // value.
  for (const auto& header : response) cookies += header.first == "Set-Cookie";
  EXPECT_EQ(cookies, 2);
  EXPECT_EQ(Contents(static_cast<MemoryStream&>(*response.document)), "body");
}

// Repeated headers are combined into one value; a peer that keeps sending
// them must not make the value grow without end.
TEST_F(HttpBaseTest, HeadersPastTheLimitEndTheMessage) {
  std::string input = "HTTP/1.1 200 OK\r\n";
  // Each line adds 1009 bytes, and all of them share one name, so they would combine into a single
  // value.
  const std::string line = "X-Pad: " + std::string(1000, 'p') + "\r\n";
  while (input.size() < HttpBase::kMaxHeaderBytes + 2 * line.size()) input += line;
  // The message is completed properly, so only the limit can be what ends it.
  input += "Content-Length: 0\r\n\r\n";
  wire_.Write(input.data(), input.size(), nullptr, nullptr);
  wire_.Rewind();
  HttpResponseData response;
  base_.Receive(&response);
  ASSERT_EQ(recorder_.done.size(), 1u);
  EXPECT_EQ(recorder_.done[0].error, HTTP_ERROR_OVERFLOW);
  std::string value;
  ASSERT_TRUE(response.HasHeader("X-Pad", &value));
  // What was combined before the limit was reached stays readable in the message.
  EXPECT_LE(value.size(), HttpBase::kMaxHeaderBytes);
}

// Two messages can arrive in one read (an interim response and the final
// one, or pipelined requests); the bytes past the first must start the next
// receive, with nothing more to come from the stream.
TEST_F(HttpBaseTest, BytesPastAMessageStartTheNextReceive) {
  const std::string input =
      "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  wire_.Write(input.data(), input.size(), nullptr, nullptr);
  wire_.Rewind();
  // Needs no document: the declared length is 0 and the message ends with its headers.
  HttpResponseData interim;
  base_.Receive(&interim);
  ASSERT_EQ(recorder_.done.size(), 1u);
  EXPECT_EQ(interim.status_code, 204u);
  HttpResponseData response;
  response.document = std::make_unique<MemoryStream>();
  // No event is raised between the two calls, so this one has to begin with the bytes the engine
  // already holds.
  base_.Receive(&response);
  ASSERT_EQ(recorder_.done.size(), 2u);
  EXPECT_EQ(recorder_.done[1].error, HTTP_ERROR_NONE);
  EXPECT_EQ(response.status_code, 200u);
  EXPECT_EQ(Contents(static_cast<MemoryStream&>(*response.document)), "ok");
}

TEST_F(HttpBaseTest, IgnoredBodyIsDropped) {
  const std::string input = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
  wire_.Write(input.data(), input.size(), nullptr, nullptr);
  wire_.Rewind();
  HttpResponseData response;
  response.document = std::make_unique<MemoryStream>();

  // Asks for the body to be dropped from inside the header callback, the point where the headers
  // are known and the body has not been delivered.
  class Ignorer : public Recorder {
   public:
    HttpBase* base = nullptr;
    HttpError OnHeadersReceived(bool, size_t&) override {
      base->set_ignore_data(true);
      return HTTP_ERROR_NONE;
    }
  } ignorer;
  // Must be set before Receive, because the callback uses it during that call.
  ignorer.base = &base_;
  base_.notify(&ignorer);
  base_.Receive(&response);
  ASSERT_EQ(ignorer.done.size(), 1u);
  // The body is still consumed from the stream, so the exchange ends normally.
  EXPECT_EQ(ignorer.done[0].error, HTTP_ERROR_NONE);
  // Starts at a value other than 0 so that the check proves GetSize wrote the result.
  size_t size = 99;
  EXPECT_TRUE(response.document->GetSize(&size));
  EXPECT_EQ(size, 0u);
}

TEST_F(HttpBaseTest, CloseEventEndsTheExchangeByMode) {
  // The input is what arrives before the close, and the close event carries the error. With error
  // 0 the outcome depends on the position: inside a body without a length the close is its normal
  // end, inside the headers it is a disconnect. An error other than 0 picks the result by its own
  // value.
  struct Case {
    const char* name;
    std::string input;
    int close_error;
    HttpError expected;
  } cases[] = {
      {"read to the close", "HTTP/1.0 200 OK\r\n\r\nall of it", 0,
       HTTP_ERROR_NONE},
      {"close in the headers", "HTTP/1.0 200 OK\r\nAge: 1\r\n", 0,
       HTTP_ERROR_DISCONNECTED},
      {"reset", "HTTP/1.0 200 OK\r\n", platform::WSAECONNRESET, HTTP_ERROR_SOCKET},
      {"proxy refusal", "", platform::WSAEACCES, HTTP_ERROR_AUTH},
      {"expired certificate", "", static_cast<int>(0x80090328u),
       HTTP_ERROR_CERTIFICATE_EXPIRED},
  };
  for (const Case& c : cases) {
    MemoryStream wire;
    wire.Write(c.input.data(), c.input.size(), nullptr, nullptr);
    wire.Rewind();
    Recorder recorder;
    HttpBase base;
    base.notify(&recorder);
    ASSERT_TRUE(base.Attach(&wire));
    HttpResponseData response;
    base.Receive(&response);
    // Running out of bytes does not end the exchange, since more could follow; only the close
    // event does.
    EXPECT_TRUE(recorder.done.empty()) << c.name;
    wire.SignalEvent(&wire, SE_CLOSE, c.close_error);
    ASSERT_EQ(recorder.done.size(), 1u) << c.name;
    EXPECT_EQ(recorder.done[0].mode, HTTP_MODE_RECEIVE) << c.name;
    EXPECT_EQ(recorder.done[0].error, c.expected) << c.name;
    // A close during an exchange is reported once, as the end of that exchange.
    EXPECT_TRUE(recorder.idle_closed.empty()) << c.name;
    base.Detach();
  }
}

TEST_F(HttpBaseTest, IdleCloseAndBusyDetach) {
  // No exchange is running, so the close goes to OnIdleClosed. The stream stays attached, and the
  // rest of the test goes on using it.
  wire_.SignalEvent(&wire_, SE_CLOSE, 0);
  ASSERT_EQ(recorder_.idle_closed.size(), 1u);
  EXPECT_EQ(recorder_.idle_closed[0], HTTP_ERROR_DISCONNECTED);

  HttpResponseData response;
  base_.Receive(&response);  // the wire is empty: waits for bytes
  EXPECT_EQ(base_.mode(), HTTP_MODE_RECEIVE);
  // While an exchange is running, Detach returns null and keeps the stream, and Attach refuses
  // another one.
  EXPECT_EQ(base_.Detach(), nullptr);
  MemoryStream other;
  EXPECT_FALSE(base_.Attach(&other));
  // Ends the waiting exchange and reports the given error, after which Detach hands the stream
  // back.
  base_.Abort(HTTP_ERROR_CANCELLED);
  ASSERT_EQ(recorder_.done.size(), 1u);
  EXPECT_EQ(recorder_.done[0].error, HTTP_ERROR_CANCELLED);
  EXPECT_EQ(base_.Detach(), &wire_);
  EXPECT_FALSE(base_.Attach(nullptr));
  // Attached again after the null stream was refused, so the engine stays usable after an abort.
  EXPECT_TRUE(base_.Attach(&wire_));
}

// A stream that is not open: Send and Receive report the closed stream to
// the idle owner rather than an exchange.
class ClosedStream : public NullStream {
 public:
  StreamState GetState() const override { return SS_CLOSED; }
};

TEST(HttpBaseClosedTest, SendOnAClosedStreamIsAnIdleClose) {
  ClosedStream closed;
  Recorder recorder;
  HttpBase base;
  base.notify(&recorder);
  ASSERT_TRUE(base.Attach(&closed));
  HttpRequestData request;
  base.Send(&request);
  // The refused Send left no exchange running, so this call meets the same check and adds a second
  // report.
  base.Receive(&request);
  EXPECT_TRUE(recorder.done.empty());
  EXPECT_EQ(recorder.idle_closed,
            (std::vector<HttpError>{HTTP_ERROR_SOCKET, HTTP_ERROR_SOCKET}));
}

}  // namespace
}  // namespace talk_base
