// Recognising links and emoticons in a line of text.
#include "app/text_line.h"

#include <algorithm>

#include "app/emoticon_list.h"

namespace {

// The address runs to the first blank; control characters (a CR before a
// line feed, a tab) end it too, so they never reach the browser.
bool EndsUrl(QChar c) { return c == QLatin1Char(' ') || c.unicode() < 0x20 || c.unicode() == 0x7F; }

bool IsPhoneDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

std::vector<TextSegment> FindUrls(const QString& text, int32_t start, int32_t end) {
  // The browser is only ever handed web addresses: the schemes recognised
  // are http and https, and the bare forms "www." and "web.".
  static const QString kStarts[] = {QStringLiteral("www."), QStringLiteral("http://"),
                                    QStringLiteral("https://"), QStringLiteral("web.")};
  std::vector<TextSegment> found;
  const QStringView line = QStringView(text).left(end);
  int32_t pos = start;
  while (pos < end) {
    qsizetype first = -1;
    for (const QString& prefix : kStarts) {
      qsizetype at = line.indexOf(prefix, pos);
      if (at >= 0 && (first < 0 || at < first)) first = at;
    }
    if (first < 0) break;
    int32_t stop = static_cast<int32_t>(first);
    while (stop < end && !EndsUrl(text[stop])) ++stop;
    found.push_back({static_cast<int32_t>(first), stop, TextSegment::kUrl});
    pos = stop;
  }
  return found;
}

std::vector<TextSegment> FindPhoneNumbers(const QString& text, int32_t start, int32_t end) {
  std::vector<TextSegment> found;
  int32_t pos = start;
  while (pos < end) {
    int32_t candidate = pos;
    while (candidate < end) {
      QChar c = text[candidate];
      // A number never begins with 0.
      if (c == QLatin1Char('+') || c == QLatin1Char('(') ||
          (c >= QLatin1Char('1') && c <= QLatin1Char('9')))
        break;
      ++candidate;
    }
    if (candidate >= end) break;
    int32_t run = candidate;
    int digits = 0;
    while (run < end) {
      QChar c = text[run];
      if (IsPhoneDigit(c)) {
        ++digits;
      } else if (c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('(') &&
                 !(c == QLatin1Char(')') && digits > 0)) {
        break;
      }
      ++run;
    }
    if (digits == 7 || digits >= 10) found.push_back({candidate, run, TextSegment::kPhone});
    pos = run;
  }
  return found;
}

std::vector<TextSegment> FindEmailAddresses(const QString& text, int32_t start, int32_t end) {
  std::vector<TextSegment> found;
  const QStringView line = QStringView(text).left(end);
  int32_t pos = start;
  while (pos < end) {
    qsizetype at = line.indexOf(QLatin1Char('@'), pos);
    if (at < 0) break;
    if (at == pos) {
      ++pos;
      continue;
    }
    qsizetype word_start = line.lastIndexOf(QLatin1Char(' '), at);
    word_start = word_start < pos ? pos : word_start + 1;
    qsizetype word_end = line.indexOf(QLatin1Char(' '), at);
    if (word_end < 0) word_end = end;
    if (at - word_start < 2) {
      pos = static_cast<int32_t>(at) + 1;
      continue;
    }
    const QStringView word = line.mid(word_start, word_end - word_start);
    qsizetype dot = word.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot > word.indexOf(QLatin1Char('@')))
      found.push_back({static_cast<int32_t>(word_start), static_cast<int32_t>(word_end),
                       TextSegment::kEmail});
    pos = static_cast<int32_t>(word_end);
  }
  return found;
}

std::vector<TextSegment> FindEmoticons(const QString& text, int32_t start, int32_t end) {
  std::vector<TextSegment> found;
  for (int32_t pos = start; pos < end;) {
    int number = EmoticonAt(text, pos, end);
    if (number < 0) {
      ++pos;
      continue;
    }
    int32_t stop = pos + static_cast<int32_t>(EmoticonList()[number].size());
    found.push_back({pos, stop, TextSegment::kEmoticon, false, number});
    pos = stop;
  }
  return found;
}

std::vector<TextSegment> BuildSegments(const QString& text, int32_t start, int32_t end,
                                       const TextSegment* previous) {
  std::vector<TextSegment> recognised;
  for (auto* finder : {&FindUrls, &FindPhoneNumbers, &FindEmailAddresses, &FindEmoticons}) {
    std::vector<TextSegment> part = finder(text, start, end);
    recognised.insert(recognised.end(), part.begin(), part.end());
  }
  std::stable_sort(recognised.begin(), recognised.end(),
                   [](const TextSegment& a, const TextSegment& b) { return a.start < b.start; });
  // The recognisers run independently: a number or a smiley inside an
  // address belongs to the address, so a range that overlaps the one before
  // is dropped and no character is drawn twice.
  std::vector<TextSegment> kept;
  for (const TextSegment& segment : recognised) {
    if (!kept.empty() && segment.start < kept.back().end) continue;
    kept.push_back(segment);
  }

  std::vector<TextSegment> segments;
  if (start >= end) return segments;
  if (kept.empty()) {
    if (previous) {
      qsizetype blank = QStringView(text).left(end).indexOf(QLatin1Char(' '), start);
      if (blank < 0 || blank == start) {
        segments.push_back({start, end, previous->type});
      } else {
        segments.push_back({start, static_cast<int32_t>(blank), previous->type});
        segments.push_back({static_cast<int32_t>(blank), end, TextSegment::kPlain});
      }
    } else {
      segments.push_back({start, end, TextSegment::kPlain});
    }
    return segments;
  }
  if (start < kept.front().start) segments.push_back({start, kept.front().start, TextSegment::kPlain});
  for (size_t i = 0; i < kept.size(); ++i) {
    segments.push_back(kept[i]);
    int32_t gap_end = i + 1 < kept.size() ? kept[i + 1].start : end;
    int32_t gap = gap_end - kept[i].end;
    // A single blank between two finds is drawn as the blank after the
    // first; any other gap is text of its own.
    if (gap > 1 || (gap == 1 && text[kept[i].end] != QLatin1Char(' ')) ||
        (gap == 1 && i + 1 == kept.size()))
      segments.push_back({kept[i].end, gap_end, TextSegment::kPlain});
  }
  return segments;
}
