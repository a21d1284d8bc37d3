// ByteBuffer: network-order integers over a compacting, growing array.
#include "net/base/byte_buffer.h"

#include <algorithm>
#include <cstring>

namespace talk_base {

// Keeps the unread bytes in bytes_ between read_ and end_: writes append at end_, reads copy from
// read_ and move it forward. Consumed space at the front comes back only when Shift or Resize
// moves the unread bytes to index 0, after which an earlier Data() pointer is stale. Length() is
// an unsigned difference, so read_ must not pass end_.
ByteBuffer::ByteBuffer() : bytes_(kDefaultCapacity) {}

ByteBuffer::ByteBuffer(const char* bytes, size_t length)
    : bytes_(bytes, bytes + length), end_(length) {}

bool ByteBuffer::ReadUInt8(uint8_t* value) {
  if (Length() < 1) return false;
  *value = static_cast<uint8_t>(bytes_[read_++]);
  return true;
}

bool ByteBuffer::ReadUInt16(uint16_t* value) {
  if (Length() < 2) return false;
  uint8_t b[2];
  ReadBigEndian(b, 2);
  *value = static_cast<uint16_t>(b[0] << 8 | b[1]);
  return true;
}

bool ByteBuffer::ReadUInt32(uint32_t* value) {
  if (Length() < 4) return false;
  uint8_t b[4];
  ReadBigEndian(b, 4);
  *value = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 |
           uint32_t{b[3]};
  return true;
}

// Does not check the length: callers must first make sure that |count| bytes are unread.
void ByteBuffer::ReadBigEndian(uint8_t* out, size_t count) {
  std::memcpy(out, Data(), count);
  read_ += count;
}

bool ByteBuffer::ReadBytes(char* dest, size_t length) {
  if (Length() < length) return false;
  if (length == 0) return true;
  std::memcpy(dest, Data(), length);
  read_ += length;
  return true;
}

bool ByteBuffer::ReadString(std::string* dest, size_t length) {
  if (Length() < length) return false;
  dest->append(Data(), length);
  read_ += length;
  return true;
}

void ByteBuffer::WriteUInt8(uint8_t value) {
  char byte = static_cast<char>(value);
  WriteBytes(&byte, 1);
}

void ByteBuffer::WriteUInt16(uint16_t value) {
  const char bytes[2] = {static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  WriteBytes(bytes, sizeof(bytes));
}

void ByteBuffer::WriteUInt32(uint32_t value) {
  const char bytes[4] = {
      static_cast<char>(value >> 24), static_cast<char>(value >> 16),
      static_cast<char>(value >> 8), static_cast<char>(value)};
  WriteBytes(bytes, sizeof(bytes));
}

void ByteBuffer::WriteBytes(const char* bytes, size_t length) {
  if (length == 0) return;
  // With capacity 8, read_ 5 and end_ 7, writing 2 bytes gives 4 > 3, so Resize(4) moves the data
  // into a new 4-byte array. The old array is freed there, so |bytes| must not point into this
  // buffer.
  if (Length() + length > Capacity() - read_) Resize(Length() + length);
  std::memcpy(bytes_.data() + end_, bytes, length);
  end_ += length;
}

void ByteBuffer::WriteString(const std::string& value) {
  WriteBytes(value.data(), value.size());
}

void ByteBuffer::Shift(size_t count) {
  if (count > Length()) return;
  size_t rest = Length() - count;
  // Source and target can overlap, which memcpy forbids.
  if (rest != 0) std::memmove(bytes_.data(), Data() + count, rest);
  read_ = 0;
  end_ = rest;
}

void ByteBuffer::Resize(size_t size) {
  // One byte over a capacity of 4096 gives max(4097, 6144) = 6144, which spares a run of small
  // writes a reallocation each time.
  size_t capacity =
      size <= Capacity() ? size : std::max(size, Capacity() * 3 / 2);
  size_t kept = std::min(Length(), capacity);
  std::vector<char> fresh(capacity);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(read_), kept,
              fresh.begin());
  bytes_.swap(fresh);
  read_ = 0;
  end_ = kept;
}

}  // namespace talk_base
