// A growable byte buffer with a read position, for building and parsing
// binary messages with integers in network byte order (STUN, relay) and for
// queueing outgoing bytes.
#ifndef QUORVANE_NET_BASE_BYTE_BUFFER_H_
#define QUORVANE_NET_BASE_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talk_base {

class ByteBuffer {
 public:
  static constexpr size_t kDefaultCapacity = 4096;

  ByteBuffer();
  // Holds a copy of |length| bytes; the capacity is exactly |length|.
  ByteBuffer(const char* bytes, size_t length);

  // The unread bytes.
  const char* Data() const { return bytes_.data() + read_; }
  size_t Length() const { return end_ - read_; }
  size_t Capacity() const { return bytes_.size(); }

  // Each read returns false and consumes nothing when fewer bytes are unread.
  bool ReadUInt8(uint8_t* value);
  bool ReadUInt16(uint16_t* value);
  bool ReadUInt32(uint32_t* value);
  bool ReadBytes(char* dest, size_t length);
  // Appends to |dest|.
  bool ReadString(std::string* dest, size_t length);

  void WriteUInt8(uint8_t value);
  void WriteUInt16(uint16_t value);
  void WriteUInt32(uint32_t value);
  void WriteBytes(const char* bytes, size_t length);
  // The string's bytes only: no length, no terminator.
  void WriteString(const std::string& value);

  // Drops |count| unread bytes and moves the rest to the start; does nothing
  // when fewer are unread.
  void Shift(size_t count);

  // Gives the buffer a fresh array: exactly |size| bytes when that is no more
  // than the current capacity, else the larger of |size| and 1.5 times the
  // capacity. The unread bytes move to its start (cut to the new capacity).
  void Resize(size_t size);

 private:
  void ReadBigEndian(uint8_t* out, size_t count);

  std::vector<char> bytes_;  // size() is the capacity
  size_t read_ = 0;
  size_t end_ = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_BYTE_BUFFER_H_
