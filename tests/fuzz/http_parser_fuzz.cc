// Feeds arbitrary bytes to the HTTP transfer engine as an incoming request or
// response, cut into reads of varying size, message after message, then
// closes the stream; parsed headers also go through the attribute and date
// parsers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "net/base/http_base.h"
#include "net/base/http_data.h"
#include "net/base/memory_stream.h"
#include "net/base/stream.h"

namespace {

using namespace talk_base;

// Hands out the input in pieces whose sizes come from the input itself and
// blocks in between, as a socket would.
class PieceStream : public StreamInterface {
 public:
  PieceStream(const uint8_t* data, size_t size, uint8_t seed)
      : data_(data), size_(size), seed_(seed) {}

  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* /*error*/) override {
    if (position_ >= size_) return SR_BLOCK;
    if (blocked_) {
      blocked_ = false;
      return SR_BLOCK;
    }
    blocked_ = true;
    size_t piece = 1 + (seed_ = static_cast<uint8_t>(seed_ * 31 + 7)) % 64;
    if ((seed_ & 3) == 0) piece = size_;  // now and then everything at once
    size_t n = std::min({piece, buffer_len, size_ - position_});
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    if (read) *read = n;
    return SR_SUCCESS;
  }
  StreamResult Write(const void* /*data*/, size_t data_len, size_t* written,
                     int* /*error*/) override {
    if (written) *written = data_len;
    return SR_SUCCESS;
  }
  void Close() override {}

  bool drained() const { return position_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint8_t seed_;
  size_t position_ = 0;
  bool blocked_ = false;
};

class Owner : public IHttpNotify {
 public:
  bool busy = false;
  bool head = false;
  HttpError OnHeadersReceived(bool /*chunked*/, size_t& data_size) override {
    if (head) data_size = 0;
    return HTTP_ERROR_NONE;
  }
  void OnExchangeDone(HttpMode /*mode*/, HttpError /*error*/) override {
    busy = false;
  }
  void OnIdleClosed(HttpError /*error*/) override {}
};

void Inspect(const HttpData& message) {
  for (const auto& [name, value] : message) {
    AttributeList attributes;
    ParseHeaderAttributes(value.data(), value.size(), attributes);
    std::string found;
    FindAttribute(attributes, "max-age", &found);
    time_t seconds = 0;
    ParseHttpDate(value, &seconds);
  }
  char leader[256];
  message.FormatLeader(leader, sizeof(leader));
  WantsKeepAlive(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  PieceStream wire(data + 1, size - 1, flags);
  Owner owner;
  owner.head = (flags & 2) != 0;
  HttpBase base;
  base.notify(&owner);
  base.Attach(&wire);

  std::unique_ptr<HttpData> message;
  // A kept-alive connection reads message after message.
  for (int messages = 0; messages < 16; ++messages) {
    if (flags & 1) {
      message = std::make_unique<HttpRequestData>();
    } else {
      message = std::make_unique<HttpResponseData>();
    }
    message->document = std::make_unique<MemoryStream>();
    owner.busy = true;
    base.Receive(message.get());
    while (owner.busy && !wire.drained()) {
      wire.SignalEvent(&wire, SE_READ, 0);
    }
    if (owner.busy) {
      wire.SignalEvent(&wire, SE_CLOSE, 0);
      Inspect(*message);
      break;
    }
    Inspect(*message);
    if (wire.drained()) break;
  }
  base.Detach();
  return 0;
}
