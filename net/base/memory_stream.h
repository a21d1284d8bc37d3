// A growable in-memory stream: what is written can be read back after Rewind,
// and the bytes stay reachable as one buffer (HTTP bodies, test peers).
#ifndef QUORVANE_NET_BASE_MEMORY_STREAM_H_
#define QUORVANE_NET_BASE_MEMORY_STREAM_H_

#include <cstddef>
#include <memory>

#include "net/base/stream.h"

namespace talk_base {

class MemoryStream : public StreamInterface {
 public:
  MemoryStream() = default;

  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override {}
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Rewind() override;

  // The bytes written so far (GetSize of them); null before the first write.
  const char* GetBuffer() const { return buffer_.get(); }
  size_t GetCapacity() const { return capacity_; }
  size_t GetPosition() const { return position_; }

 private:
  bool Reallocate(size_t capacity);

  size_t capacity_ = 0;
  std::unique_ptr<char[]> buffer_;
  size_t data_length_ = 0;
  size_t position_ = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_MEMORY_STREAM_H_
