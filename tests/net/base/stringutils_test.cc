// Bounded copies and formatting never overrun and always terminate.
#include "net/base/stringutils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace talk_base {
namespace {

TEST(CopyStringBoundedTest, CopiesWhatFitsAndTerminates) {
  struct Case {
    size_t destsize;
    std::string source;
    size_t srclen;
    std::string expected;  // the copied bytes, before the NUL
  };
  // As a source length, npos means up to the first NUL. The two "a\0b" rows differ only in this:
  // npos stops after "a", while an explicit 3 copies through the NUL.
  const size_t npos = std::string::npos;
  const Case cases[] = {
      {4, "hello", npos, "hel"},
      {6, "hello", npos, "hello"},
      {10, "hello", 2, "he"},
      {1, "hello", npos, ""},
      {10, std::string("a\0b", 3), npos, "a"},
      {10, std::string("a\0b", 3), 3, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    char dest[16];
    std::memset(dest, '#', sizeof(dest));
    size_t copied = CopyStringBounded(dest, c.destsize, c.source.c_str(), c.srclen);
    // Built from the returned count, since reading up to a NUL would hide whatever follows an
    // embedded one.
    EXPECT_EQ(std::string(dest, copied), c.expected) << c.source << " into " << c.destsize;
    EXPECT_EQ(dest[copied], '\0');
    for (size_t i = c.destsize; i < sizeof(dest); ++i) EXPECT_EQ(dest[i], '#');
  }
  char untouched = '#';
  // A size of 0 leaves no room even for the NUL, so nothing is written.
  EXPECT_EQ(CopyStringBounded(&untouched, 0, "abc"), 0u);
  EXPECT_EQ(untouched, '#');
}

TEST(CopyStringBoundedTest, WideCopiesCountSixteenBitUnits) {
  char16_t dest[8];
  std::fill(std::begin(dest), std::end(dest), u'#');
  // The accented letter is one 16-bit unit, so a size of 4 holds three letters and the NUL.
  EXPECT_EQ(CopyWideStringBounded(dest, 4, u"h\u00e9llo"), 3u);
  EXPECT_EQ(std::u16string(dest), u"h\u00e9l");
  EXPECT_EQ(dest[4], u'#');
  EXPECT_EQ(CopyWideStringBounded(dest, 8, u"ab", 1), 1u);
  EXPECT_EQ(std::u16string(dest), u"a");
  EXPECT_EQ(CopyWideStringBounded(dest, 0, u"ab"), 0u);
}

TEST(SprintfBoundedTest, ReportsCutTextAsSizeMinusOne) {
  char buffer[16];
  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(SprintfBounded(buffer, 8, "%s-%u", "ab", 42u), 5u);
  EXPECT_STREQ(buffer, "ab-42");
  EXPECT_EQ(SprintfBounded(buffer, 6, "%s-%u", "ab", 42u), 5u);  // exact fit
  EXPECT_STREQ(buffer, "ab-42");
  // Cut text returns 4 - 1 = 3. The exact fit above also returned its size minus one, so that
  // value alone does not prove a cut.
  EXPECT_EQ(SprintfBounded(buffer, 4, "%s-%u", "ab", 42u), 3u);
  EXPECT_STREQ(buffer, "ab-");
  // No call passes a size above 8, so this byte must keep its fill.
  EXPECT_EQ(buffer[8], '#');
  EXPECT_EQ(SprintfBounded(buffer, 1, "%d", 7), 0u);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace talk_base
