// HttpParser: the line- and chunk-oriented state machine that reads one
// HTTP/1.x message. HttpBase: moves one message at a time over a stream,
// writing or parsing it, driven by the stream's events; never blocks.
#ifndef QUORVANE_NET_BASE_HTTP_BASE_H_
#define QUORVANE_NET_BASE_HTTP_BASE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/base/http_data.h"
#include "net/base/sigslot.h"

namespace talk_base {

class StreamInterface;

// Body size of a message whose length is not announced (read to close).
// Every other size is a real one: a shared file's body runs past 4 GiB.
inline constexpr size_t kHttpSizeUnknown = SIZE_MAX;
static_assert(sizeof(size_t) >= sizeof(uint64_t), "bodies past 4 GiB need a 64-bit size");

class HttpParser {
 public:
  enum State {
    kStartLine = 0,
    kHeaders = 1,
    kChunkSize = 2,
    kChunkEnd = 3,  // the line ending a chunk
    kTrailers = 4,
    kBodyData = 5,
    kComplete = 6,
  };

  HttpParser() = default;
  virtual ~HttpParser() = default;

  // Back to the start of a message.
  void Reset();

  // Parses as far as |data| allows; |processed| bytes were consumed. True:
  // more bytes are needed. False: the message ended or failed (|error|).
  bool Feed(const char* data, size_t length, size_t* processed,
            HttpError* error);

  // The stream ended cleanly: a body read to the close is complete, any
  // other unfinished message is cut off.
  void HandleEndOfInput();

  State state() const { return state_; }
  bool chunked() const { return chunked_; }
  // The message announced both a Transfer-Encoding and a Content-Length.
  // The chunks decide, but a peer sending that may be framing the message
  // differently for someone in between: nothing after it on the same
  // connection is to be trusted.
  bool mixed_framing() const { return mixed_framing_; }
  size_t data_size() const { return data_size_; }

 protected:
  virtual HttpError OnStartLine(const char* line, size_t length) = 0;
  virtual HttpError OnHeaderLine(const char* name, size_t name_length,
                                 const char* value, size_t value_length) = 0;
  virtual HttpError OnHeadersEnd(bool chunked, size_t& data_size) = 0;
  virtual HttpError OnBodyData(const char* data, size_t length,
                               size_t* taken) = 0;
  virtual void OnMessageEnd(HttpError error) = 0;

  void set_state(State state) { state_ = state; }

 private:
  // One complete line (line end and trailing white space removed). False
  // ends the message, with |error| set when it failed.
  bool ProcessLine(const char* line, size_t length, HttpError* error);
  HttpError ProcessHeaderLine(const char* line, size_t length);

  State state_ = kStartLine;
  bool chunked_ = false;
  size_t data_size_ = kHttpSizeUnknown;
  // What the headers announced so far.
  size_t content_length_ = 0;
  bool has_length_ = false;
  bool has_encoding_ = false;
  bool mixed_framing_ = false;
};

enum HttpMode : int32_t {
  HTTP_MODE_NONE = 0,     // idle
  HTTP_MODE_CONNECT = 1,  // waiting for the stream to open
  HTTP_MODE_RECEIVE = 2,
  HTTP_MODE_SEND = 3,
};

// What the owner of an HttpBase hears.
class IHttpNotify {
 public:
  // The received headers are complete; |data_size| may be changed (for
  // instance to 0 when the message can carry no body).
  virtual HttpError OnHeadersReceived(bool chunked, size_t& data_size) = 0;
  virtual void OnExchangeDone(HttpMode mode, HttpError error) = 0;
  // The stream closed while no exchange ran.
  virtual void OnIdleClosed(HttpError error) = 0;
  virtual ~IHttpNotify() = default;
};

class HttpBase : public HttpParser, public sigslot::has_slots {
 public:
  // All buffering of a connection, for sending and receiving alike.
  static constexpr size_t kBufferSize = 32768;
  static constexpr size_t kMaxHeaderBytes = 65536;

  HttpBase();
  ~HttpBase() override;

  void notify(IHttpNotify* notify) { notify_ = notify; }
  IHttpNotify* notify() const { return notify_; }

  // Keeps |stream| (not owned) until Detach; false when busy, already
  // attached or |stream| is null.
  bool Attach(StreamInterface* stream);
  // Gives the stream back; null (and nothing changes) while busy.
  StreamInterface* Detach();
  StreamInterface* stream() const { return stream_; }
  bool IsConnected() const;

  HttpMode mode() const { return mode_; }
  HttpData* data() const { return data_; }

  // Received body bytes are dropped instead of written to the document.
  void set_ignore_data(bool ignore) { ignore_data_ = ignore; }
  bool ignore_data() const { return ignore_data_; }
  // Body bytes one received message may write to its document; a body
  // that runs past it fails with HTTP_ERROR_OVERFLOW. Unbounded unless set
  // (a document on disk takes whatever comes); dropped bytes do not count.
  void set_body_limit(size_t limit) { body_limit_ = limit; }
  size_t body_limit() const { return body_limit_; }

  // |message| is not owned and must live until the exchange is done.
  void Send(HttpData* message);
  void Receive(HttpData* message);
  void Abort(HttpError error);
  void Complete(HttpError error);

 protected:
  HttpError OnStartLine(const char* line, size_t length) override;
  HttpError OnHeaderLine(const char* name, size_t name_length,
                         const char* value, size_t value_length) override;
  HttpError OnHeadersEnd(bool chunked, size_t& data_size) override;
  HttpError OnBodyData(const char* data, size_t length,
                       size_t* taken) override;
  void OnMessageEnd(HttpError error) override;

 private:
  void OnStreamEvent(StreamInterface* stream, int events, int error);
  void OnStreamClosed(int error);
  void QueueHeaders();
  void WriteStep();
  void ReadStep();
  // Feeds the buffered bytes to the parser; false when the message ended.
  bool ParseBuffered();
  // Writes the buffer out; false when the stream blocked or closed.
  bool FlushBuffer();
  // Appends the next piece of the document to the buffer; false when the
  // exchange ended with an error.
  bool QueueBody();

  HttpMode mode_ = HTTP_MODE_NONE;
  HttpData* data_ = nullptr;
  IHttpNotify* notify_ = nullptr;
  StreamInterface* stream_ = nullptr;
  char buffer_[kBufferSize];
  size_t length_ = 0;
  bool ignore_data_ = false;
  size_t body_limit_ = kHttpSizeUnknown;
  // Body bytes of the message being received written to its document.
  size_t body_written_ = 0;
  // Header bytes of the message being received; a peer may not make us
  // hold more than kMaxHeaderBytes of them.
  size_t header_bytes_ = 0;
  // Bytes that arrived after the end of the last message received.
  std::string pending_input_;
  bool send_chunked_ = false;
  bool headers_queued_ = false;  // the blank line ending them included
  bool body_done_ = false;       // the document is used up
  // Body bytes the sent message's Content-Length still promises; a
  // document that ends before them has not given the body it declared.
  bool body_sized_ = false;
  size_t body_left_ = 0;
  // The stream will raise a read event when data waits, and none was let
  // pass unread since: the next receive then need not read at once only to
  // learn that nothing is there yet.
  bool read_event_due_ = false;
  HttpData::const_iterator header_;
  // The stream whose event is being handled, if any. A stream given back
  // during its own event keeps this object's connection until the event
  // is over: attached again meanwhile (a pool hands the same stream out
  // for the next request, reconnected elsewhere), it goes on with that
  // connection. A new one would be run by the emission still under way,
  // with the event of the connection that was given back.
  StreamInterface* dispatching_ = nullptr;
  // False once this object is gone: an event's handler may end it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_HTTP_BASE_H_
