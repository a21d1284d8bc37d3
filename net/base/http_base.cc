// HTTP/1.x message parser and the stream-driven transfer engine.
#include "net/base/http_base.h"

#include <algorithm>
#include <cstring>

#include "net/base/stream.h"
#include "net/base/stringutils.h"
#include "platform/socket_error.h"

namespace talk_base {
namespace {

// A read event makes at most this many reads, so that one busy connection
// cannot starve the other sockets of its thread.
constexpr int kMaxReadsPerEvent = 21;

// A chunk is framed by an 8-digit size line and its line end.
constexpr size_t kChunkHeaderSize = 10;
constexpr size_t kChunkTrailerSize = 2;


bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

bool EqualsIgnoreCase(const char* text, size_t length, const char* word) {
  size_t word_length = std::strlen(word);
  if (length != word_length) return false;
  for (size_t i = 0; i < length; ++i) {
    char a = text[i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A size made only of digits in |base| that fits a size_t and is not the
// unknown-size marker, which would turn a known length into read-to-close.
bool ParseSize(const char* text, size_t length, int base, size_t* size) {
  if (length == 0) return false;
  size_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    int digit = HexValue(text[i]);
    if (digit < 0 || digit >= base) return false;
    const size_t step = static_cast<size_t>(base);
    const size_t added = static_cast<size_t>(digit);
    if (value > (kHttpSizeUnknown - 1 - added) / step) return false;
    value = value * step + added;
  }
  *size = value;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A Content-Length value: one decimal size, or a list of equal ones, which
// is what a repeated field becomes once someone in between has joined it.
bool ParseContentLength(const char* text, size_t length, size_t* size) {
  bool found = false;
  size_t start = 0;
  while (start <= length) {
    size_t end = start;
    while (end < length && text[end] != ',') ++end;
    size_t first = start, last = end;
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    size_t value = 0;
    if (!ParseSize(text + first, last - first, 10, &value)) return false;
    if (found && value != *size) return false;
    *size = value;
    found = true;
    start = end + 1;
  }
  return found;
}

// A chunk-size line: the hexadecimal size, then optionally extensions
// (";name=value", with blanks allowed around the ';'), which carry nothing
// we use.
bool ParseChunkSizeLine(const char* line, size_t length, size_t* size) {
  size_t digits = 0;
  while (digits < length && HexValue(line[digits]) >= 0) ++digits;
  size_t rest = digits;
  while (rest < length && IsBlank(line[rest])) ++rest;
  if (rest < length && line[rest] != ';') return false;
  return ParseSize(line, digits, 16, size);
}

}  // namespace

//
// HttpParser
//

void HttpParser::Reset() {
  state_ = kStartLine;
  chunked_ = false;
  data_size_ = kHttpSizeUnknown;
  has_length_ = false;
  has_encoding_ = false;
  mixed_framing_ = false;
}

bool HttpParser::Feed(const char* data, size_t length, size_t* processed,
                      HttpError* error) {
  *processed = 0;
  *error = HTTP_ERROR_NONE;
  if (state_ == kComplete) return false;

  while (true) {
    if (state_ >= kBodyData) {
      if (state_ == kComplete) return false;
      if (data_size_ != 0) {
        size_t available = length - *processed;
        if (available == 0) return true;
        if (data_size_ != kHttpSizeUnknown && available > data_size_) {
          available = data_size_;
        }
        size_t taken = 0;
        *error = OnBodyData(data + *processed, available, &taken);
        if (*error != HTTP_ERROR_NONE) return false;
        if (taken > available) taken = available;
        *processed += taken;
        if (data_size_ != kHttpSizeUnknown) data_size_ -= taken;
        // Bytes the receiver could not take stay for a later Feed.
        if (taken < available) return true;
        // A body that ends exactly here is finished now, not on the next
        // read (which may never come on a kept-alive connection).
        continue;
      }
      if (!chunked_) return false;
      state_ = kChunkEnd;
    }

    const char* start = data + *processed;
    const void* newline = std::memchr(start, '\n', length - *processed);
    if (!newline) return true;
    size_t line_length = static_cast<const char*>(newline) - start;
    *processed += line_length + 1;
    while (line_length > 0 && IsSpace(start[line_length - 1])) --line_length;
    if (!ProcessLine(start, line_length, error)) return false;
  }
}

bool HttpParser::ProcessLine(const char* line, size_t length,
                             HttpError* error) {
  switch (state_) {
    case kStartLine:
      state_ = kHeaders;
      *error = OnStartLine(line, length);
      break;
    case kHeaders:
      if (length == 0) {
        mixed_framing_ = has_length_ && has_encoding_;
        // The chunks frame the body; a length beside them means nothing.
        if (chunked_) data_size_ = kHttpSizeUnknown;
        size_t announced = data_size_;
        state_ = chunked_ ? kChunkSize : kBodyData;
        *error = OnHeadersEnd(chunked_, data_size_);
        // The owner knows the message can carry no body (a response to
        // HEAD, a 304...), whatever its headers announce.
        if (chunked_ && data_size_ == 0 && announced != 0) {
          chunked_ = false;
          state_ = kBodyData;
        }
      } else {
        *error = ProcessHeaderLine(line, length);
      }
      break;
    case kChunkSize:
      if (!ParseChunkSizeLine(line, length, &data_size_)) {
        *error = HTTP_ERROR_PROTOCOL;
      } else {
        state_ = data_size_ == 0 ? kTrailers : kBodyData;
      }
      break;
    case kChunkEnd:
      if (length != 0) {
        *error = HTTP_ERROR_PROTOCOL;
      } else if (chunked_) {
        state_ = kChunkSize;
      }
      break;
    case kTrailers:
      if (length == 0) return false;  // the message is complete
      break;
    case kBodyData:
    case kComplete:
      break;
  }
  return *error == HTTP_ERROR_NONE;
}

HttpError HttpParser::ProcessHeaderLine(const char* line, size_t length) {
  const void* colon = std::memchr(line, ':', length);
  if (!colon) return HTTP_ERROR_PROTOCOL;
  size_t name_length = static_cast<const char*>(colon) - line;
  size_t value_start = name_length + 1;
  while (value_start < length && IsSpace(line[value_start])) ++value_start;
  const char* value = line + value_start;
  size_t value_length = length - value_start;

  if (EqualsIgnoreCase(line, name_length, "Content-Length")) {
    // Two different lengths leave it open where the body ends, and whoever
    // else reads this message may pick the other one: an error, never a
    // choice.
    size_t length_value = 0;
    if (!ParseContentLength(value, value_length, &length_value) ||
        (has_length_ && length_value != content_length_)) {
      return HTTP_ERROR_PROTOCOL;
    }
    content_length_ = length_value;
    has_length_ = true;
    data_size_ = length_value;
  } else if (EqualsIgnoreCase(line, name_length, "Transfer-Encoding")) {
    has_encoding_ = true;
    if (EqualsIgnoreCase(value, value_length, "chunked")) {
      chunked_ = true;
    } else if (EqualsIgnoreCase(value, value_length, "identity")) {
      chunked_ = false;
    } else {
      return HTTP_ERROR_PROTOCOL;
    }
  }
  return OnHeaderLine(line, name_length, value, value_length);
}

void HttpParser::HandleEndOfInput() {
  if (state_ == kComplete) return;
  bool read_to_close =
      state_ == kBodyData && !chunked_ && data_size_ == kHttpSizeUnknown;
  state_ = kComplete;
  OnMessageEnd(read_to_close ? HTTP_ERROR_NONE : HTTP_ERROR_DISCONNECTED);
}

//
// HttpBase
//

HttpBase::HttpBase() = default;
HttpBase::~HttpBase() { *alive_ = false; }

bool HttpBase::Attach(StreamInterface* stream) {
  if (mode_ != HTTP_MODE_NONE || stream_ != nullptr || stream == nullptr) {
    return false;
  }
  stream_ = stream;
  pending_input_.clear();
  read_event_due_ = false;
  // Still connected to the stream whose event is under way (see Detach).
  if (stream != dispatching_) stream_->SignalEvent.connect(this, &HttpBase::OnStreamEvent);
  if (stream_->GetState() == SS_OPENING) mode_ = HTTP_MODE_CONNECT;
  return true;
}

StreamInterface* HttpBase::Detach() {
  if (mode_ != HTTP_MODE_NONE) return nullptr;
  StreamInterface* stream = stream_;
  // During its own event the connection stays until the event is over.
  if (stream != nullptr && stream != dispatching_) stream->SignalEvent.disconnect(this);
  stream_ = nullptr;
  return stream;
}

bool HttpBase::IsConnected() const {
  return stream_ != nullptr && stream_->GetState() == SS_OPEN;
}

void HttpBase::Send(HttpData* message) {
  if (mode_ != HTTP_MODE_NONE) return;
  if (!IsConnected()) {
    OnStreamClosed(HTTP_ERROR_DISCONNECTED);
    return;
  }
  mode_ = HTTP_MODE_SEND;
  data_ = message;
  length_ = 0;
  ignore_data_ = false;
  std::string encoding;
  send_chunked_ = data_->HasHeader(HEADER_TRANSFER_ENCODING, &encoding) &&
                  encoding == "chunked";

  length_ = data_->FormatLeader(buffer_, kBufferSize - 2);
  buffer_[length_++] = '\r';
  buffer_[length_++] = '\n';
  header_ = data_->begin();
  headers_queued_ = false;
  body_done_ = false;
  std::string length;
  body_sized_ = !send_chunked_ && data_->HasHeader(HEADER_CONTENT_LENGTH, &length) &&
                ParseContentLength(length.data(), length.size(), &body_left_);
  QueueHeaders();
  WriteStep();
}

void HttpBase::Receive(HttpData* message) {
  if (mode_ != HTTP_MODE_NONE) return;
  if (!IsConnected()) {
    OnStreamClosed(HTTP_ERROR_DISCONNECTED);
    return;
  }
  mode_ = HTTP_MODE_RECEIVE;
  data_ = message;
  // Bytes read past the end of the previous message (an interim 100
  // response followed by the real one, or a pipelined request) start this
  // one; the stream may have nothing more to say.
  length_ = pending_input_.size();
  std::memcpy(buffer_, pending_input_.data(), length_);
  pending_input_.clear();
  ignore_data_ = false;
  body_written_ = 0;
  send_chunked_ = false;
  Reset();
  if (length_ > 0 && !ParseBuffered()) return;
  if (length_ == 0 && read_event_due_) return;
  ReadStep();
}

void HttpBase::Abort(HttpError error) {
  if (mode_ == HTTP_MODE_NONE) return;
  if (stream_) stream_->Close();
  Complete(error);
}

void HttpBase::Complete(HttpError error) {
  HttpMode mode = mode_;
  mode_ = HTTP_MODE_NONE;
  data_ = nullptr;
  if (notify_) notify_->OnExchangeDone(mode, error);
}

void HttpBase::QueueHeaders() {
  while (header_ != data_->end()) {
    const std::string& name = header_->first;
    const std::string& value = header_->second;
    size_t needed = name.size() + 2 + value.size() + 2;
    if (length_ + needed > kBufferSize) {
      if (length_ > 0) return;  // waits until the buffer has been written
      ++header_;                // could never fit: dropped
      continue;
    }
    std::memcpy(buffer_ + length_, name.data(), name.size());
    length_ += name.size();
    std::memcpy(buffer_ + length_, ": ", 2);
    length_ += 2;
    std::memcpy(buffer_ + length_, value.data(), value.size());
    length_ += value.size();
    std::memcpy(buffer_ + length_, "\r\n", 2);
    length_ += 2;
    ++header_;
  }
  if (length_ + 2 > kBufferSize) return;
  std::memcpy(buffer_ + length_, "\r\n", 2);
  length_ += 2;
  headers_queued_ = true;
}

bool HttpBase::FlushBuffer() {
  while (length_ > 0) {
    size_t written = 0;
    int error = 0;
    StreamResult result = stream_->Write(buffer_, length_, &written, &error);
    if (result == SR_BLOCK) return false;
    if (result != SR_SUCCESS) {
      OnStreamClosed(error);
      return false;
    }
    if (written > length_) written = length_;
    std::memmove(buffer_, buffer_ + written, length_ - written);
    length_ -= written;
  }
  return true;
}

void HttpBase::WriteStep() {
  while (mode_ == HTTP_MODE_SEND) {
    if (!headers_queued_) QueueHeaders();
    // The body fills what the headers leave of the buffer, so that a small
    // message leaves in one write instead of several, of which each would
    // wait for the peer's delayed acknowledgement of the one before.
    while (headers_queued_ && !body_done_) {
      size_t before = length_;
      bool was_chunked = send_chunked_;
      if (!QueueBody()) return;
      if (length_ == before && send_chunked_ == was_chunked && !body_done_) {
        break;  // no room left
      }
    }
    if (!FlushBuffer()) return;
    if (body_done_) {
      Complete(HTTP_ERROR_NONE);
      return;
    }
  }
}

bool HttpBase::QueueBody() {
  if (!data_->document) {
    body_done_ = true;
    return true;
  }
  // A chunk needs its 8-digit size line, at least one byte and its line end.
  size_t framing = send_chunked_ ? kChunkHeaderSize + kChunkTrailerSize : 0;
  if (length_ + framing >= kBufferSize) return true;  // flush first
  size_t offset = length_ + (send_chunked_ ? kChunkHeaderSize : 0);
  size_t room = kBufferSize - length_ - framing;
  size_t read = 0;
  int error = 0;
  StreamResult result =
      data_->document->Read(buffer_ + offset, room, &read, &error);
  if (result == SR_SUCCESS) {
    if (read == 0) return true;
    if (send_chunked_) {
      // Exactly 8 hex digits, so the size line's length is known before
      // the read.
      char header[kChunkHeaderSize + 1];
      SprintfBounded(header, sizeof(header), "%.*x\r\n", 8,
                     static_cast<unsigned>(read));
      std::memcpy(buffer_ + length_, header, kChunkHeaderSize);
      std::memcpy(buffer_ + offset + read, "\r\n", kChunkTrailerSize);
    }
    length_ = offset + read + (send_chunked_ ? kChunkTrailerSize : 0);
    if (body_sized_) body_left_ -= std::min(read, body_left_);
    return true;
  }
  if (result == SR_EOS && body_sized_ && body_left_ > 0) {
    // The peer waits for bytes that will never come (a file that shrank
    // while it was sent): the exchange failed, and the connection with it.
    Complete(HTTP_ERROR_STREAM);
    return false;
  }
  if (result == SR_EOS) {
    if (send_chunked_) {
      static const char kLastChunk[] = "0\r\n\r\n";
      std::memcpy(buffer_ + length_, kLastChunk, sizeof(kLastChunk) - 1);
      length_ += sizeof(kLastChunk) - 1;
      // The exchange completes at the document's next end of stream, once
      // the last chunk has been written.
      send_chunked_ = false;
    } else {
      body_done_ = true;
    }
    return true;
  }
  // The document failed, or blocked, which a document must not do.
  Complete(HTTP_ERROR_STREAM);
  return false;
}

void HttpBase::ReadStep() {
  for (int reads = 0; reads < kMaxReadsPerEvent; ++reads) {
    if (length_ >= kBufferSize) {
      Complete(HTTP_ERROR_OVERFLOW);
      return;
    }
    size_t read = 0;
    int error = 0;
    StreamResult result =
        stream_->Read(buffer_ + length_, kBufferSize - length_, &read, &error);
    read_event_due_ = result == SR_BLOCK ||
                      (result == SR_SUCCESS && stream_->ReadEventFollowsAnyRead());
    // End of stream is followed by the stream's own close event.
    if (result == SR_BLOCK || result == SR_EOS) return;
    if (result != SR_SUCCESS) {
      OnStreamClosed(error);
      return;
    }
    length_ += read;
    if (!ParseBuffered()) return;
  }
  if (length_ >= kBufferSize) Complete(HTTP_ERROR_OVERFLOW);
}

bool HttpBase::ParseBuffered() {
  size_t processed = 0;
  HttpError parse_error = HTTP_ERROR_NONE;
  bool more = Feed(buffer_, length_, &processed, &parse_error);
  std::memmove(buffer_, buffer_ + processed, length_ - processed);
  length_ -= processed;
  if (more) return true;
  // What follows the message belongs to the next one; the buffer itself is
  // about to serve a send.
  if (parse_error == HTTP_ERROR_NONE) pending_input_.assign(buffer_, length_);
  length_ = 0;
  // OnMessageEnd may start the next exchange at once; nothing of this one
  // is touched after it.
  if (state() != kComplete) {
    set_state(kComplete);
    OnMessageEnd(parse_error);
  }
  return false;
}

void HttpBase::OnStreamEvent(StreamInterface* stream, int events, int error) {
  if (stream != stream_) return;
  const bool opened = (events & SE_OPEN) && mode_ == HTTP_MODE_CONNECT;
  const bool writable = !opened && (events & SE_WRITE) && mode_ == HTTP_MODE_SEND;
  const bool readable = !opened && !writable && (events & SE_READ) && mode_ == HTTP_MODE_RECEIVE;
  // A read event nobody reads for is not raised again: the next receive
  // must read at once. Noted first, as what follows may end this object.
  if ((events & SE_READ) && !readable) read_event_due_ = false;
  const std::shared_ptr<bool> alive = alive_;
  StreamInterface* const outer = dispatching_;
  dispatching_ = stream;
  if (opened) {
    Complete(HTTP_ERROR_NONE);
  } else if (writable) {
    WriteStep();
  } else if (readable) {
    ReadStep();
  } else if (events & SE_CLOSE) {
    OnStreamClosed(error);
  }
  if (!*alive) return;
  dispatching_ = outer;
  // Given back during the event and not taken again: let go of it now (it
  // lives until its emission is over).
  if (stream != stream_ && stream != outer) stream->SignalEvent.disconnect(this);
}

void HttpBase::OnStreamClosed(int error) {
  if (stream_) stream_->Close();
  HttpError mapped = HTTP_ERROR_SOCKET;
  if (error == 0) {
    mapped = HTTP_ERROR_DISCONNECTED;
  } else if (error == platform::WSAEACCES) {
    mapped = HTTP_ERROR_AUTH;
  } else if (error == platform::SEC_E_CERT_EXPIRED) {
    mapped = HTTP_ERROR_CERTIFICATE_EXPIRED;
  }
  if (mode_ == HTTP_MODE_RECEIVE && error == 0) {
    HandleEndOfInput();
  } else if (mode_ == HTTP_MODE_NONE) {
    if (notify_) notify_->OnIdleClosed(mapped);
  } else {
    Complete(mapped);
  }
}

HttpError HttpBase::OnStartLine(const char* line, size_t length) {
  header_bytes_ = 0;
  return data_->ParseLeader(line, length);
}

HttpError HttpBase::OnHeaderLine(const char* name, size_t name_length,
                                 const char* value, size_t value_length) {
  // Repeated headers are combined into one value, so without a bound a
  // peer could grow that value for as long as it keeps sending.
  header_bytes_ += name_length + value_length;
  if (header_bytes_ > kMaxHeaderBytes) return HTTP_ERROR_OVERFLOW;
  // A repeated length is known to be equal to the first (the parser refuses
  // any other); joined to it, it would no longer read as a number.
  if (EqualsIgnoreCase(name, name_length, "Content-Length") &&
      data_->HasHeader(HEADER_CONTENT_LENGTH, nullptr)) {
    return HTTP_ERROR_NONE;
  }
  data_->ChangeHeader(std::string(name, name_length),
                      std::string(value, value_length), HeaderCombine::Auto);
  return HTTP_ERROR_NONE;
}

HttpError HttpBase::OnHeadersEnd(bool chunked, size_t& data_size) {
  if (!notify_) return HTTP_ERROR_NONE;
  return notify_->OnHeadersReceived(chunked, data_size);
}

HttpError HttpBase::OnBodyData(const char* data, size_t length,
                               size_t* taken) {
  *taken = length;
  if (ignore_data_ || !data_->document) return HTTP_ERROR_NONE;
  if (length > body_limit_ - body_written_) return HTTP_ERROR_OVERFLOW;
  body_written_ += length;
  size_t written = 0;
  int error = 0;
  StreamResult result =
      data_->document->WriteAll(data, length, &written, &error);
  return result == SR_SUCCESS ? HTTP_ERROR_NONE : HTTP_ERROR_STREAM;
}

void HttpBase::OnMessageEnd(HttpError error) { Complete(error); }

}  // namespace talk_base
