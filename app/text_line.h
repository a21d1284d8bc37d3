// One laid-out line of a text item and its segments (plain text, emoticons
// and links), and the recognisers that find the links and emoticons.
#ifndef QUORVANE_APP_TEXT_LINE_H_
#define QUORVANE_APP_TEXT_LINE_H_

#include <QString>

#include <cstdint>
#include <vector>

struct TextSegment {
  enum Type : int32_t {
    kPlain = 1,
    kEmoticon = 2,
    kUrl = 3,
    kEmail = 4,
    kPhone = 5,
  };

  // Character indices into the item's text, end exclusive.
  int32_t start = 0;
  int32_t end = 0;
  int32_t type = kPlain;
  bool selected = false;
  // Number in EmoticonList, for emoticons.
  int32_t emoticon = -1;

  bool IsLink() const { return type >= kUrl; }
  bool operator==(const TextSegment&) const = default;
};

struct TextLine {
  int32_t start = 0;
  int32_t end = 0;
  // Cut inside a word (not at a blank, a newline or before an emoticon).
  bool hard_break = false;
  std::vector<TextSegment> segments;
  // Pixels from the item's top, and height.
  int32_t top = 0;
  int32_t height = 0;
};

// The recognised ranges of |text|[start, end) in recogniser order: URLs,
// phone numbers, e-mail addresses, emoticons. Indices are absolute.
std::vector<TextSegment> FindUrls(const QString& text, int32_t start, int32_t end);
std::vector<TextSegment> FindPhoneNumbers(const QString& text, int32_t start, int32_t end);
std::vector<TextSegment> FindEmailAddresses(const QString& text, int32_t start, int32_t end);
std::vector<TextSegment> FindEmoticons(const QString& text, int32_t start, int32_t end);

// The segments of the line |text|[start, end): every recogniser's finds,
// sorted, with plain text in the gaps. |previous| is the last segment of
// the line before when that line was hard-broken (null otherwise): a line
// with nothing recognised continues its type up to its first blank.
std::vector<TextSegment> BuildSegments(const QString& text, int32_t start, int32_t end,
                                       const TextSegment* previous);

#endif  // QUORVANE_APP_TEXT_LINE_H_
