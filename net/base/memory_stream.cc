// The growable memory stream.
#include "net/base/memory_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace talk_base {

// Reads and writes share one position over a single heap buffer, so a read straight after
// appending reports end of stream until Rewind moves back to the start. Writing after Rewind
// overwrites old bytes but keeps any that lie beyond them. Write enlarges the buffer through
// Reallocate when the data does not fit.
StreamResult MemoryStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (position_ >= data_length_) {
    if (error) *error = -1;
    return SR_EOS;
  }
  size_t count = std::min(data_length_ - position_, buffer_len);
  if (count > 0) memcpy(buffer, buffer_.get() + position_, count);
  position_ += count;
  if (read) *read = count;
  return SR_SUCCESS;
}

StreamResult MemoryStream::Write(const void* data, size_t data_len, size_t* written,
                                 int* error) {
  // The margin of 256 keeps the rounding below from wrapping around.
  bool overflow = data_len > SIZE_MAX - position_ - 256;
  if (overflow || position_ + data_len > capacity_) {
    // Grow to the next multiple of 256 and at least double, so that a body
    // written in small pieces is copied a logarithmic number of times.
    size_t wanted = overflow ? 0 : ((position_ + data_len) | 255) + 1;
    // With capacity 1024 and 10 bytes written at 1020, wanted is 1280 and doubled is 2048, so 2048
    // is allocated.
    size_t doubled = capacity_ <= SIZE_MAX / 2 ? capacity_ * 2 : 0;
    if (overflow || !Reallocate(std::max(wanted, doubled))) {
      if (written) *written = 0;
      if (error) *error = ENOMEM;
      return SR_ERROR;
    }
  }
  if (data_len > 0) memcpy(buffer_.get() + position_, data, data_len);
  position_ += data_len;
  data_length_ = std::max(data_length_, position_);
  if (written) *written = data_len;
  if (error) *error = 0;
  return SR_SUCCESS;
}

bool MemoryStream::GetSize(size_t* size) const {
  if (size) *size = data_length_;
  return true;
}

bool MemoryStream::ReserveSize(size_t size) {
  if (capacity_ >= size) return true;
  return Reallocate(size);
}

bool MemoryStream::Rewind() {
  position_ = 0;
  return true;
}

// The capacity must be at least data_length_, as all stored bytes are copied. A failed allocation
// leaves the old buffer and its contents in place.
bool MemoryStream::Reallocate(size_t capacity) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
  if (!buffer) return false;
  if (data_length_ > 0) memcpy(buffer.get(), buffer_.get(), data_length_);
  buffer_ = std::move(buffer);
  capacity_ = capacity;
  return true;
}

}  // namespace talk_base
