// A coalesced receive is cut back into the datagrams it was made of.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/base/async_udp_socket.h"

namespace talk_base {
namespace {

// One row: |length| bytes split at |segment_size| must come out as |pieces|, in that order.
struct Case {
  size_t length;
  size_t segment_size;
  std::vector<size_t> pieces;
};

TEST(SplitCoalesced, CutsAtTheSegmentSizeWithAShorterLastPiece) {
  // 1404 * 3 + 100 = 4312 bytes give three full pieces and a rest of 100. An empty buffer still
  // yields one piece, of size 0.
  const Case cases[] = {
      {1404 * 3, 1404, {1404, 1404, 1404}},
      {1404 * 3 + 100, 1404, {1404, 1404, 1404, 100}},
      {24 * 5, 24, {24, 24, 24, 24, 24}},
      // Not coalesced: the whole buffer is one datagram.
      {900, 0, {900}},
      {900, 900, {900}},
      {900, 4000, {900}},
      {0, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.segment_size));
    std::string buffer(c.length, '\0');
    // The pattern repeats after 256 bytes, so swapped or shifted pieces show when joined.
    for (size_t i = 0; i < c.length; ++i) buffer[i] = static_cast<char>(i * 13);
    std::vector<size_t> sizes;
    std::string joined;
    SplitCoalesced(buffer.data(), buffer.size(), c.segment_size,
                   [&](const char* data, size_t size) {
                     // |joined| holds what earlier calls delivered, so its size is this piece's
                     // offset; check it before appending.
                     EXPECT_EQ(data, buffer.data() + joined.size());
                     sizes.push_back(size);
                     joined.append(data, size);
                     return true;
                   });
    EXPECT_EQ(sizes, c.pieces);
    EXPECT_EQ(joined, buffer);
  }
}

TEST(SplitCoalesced, StopsWhenThePieceTakerSaysSo) {
  std::string buffer(1000, 'x');
  int calls = 0;
  // 1000 bytes would make ten pieces; false from the third call ends the split.
  SplitCoalesced(buffer.data(), buffer.size(), 100,
                 [&](const char*, size_t) { return ++calls < 3; });
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace talk_base
