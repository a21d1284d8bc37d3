// Text crossing between UTF-16 (QString) and UTF-8: round trips, embedded
// NULs, and what malformed input in either direction becomes.
#include "app/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks CStringToUtf8 and Utf8ToCString against each other and against byte strings written by
// hand. Valid text must survive both directions unchanged. Malformed input must turn into U+FFFD
// while its intact neighbours stay, and the result must then round-trip without further change. A
// NUL is treated differently by direction: it is ordinary content in a QString but ends UTF-8
// input.
constexpr char16_t kReplacement = 0xFFFD;

QString FromUnits(std::u16string_view units) {
  // The explicit size keeps embedded NULs and allows units that are not valid UTF-16; QChar has
  // the same 16-bit layout as char16_t.
  return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
}

TEST(TextConversionTest, ValidTextRoundTripsBothWays) {
  struct Case {
    const char* what;
    std::u16string_view utf16;
    // Literals in the table are split after an escape when a hex digit follows: "\x9Fe" would be
    // read as one oversized escape.
    std::string_view utf8;
  } cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"Can we talk now?", "Can we talk now?"},
      {"two-byte forms", u"Gr\u00FC\u00DFe", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"three-byte forms", u"\u4F60\u597D \u20AC", "\xE4\xBD\xA0\xE5\xA5\xBD \xE2\x82\xAC"},
      {"outside the BMP: surrogate pairs", u"a\U0001F600b\U0010FFFF",
       "a\xF0\x9F\x98\x80" "b\xF4\x8F\xBF\xBF"},
      {"last BMP character", u"\uFFFF", "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString wide = FromUnits(c.utf16);
    EXPECT_EQ(CStringToUtf8(wide), c.utf8);
    EXPECT_EQ(Utf8ToCString(c.utf8), wide);
    // Covers the pointer form, which needs a terminating NUL that a view does not promise; the
    // temporary string lives until the comparison ends.
    EXPECT_EQ(Utf8ToCString(std::string(c.utf8).c_str()), wide);
  }
}

TEST(TextConversionTest, NulBoundsOnlyTheUtf8Input) {
  // A wide string converts whole: its length bounds it, not a NUL inside.
  const QString wide = FromUnits(std::u16string_view(u"ab\0c\u00E9", 5));
  // Five units become six bytes, because U+00E9 takes two. The length is passed since the literal
  // alone would stop at its NUL.
  EXPECT_EQ(CStringToUtf8(wide), std::string("ab\0c\xC3\xA9", 6));
  // UTF-8 text ends at its first NUL, whether given as a pointer or a view.
  const std::string narrow("ab\0cd", 5);
  EXPECT_EQ(Utf8ToCString(narrow), QString("ab"));
  EXPECT_EQ(Utf8ToCString(narrow.c_str()), QString("ab"));
  // The cast selects the pointer overload; a null pointer reads as empty text.
  EXPECT_TRUE(Utf8ToCString(static_cast<const char*>(nullptr)).isEmpty());
}

TEST(TextConversionTest, MalformedUtf8BecomesReplacementCharactersAroundKeptText) {
  struct Case {
    const char* what;
    std::string_view utf8;
  } cases[] = {
      {"byte that never starts a character", "a\xFF" "b"},
      {"continuation byte alone", "a\x80" "b"},
      {"sequence cut short", "a\xE2\x82" "b"},
      {"sequence cut short at the end", "ab\xF0\x9F\x98"},
      {"overlong slash", "a\xC0\xAF" "b"},
      {"overlong NUL", "a\xC0\x80" "b"},
      {"encoded surrogate", "a\xED\xA0\x80" "b"},
      {"past U+10FFFF", "a\xF4\x90\x80\x80" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString wide = Utf8ToCString(c.utf8);
    ASSERT_FALSE(wide.isEmpty());
    EXPECT_EQ(wide.front(), QChar('a'));
    // The sequence cut short at the end leaves no closing 'b' to look for; its last byte is 0x98.
    if (c.utf8.back() == 'b') {
      EXPECT_EQ(wide.back(), QChar('b'));
    }
    // Only presence is checked, so a cut E2 82 may become one replacement character or two.
    EXPECT_TRUE(wide.contains(QChar(kReplacement)));
    for (QChar ch : wide) {
      EXPECT_FALSE(ch.isSurrogate()) << "lone surrogate produced";
      EXPECT_NE(ch.unicode(), 0) << "NUL smuggled in";
      // Allowing just these three values also catches the overlong slash: C0 AF decoded leniently
      // would give '/', which is neither a surrogate nor NUL.
      EXPECT_TRUE(ch == QChar('a') || ch == QChar('b') || ch.unicode() == kReplacement)
          << std::hex << static_cast<int>(ch.unicode());
    }
    // What comes back out is valid UTF-8 again.
    const std::string again = CStringToUtf8(wide);
    EXPECT_EQ(Utf8ToCString(again), wide);
  }
}

TEST(TextConversionTest, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {"high surrogate alone", {u'a', char16_t(0xD83D), u'b'}, "a" + replacement + "b"},
      {"low surrogate alone", {u'a', char16_t(0xDE00), u'b'}, "a" + replacement + "b"},
      {"high surrogate at the end", {u'a', char16_t(0xD83D)}, "a" + replacement},
      {"pair in the wrong order", {char16_t(0xDE00), char16_t(0xD83D)}, replacement + replacement},
      {"two highs then a low", {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       replacement + "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In the last row the first D83D has no partner and is replaced, while the second pairs with
    // DE00 to give U+1F600, bytes F0 9F 98 80.
    EXPECT_EQ(CStringToUtf8(FromUnits(c.units)), c.utf8);
  }
}

}  // namespace
