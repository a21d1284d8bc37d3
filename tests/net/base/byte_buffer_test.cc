// ByteBuffer: network byte order, short reads, compaction and growth.
#include "net/base/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace talk_base {
namespace {

// Writes to, reads from, shifts and resizes a ByteBuffer, then compares what is left unread with
// the expected bytes. Unread builds its view from Data() and Length(), so embedded zeros count;
// the view borrows the buffer's storage and should be used before the next change to the buffer.
// Several tests first read some bytes, so that a consumed part lies ahead of the unread one when
// they go on. The exact capacities are checked too, so a new growth policy fails here even when
// the bytes stay right.
std::string_view Unread(const ByteBuffer& buffer) {
  return std::string_view(buffer.Data(), buffer.Length());
}

TEST(ByteBufferTest, WritesAndReadsIntegersInNetworkOrder) {
  ByteBuffer buffer;
  EXPECT_EQ(buffer.Capacity(), 4096u);
  EXPECT_EQ(buffer.Length(), 0u);
  buffer.WriteUInt8(0xAB);
  buffer.WriteUInt16(0x0102);
  buffer.WriteUInt32(0x0A0B0C0D);
  buffer.WriteString("xy");
  buffer.WriteBytes("\0z", 2);
  // The length 11 (1 + 2 + 4 + 2 + 2) has to be given, because a plain literal would end at the
  // zero byte.
  EXPECT_EQ(Unread(buffer), std::string_view("\xab\x01\x02\x0a\x0b\x0c\x0dxy\0z", 11));

  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  // The starting character shows that ReadString appends to its target instead of replacing it.
  std::string text = "<";
  char bytes[2];
  ASSERT_TRUE(buffer.ReadUInt8(&u8));
  ASSERT_TRUE(buffer.ReadUInt16(&u16));
  ASSERT_TRUE(buffer.ReadUInt32(&u32));
  ASSERT_TRUE(buffer.ReadString(&text, 2));
  ASSERT_TRUE(buffer.ReadBytes(bytes, 2));
  EXPECT_EQ(u8, 0xAB);
  EXPECT_EQ(u16, 0x0102);
  EXPECT_EQ(u32, 0x0A0B0C0Du);
  EXPECT_EQ(text, "<xy");
  EXPECT_EQ(std::string_view(bytes, 2), std::string_view("\0z", 2));
  EXPECT_EQ(buffer.Length(), 0u);
}

TEST(ByteBufferTest, ShortReadsFailAndConsumeNothing) {
  ByteBuffer buffer("\x01\x02\x03", 3);
  EXPECT_EQ(buffer.Capacity(), 3u);
  uint32_t u32 = 7;
  std::string text = "keep";
  char bytes[4] = {'#', '#', '#', '#'};
  EXPECT_FALSE(buffer.ReadUInt32(&u32));
  EXPECT_FALSE(buffer.ReadBytes(bytes, 4));
  EXPECT_FALSE(buffer.ReadString(&text, 4));
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(bytes[0], '#');
  uint16_t u16 = 0;
  ASSERT_TRUE(buffer.ReadUInt16(&u16));
  EXPECT_EQ(u16, 0x0102);
  EXPECT_FALSE(buffer.ReadUInt16(&u16));  // one byte left
  EXPECT_EQ(u16, 0x0102);
  EXPECT_EQ(Unread(buffer), "\x03");
}

TEST(ByteBufferTest, CompactsWhenTheWriteFitsTheOldCapacity) {
  ByteBuffer buffer;
  buffer.WriteString(std::string(4000, 'r') + std::string(50, 'u'));
  std::string skipped;
  ASSERT_TRUE(buffer.ReadString(&skipped, 4000));
  // 4050 bytes written plus 100 exceed 4096, but the 50 unread plus 100 fit, so the buffer is
  // compacted and its capacity drops to 150.
  buffer.WriteString(std::string(100, 'w'));
  EXPECT_EQ(buffer.Capacity(), 150u);
  EXPECT_EQ(Unread(buffer), std::string(50, 'u') + std::string(100, 'w'));
}

TEST(ByteBufferTest, GrowsByHalfOrToTheNeed) {
  ByteBuffer buffer;
  buffer.WriteString(std::string(5000, 'a'));
  // One and a half times 4096 is 6144, which covers the 5000 needed.
  EXPECT_EQ(buffer.Capacity(), 6144u);
  EXPECT_EQ(Unread(buffer), std::string(5000, 'a'));

  ByteBuffer small("ab", 2);
  small.WriteString(std::string(10, 'c'));  // 1.5 x 2 is less than the need
  EXPECT_EQ(small.Capacity(), 12u);
  EXPECT_EQ(Unread(small), "ab" + std::string(10, 'c'));

  ByteBuffer empty(nullptr, 0);
  empty.WriteUInt8(1);
  EXPECT_EQ(Unread(empty), "\x01");
}

TEST(ByteBufferTest, ShiftDropsUnreadBytesOrNothing) {
  ByteBuffer buffer("abcdef", 6);
  uint8_t first;
  ASSERT_TRUE(buffer.ReadUInt8(&first));
  buffer.Shift(2);
  EXPECT_EQ(Unread(buffer), "def");
  buffer.Shift(4);  // more than is unread
  EXPECT_EQ(Unread(buffer), "def");
  buffer.Shift(3);
  EXPECT_EQ(buffer.Length(), 0u);
  buffer.WriteString("gh");
  EXPECT_EQ(Unread(buffer), "gh");
}

TEST(ByteBufferTest, ResizeKeepsWhatFits) {
  ByteBuffer buffer("abcdef", 6);
  uint8_t first;
  ASSERT_TRUE(buffer.ReadUInt8(&first));
  // Five bytes are unread, so a size of 3 cuts off "ef"; the consumed 'a' takes up no room.
  buffer.Resize(3);
  EXPECT_EQ(buffer.Capacity(), 3u);
  EXPECT_EQ(Unread(buffer), "bcd");
  buffer.Resize(4);
  EXPECT_EQ(buffer.Capacity(), 4u);
  EXPECT_EQ(Unread(buffer), "bcd");
}

}  // namespace
}  // namespace talk_base
