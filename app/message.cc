// Conversation items as data.
#include "app/message.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/buddy.h"
#include "app/buddy_account.h"
#include "app/chat_appearance.h"
#include "app/emoticon_list.h"
#include "app/text_conversion.h"

// Lays out, measures, paints and hit-tests the items of a conversation: texts with links and
// emoticons, and file transfers with a row of actions. SetWidth drives the layout: the base drops
// the old one and records the width, then each kind of item cuts its text into lines and sums its
// height. Drawing and selecting read that stored layout, so they need a SetWidth with a non-zero
// width first. Measures come from the shared ChatAppearance. A link or action is first selected;
// Activate then passes it to MessageActions or to the owner's account.
CMessage::CMessage(CBuddy* owner, const QString& text, int32_t message_type, bool prefixed,
                   int32_t color_index)
    : text(text),
      message_type(message_type),
      prefixed(prefixed),
      owner(owner),
      color_index(color_index) {}

// The direction serves as the message type of the base. The item starts with "Cancel" as its one
// action, and a width of 0 leaves it without a layout until SetWidth is called.
CFileTransferMessage::CFileTransferMessage(CBuddy* owner, const QString& text, int32_t session_id,
                                           int32_t state, int32_t width, int32_t direction,
                                           bool single_item,
                                           const cricket::FileShareManifest::ItemList& items,
                                           const QString& folder)
    : CMessage(owner, text, direction, false, 0),
      session_id(session_id),
      state(state),
      single_item(single_item),
      items(items),
      folder(folder),
      action_labels{QStringLiteral("Cancel")} {
  file_transfer = true;
  BuildItemsText();
  if (width != 0) SetWidth(width);
}

// One or two names are each followed by a blank ("a.txt b.txt "); three or more show only the
// first and the last ("a.txt...c.txt"). The size test also keeps front() and back() away from an
// empty list.
void CFileTransferMessage::BuildItemsText() {
  progress_text.clear();
  if (items.size() < 3) {
    for (const cricket::FileShareManifest::Item& item : items)
      progress_text += Utf8ToCString(item.name) + QLatin1Char(' ');
    return;
  }
  progress_text =
      Utf8ToCString(items.front().name) + QStringLiteral("...") + Utf8ToCString(items.back().name);
}

// Only resets: the height stays 0 until an override adds its rows, so overrides call this first.
// The appearance generation is stored to tell which fonts and measures the layout belongs to.
void CMessage::SetWidth(int32_t width) {
  ReleaseLayout();
  height = 0;
  message_width = width;
  layout_generation = ChatAppearance::Get().generation;
}

// The state's note takes rows of its own, so a change of state needs a new layout. With width 0
// there is no layout to redo yet.
void CMessage::SetLineState(ChatLineState state, const QString& room_reason) {
  line_state = state;
  line_room_reason = room_reason;
  if (message_width != 0) SetWidth(message_width);
}

// The plain item has nothing to select and reports zeros. Each out pointer may be null.
void CMessage::GetSelectionInfo(int* line, int* selected, int* count) const {
  if (line) *line = 0;
  if (selected) *selected = 0;
  if (count) *count = 0;
}

void CMessage::GetLineSpan(int line, int* top, int* line_height) const {
  const int32_t l = ChatAppearance::Get().line_height;
  if (top) *top = line * l;
  if (line_height) *line_height = l;
}

namespace {

// |text| cut into lines of at most |width|: a line breaks after the last
// blank that fits, else before the character that overflows; a newline
// always ends a line; a line keeps one character.
QStringList WrapText(const QString& text, int32_t width) {
  // With characters 1 wide and a width of 4, "ab cd ef" gives "ab", "cd" and "ef": the blank at a
  // break belongs to neither line.
  const ChatAppearance& look = ChatAppearance::Get();
  QStringList lines;
  qsizetype pos = 0;
  while (pos < text.size()) {
    int32_t x = 0;
    qsizetype i = pos;
    qsizetype blank = -1;
    qsizetype end = text.size();
    qsizetype next = text.size();
    while (i < text.size()) {
      const QChar c = text[i];
      if (c == QLatin1Char('\n')) {
        end = i;
        next = i + 1;
        break;
      }
      // A surrogate pair is measured and moved as one, so no line ends in half a character.
      const qsizetype length = (c.isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
      x += look.CharWidth(text, i, length);
      if (x > width) {
        // A blank at the very start of the line does not count, as breaking there would give an
        // empty line.
        if (blank > pos) {
          end = blank;
          next = blank + 1;
        } else {
          // When even the first character is too wide it is taken all the same; otherwise pos
          // would stand still and the loop would not end.
          end = std::max(i, pos + length);
          next = end;
        }
        break;
      }
      if (c == QLatin1Char(' ')) blank = i;
      i += length;
    }
    lines.push_back(text.mid(pos, end - pos));
    pos = next;
    // A newline at the very end opens one more, empty line: "a\n" gives "a" and "".
    if (pos == text.size() && end != text.size() && text[end] == QLatin1Char('\n')) {
      lines.push_back(QString());
    }
  }
  // Empty text still takes one row, so callers can count on at least one line.
  if (lines.isEmpty()) lines.push_back(QString());
  return lines;
}

}  // namespace

// Text item.

namespace {

// COLORREF: the grey of a line on its way, the red of one that will not go.
constexpr uint32_t kPendingColour = 0x00707070;
constexpr uint32_t kNotSentColour = 0x000000B0;

}  // namespace

CStringMessage::CStringMessage(CBuddy* owner, const QString& text, int32_t width,
                               int32_t message_type, bool prefixed, int32_t color_index)
    : CMessage(owner, text, message_type, prefixed, color_index) {
  if (width != 0) SetWidth(width);
}

// Numbers 0 to 22 pick a row of the table; any other number gets row 1, black. The result has red
// in the low byte: {220, 39, 75} becomes 0x004B27DC.
uint32_t CStringMessage::ParticipantColour(int32_t number) {
  static constexpr uint8_t kTable[][3] = {
      {220, 39, 75},   {0, 0, 0},      {227, 174, 91},  {0, 255, 0},     {0, 0, 255},
      {0, 255, 255},   {55, 55, 239},  {191, 11, 139},  {154, 96, 137},  {247, 199, 0},
      {245, 155, 190}, {63, 145, 158}, {150, 175, 161}, {13, 226, 63},   {121, 137, 147},
      {6, 72, 21},     {246, 217, 30}, {167, 234, 183}, {91, 10, 10},    {250, 8, 8},
      {161, 110, 110}, {151, 176, 133}, {4, 4, 53}};
  constexpr int32_t kCount = static_cast<int32_t>(std::size(kTable));
  if (number < 0 || number >= kCount) number = 1;
  const uint8_t* rgb = kTable[number];
  return static_cast<uint32_t>(rgb[0]) | (static_cast<uint32_t>(rgb[1]) << 8) |
         (static_cast<uint32_t>(rgb[2]) << 16);
}

namespace {

// Relative luminance of a 0x00BBGGRR colour, as used for contrast ratios.
double Luminance(uint32_t colour) {
  // Undoes the sRGB gamma of one channel, since luminance is a weighted sum of linear light.
  auto channel = [](uint32_t value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour & 0xFF) + 0.7152 * channel((colour >> 8) & 0xFF) +
         0.0722 * channel((colour >> 16) & 0xFF);
}

// The order of the two colours does not matter. The 0.05 keeps the divisor above zero; results run
// from 1 for equal colours to 21 for black on white.
double Contrast(uint32_t a, uint32_t b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

uint32_t CStringMessage::ReadableOn(uint32_t colour, uint32_t background) {
  // Several participant colours (yellow, cyan, pale green) vanish on the
  // grey or white bands; such a colour is darkened, keeping its hue, until
  // it reads at a contrast of 3:1.
  constexpr double kMinimum = 3.0;
  // Each step keeps 7/8 of every channel, rounded down. Cyan on white goes 255, 223, 195, 170, 148
  // and stops there, its contrast having risen from about 1.25 to 3.7. The limit of 16 steps ends
  // the loop on a dark background, where darkening cannot help.
  for (int step = 0; step < 16 && Contrast(colour, background) < kMinimum; ++step) {
    const uint32_t r = (colour & 0xFF) * 7 / 8, g = ((colour >> 8) & 0xFF) * 7 / 8,
                   b = ((colour >> 16) & 0xFF) * 7 / 8;
    colour = r | (g << 8) | (b << 16);
  }
  return colour;
}

// The base must go first: it sets the message_width that LayoutLines reads. Width 0 leaves the
// item with no lines and no height.
void CStringMessage::SetWidth(int32_t width) {
  CMessage::SetWidth(width);
  if (width != 0) LayoutLines();
}

// The selected flags live in the segments of the lines, so a selection is lost along with the
// layout.
void CStringMessage::ReleaseLayout() {
  lines_.clear();
  note_lines_.clear();
}

// Positions are UTF-16 units. An emoticon has one fixed width however many units its code has, and
// is recognised only if it ends before the given end.
int32_t CStringMessage::MeasureText(const QString& text, qsizetype start, qsizetype end) {
  const ChatAppearance& look = ChatAppearance::Get();
  int32_t width = 0;
  for (qsizetype i = start; i < end;) {
    int number = EmoticonAt(text, i, end);
    if (number >= 0) {
      width += look.emoticon_width;
      i += EmoticonList()[number].size();
      continue;
    }
    qsizetype length = CharLength(text, i);
    width += look.CharWidth(text, i, length);
    i += length;
  }
  return width;
}

// Text exactly as wide as message_width still fits here, whereas FindLineBreak treats reaching
// that width as too wide. A newline anywhere ahead, even as the last character, sends the text to
// FindLineBreak.
bool CStringMessage::FitsOnOneLine(qsizetype pos) const {
  const ChatAppearance& look = ChatAppearance::Get();
  int32_t x = 0;
  // Stops at the first newline or once too wide: a 64 KiB text is never
  // walked to its end for each of its lines.
  for (qsizetype i = pos; i < text.size();) {
    if (text[i] == QLatin1Char('\n')) return false;
    int number = EmoticonAt(text, i, text.size());
    if (number >= 0) {
      x += look.emoticon_width;
      i += EmoticonList()[number].size();
    } else {
      qsizetype length = CharLength(text, i);
      x += look.CharWidth(text, i, length);
      i += length;
    }
    if (x > message_width) return false;
  }
  return true;
}

// Returns how many units from pos the line takes, always at least one, so LayoutLines moves on.
// With characters 1 wide and a width of 4, "ab cd ef" returns 3: the fourth character reaches the
// width and the line goes back to the blank, which it keeps. hard_break is set only when a word
// had to be cut.
qsizetype CStringMessage::FindLineBreak(qsizetype pos, bool* hard_break) const {
  const ChatAppearance& look = ChatAppearance::Get();
  *hard_break = false;
  int32_t x = 0;
  qsizetype i = 0;
  // For both positions 0 means none, so a blank or an emoticon that opens the line offers no place
  // to break.
  qsizetype blank = 0;
  qsizetype emoticon = 0;
  // UTF-16 units of the last character or emoticon taken.
  qsizetype last = 0;
  const qsizetype rest = text.size() - pos;
  while (i < rest) {
    const QChar c = text[pos + i];
    // The newline belongs to the line it ends; SegmentText leaves it out when the line is drawn.
    if (c == QLatin1Char('\n')) return i + 1;
    int number = EmoticonAt(text, pos + i, text.size());
    if (number >= 0) {
      x += look.emoticon_width;
      emoticon = i;
      last = EmoticonList()[number].size();
    } else {
      last = CharLength(text, pos + i);
      x += look.CharWidth(text, pos + i, last);
      // Reset so that only an emoticon that itself overflowed forces the break, not one earlier in
      // the line.
      emoticon = 0;
      if (c == QLatin1Char(' ')) blank = i;
    }
    i += last;
    if (x >= message_width) break;
  }
  if (x < message_width) return i;
  // An emoticon that does not fit goes to the next line whole.
  if (emoticon != 0) return emoticon;
  if (blank != 0) return blank + 1;
  *hard_break = true;
  // The character that overflowed starts the next line; a line holds at
  // least one whole character or emoticon (a pair of surrogates stays
  // together).
  const qsizetype cut = i - last;
  // "abcdef" at 1 per character and a width of 4 stops after "d" with i = 4 and last = 1, so the
  // line is "abc". If the first item alone fills the width, cut is 0 and that item is taken whole.
  return cut >= 1 ? cut : i;
}

// Appends one line covering [start, end) and adds its height to the item. Lines must be added from
// top to bottom, since the new line looks back at the one before it.
void CStringMessage::AddLine(qsizetype start, qsizetype end, bool hard_break) {
  const TextLine* previous = lines_.empty() ? nullptr : &lines_.back();
  const TextSegment* previous_segment =
      previous && previous->hard_break && !previous->segments.empty() ? &previous->segments.back()
                                                                      : nullptr;
  TextLine line;
  line.start = static_cast<int32_t>(start);
  line.end = static_cast<int32_t>(end);
  line.hard_break = hard_break;
  line.segments = BuildSegments(text, line.start, line.end, previous_segment);
  // A word cut by the line end keeps one type on both sides of the cut.
  if (previous_segment && !line.segments.empty()) {
    // The same segment as previous_segment, taken again from lines_ because its type may be
    // changed here. The plain side takes the other side's type; an emoticon's type is never passed
    // on.
    TextSegment& before = lines_.back().segments.back();
    TextSegment& after = line.segments.front();
    if (after.type == TextSegment::kPlain && before.type != TextSegment::kPlain &&
        before.type != TextSegment::kEmoticon)
      after.type = before.type;
    else if (before.type == TextSegment::kPlain && after.type != TextSegment::kPlain &&
             after.type != TextSegment::kEmoticon)
      before.type = after.type;
  }
  const ChatAppearance& look = ChatAppearance::Get();
  line.height = look.line_height;
  for (const TextSegment& segment : line.segments) {
    if (segment.type == TextSegment::kEmoticon) {
      line.height = std::max(look.line_height, look.emoticon_height);
      break;
    }
  }
  // The height so far is the top of the new line, which keeps lines_ sorted by top for the binary
  // searches in LineAt and Draw. With rows of 16 and an emoticon row of 20 in the middle, the tops
  // are 0, 16 and 36.
  line.top = height;
  height += line.height;
  lines_.push_back(std::move(line));
}

// Rebuilds all lines from the text and then the note below them, with height summing both. Empty
// text gets one empty line so that the item still has a row.
void CStringMessage::LayoutLines() {
  lines_.clear();
  height = 0;
  if (text.isEmpty()) AddLine(0, 0, false);
  qsizetype pos = 0;
  while (pos < text.size()) {
    if (FitsOnOneLine(pos)) {
      AddLine(pos, text.size(), false);
      break;
    }
    bool hard_break = false;
    qsizetype length = FindLineBreak(pos, &hard_break);
    AddLine(pos, pos + length, hard_break);
    pos += length;
  }
  // A line that has not left says so under its text, on as many lines as
  // the note takes.
  note_lines_.clear();
  const QString note = ChatLineNote(line_state, line_room_reason);
  if (!note.isEmpty()) note_lines_ = WrapText(note, message_width);
  height += static_cast<int32_t>(note_lines_.size()) * ChatAppearance::Get().line_height;
}

int CStringMessage::LineAt(int y) const {
  if (lines_.empty() || y < 0) return -1;
  auto after = std::upper_bound(lines_.begin(), lines_.end(), y,
                                [](int value, const TextLine& line) { return value < line.top; });
  int index = static_cast<int>(after - lines_.begin()) - 1;
  if (index < 0 || y >= lines_[index].top + lines_[index].height) return -1;
  return index;
}

// Lines may differ in height because of emoticons, so the stored values are used; an index outside
// the text lines falls back to the base's even rows.
void CStringMessage::GetLineSpan(int line, int* top, int* line_height) const {
  if (line >= 0 && line < static_cast<int>(lines_.size())) {
    if (top) *top = lines_[line].top;
    if (line_height) *line_height = lines_[line].height;
    return;
  }
  CMessage::GetLineSpan(line, top, line_height);
}

namespace {

// The text a segment shows: a newline at either end is not drawn.
QString SegmentText(const QString& text, const TextSegment& segment) {
  // The tests of end against start keep a segment that is a single newline at length zero, not
  // below it.
  qsizetype start = segment.start;
  qsizetype end = segment.end;
  if (end > start && text[start] == QLatin1Char('\n')) ++start;
  if (end > start && text[end - 1] == QLatin1Char('\n')) --end;
  return text.mid(start, end - start);
}

}  // namespace

void CStringMessage::Draw(MessagePainter& painter, int y, int) const {
  const ChatAppearance& look = ChatAppearance::Get();
  const bool room = owner && owner->IsChatRoom();
  uint32_t plain_colour = message_type == kReceived ? look.buddy_text : look.select_text;
  if (room) {
    // In a room the text takes the participant's colour, adjusted to the band it is drawn on.
    const uint32_t band = message_type == kReceived ? look.your_background : look.my_background;
    plain_colour = ReadableOn(ParticipantColour(color_index), band);
  }
  // A line that has not left (yet) is greyed; its note says why.
  const bool pending = !IsFinal(line_state);
  if (pending) plain_colour = kPendingColour;
  // Only the lines inside the band to paint are drawn.
  const int clip_top = painter.ClipTop() - y;
  // The search gives the first line starting below the clip edge; the line before it may still
  // reach into the band, hence the step back.
  auto first = std::upper_bound(lines_.begin(), lines_.end(), clip_top,
                                [](int value, const TextLine& line) { return value < line.top; });
  if (first != lines_.begin()) --first;
  for (auto line = first; line != lines_.end(); ++line) {
    const int line_y = y + line->top;
    if (line_y > painter.ClipBottom()) break;
    // SelectAt takes off the same left margin of 2, so the two must change together.
    int x = 2;
    for (size_t k = 0; k < line->segments.size(); ++k) {
      const TextSegment& segment = line->segments[k];
      if (segment.type == TextSegment::kEmoticon) {
        painter.DrawEmoticon(segment.emoticon, x, line_y);
        x += look.emoticon_width;
        continue;
      }
      const QString shown = SegmentText(text, segment);
      int width = MeasureText(shown, 0, shown.size());
      const TextSegment* next = k + 1 < line->segments.size() ? &line->segments[k + 1] : nullptr;
      // A gap between two segments means text that belongs to neither; it is shown as one blank,
      // which a selected segment's highlight covers too.
      if (next && next->start > segment.end) width += look.CharWidth(QStringLiteral(" "), 0, 1);
      uint32_t colour = segment.IsLink() ? painter.HighlightColour() : plain_colour;
      if (segment.selected) {
        painter.FillRect(x, line_y, width, look.line_height, painter.HighlightColour());
        colour = painter.HighlightTextColour();
      }
      painter.DrawText(shown, x, line_y, width, look.line_height, colour);
      x += width;
    }
  }
  int note_y = y + (lines_.empty() ? 0 : lines_.back().top + lines_.back().height);
  const uint32_t note_colour = pending ? kPendingColour : kNotSentColour;
  for (const QString& note : note_lines_) {
    if (note_y > painter.ClipBottom()) break;
    // A note row above the band is skipped but still moves note_y on, so the later rows keep their
    // places.
    if (note_y + look.line_height >= painter.ClipTop())
      painter.DrawText(note, 2, note_y, message_width, look.line_height, note_colour);
    note_y += look.line_height;
  }
}

std::vector<CStringMessage::Link> CStringMessage::Links() const {
  std::vector<Link> links;
  for (int l = 0; l < static_cast<int>(lines_.size()); ++l) {
    const TextLine& line = lines_[l];
    for (int s = 0; s < static_cast<int>(line.segments.size()); ++s) {
      if (!line.segments[s].IsLink()) continue;
      // The first piece of a line continues the link that ended the
      // hard-broken line before it.
      bool continues = s == 0 && l > 0 && lines_[l - 1].hard_break && !links.empty() &&
                       links.back().back().line == l - 1 &&
                       links.back().back().segment ==
                           static_cast<int>(lines_[l - 1].segments.size()) - 1;
      if (continues) {
        links.back().push_back({l, s});
      } else {
        links.push_back({{l, s}});
      }
    }
  }
  return links;
}

int CStringMessage::SelectedLink(const std::vector<Link>& links) const {
  for (size_t i = 0; i < links.size(); ++i) {
    for (const SegmentRef& ref : links[i])
      if (Segment(ref).selected) return static_cast<int>(i);
  }
  return -1;
}

// Marks every piece of the link and leaves other marks alone; SelectNext and SelectPrevious clear
// the old selection before calling it.
void CStringMessage::SelectLink(const Link& link) {
  for (const SegmentRef& ref : link) Segment(ref).selected = true;
}

// Expects y relative to the top of the item. A click beyond the end of the line or on text that is
// no link changes nothing.
void CStringMessage::SelectAt(int x, int y) {
  const int l = LineAt(y);
  if (l < 0) return;
  const TextLine& line = lines_[l];
  // Characters taken when the running width first reaches x - 2.
  const ChatAppearance& look = ChatAppearance::Get();
  int32_t width = 0;
  qsizetype taken = -1;
  for (qsizetype i = line.start; i < line.end;) {
    int number = EmoticonAt(text, i, line.end);
    qsizetype length = number >= 0 ? EmoticonList()[number].size() : CharLength(text, i);
    width += number >= 0 ? look.emoticon_width : look.CharWidth(text, i, length);
    i += length;
    if (width >= x - 2) {
      taken = i - line.start;
      break;
    }
  }
  if (taken <= 0) return;
  // The last unit of the character that was hit. With line.start 10, characters 8 wide and x = 20,
  // the width passes 18 at the third character, so taken is 3 and index is 12.
  const int32_t index = line.start + static_cast<int32_t>(taken) - 1;
  for (const Link& link : Links()) {
    for (const SegmentRef& ref : link) {
      const TextSegment& segment = Segment(ref);
      if (ref.line == l && segment.start <= index && index < segment.end) {
        SelectLink(link);
        return;
      }
    }
  }
}

void CStringMessage::ClearSelection() {
  for (TextLine& line : lines_)
    for (TextSegment& segment : line.segments) segment.selected = false;
}

bool CStringMessage::HasSelection() const {
  for (const TextLine& line : lines_)
    for (const TextSegment& segment : line.segments)
      if (segment.selected) return true;
  return false;
}

// The selected link must be read before ClearSelection wipes it. With none selected the index is
// -1, so the first link is next; past the last link nothing stays selected and the result is
// false. The line given back counts from 0.
bool CStringMessage::SelectNext(int* line) {
  const std::vector<Link> links = Links();
  const int selected = SelectedLink(links);
  ClearSelection();
  const int next = selected + 1;
  if (next >= static_cast<int>(links.size())) return false;
  SelectLink(links[next]);
  if (line) *line = links[next].front().line;
  return true;
}

bool CStringMessage::SelectPrevious(int* line) {
  const std::vector<Link> links = Links();
  const int selected = SelectedLink(links);
  ClearSelection();
  // With nothing selected, going back starts at the last link; from the first link it gives -1,
  // which ends with no selection.
  const int previous = selected < 0 ? static_cast<int>(links.size()) - 1 : selected - 1;
  if (previous < 0) return false;
  SelectLink(links[previous]);
  if (line) *line = links[previous].front().line;
  return true;
}

// Both line and selected count from 1 here, with 0 for no selection, unlike the line from
// SelectNext and SelectPrevious.
void CStringMessage::GetSelectionInfo(int* line, int* selected, int* count) const {
  const std::vector<Link> links = Links();
  const int index = SelectedLink(links);
  if (count) *count = static_cast<int>(links.size());
  if (selected) *selected = index + 1;
  if (line) *line = index < 0 ? 0 : links[index].front().line + 1;
}

// Joins the selected pieces in line order, so an address cut over two lines comes out whole. type
// is written only when something is selected, so the caller has to preset it.
QString CStringMessage::SelectedLabel(int32_t* type) const {
  QString label;
  for (const TextLine& line : lines_) {
    for (const TextSegment& segment : line.segments) {
      if (!segment.selected) continue;
      label += SegmentText(text, segment);
      if (type) *type = segment.type;
    }
  }
  return label;
}

void CStringMessage::Activate(MessageActions& actions) {
  int32_t type = TextSegment::kPlain;
  const QString label = SelectedLabel(&type);
  if (label.isEmpty()) return;
  if (type == TextSegment::kUrl) actions.OpenUrl(label);
  if (type == TextSegment::kPhone) actions.DialNumber(label);
}

// File-transfer item.

void CFileTransferMessage::SetWidth(int32_t width) {
  CMessage::SetWidth(width);
  headline_lines.clear();
  closing_lines.clear();
  if (width == 0) return;
  headline_lines = WrapText(text, width);
  // A closing text says why the transfer ended; all of it is shown, on as
  // many lines as it takes (above the actions, when some follow it).
  if (closing_first || (!active && action_labels.size() == 1)) {
    closing_lines = WrapText(action_labels.front(), width);
  }
  // With closing_first the action row comes below the closing lines. Otherwise the closing text
  // takes the place of the action row, and one row is kept even when there is no such text.
  const qsizetype action_lines =
      closing_first ? closing_lines.size() + 1 : std::max<qsizetype>(1, closing_lines.size());
  // The 1 is the description row. Two headline lines, three closing lines and closing_first at 16
  // per line make (2 + 1 + 4) * 16 = 112.
  height = static_cast<int32_t>(headline_lines.size() + 1 + action_lines) *
           ChatAppearance::Get().line_height;
}

namespace {

// Each label is followed by the width of one blank.
int LabelSpan(const QString& label) {
  const ChatAppearance& look = ChatAppearance::Get();
  int width = 0;
  for (qsizetype i = 0; i < label.size(); ++i) width += look.CharWidth(label, i, 1);
  return width;
}

int BlankWidth() { return ChatAppearance::Get().CharWidth(QStringLiteral(" "), 0, 1); }

// Between two labels: a blank, a bar and a blank, so that "Open" and "Open
// containing folder" read as two actions, not one phrase.
const QString& LabelSeparator() {
  static const QString separator = QStringLiteral("|");
  return separator;
}

// Used by both Draw and SelectAt, so that clicks land on the labels as painted.
int LabelGap() { return BlankWidth() * 2 + LabelSpan(LabelSeparator()); }

}  // namespace

// Paints the rows in the order SetWidth counted them: headline, description, closing text,
// actions. A row added here has to be counted there too.
void CFileTransferMessage::Draw(MessagePainter& painter, int y, int width) const {
  const int32_t l = ChatAppearance::Get().line_height;
  const uint32_t text_colour = painter.WindowTextColour();
  int row = y;
  for (const QString& line : headline_lines) {
    painter.DrawText(line, 2, row, width, l, text_colour);
    row += l;
  }
  // The description row, with the progress bar in its right half while
  // items move.
  if (state == kStateProgress) {
    const int half = width / 2;
    painter.DrawText(progress_text, 2, row, half, l, text_colour);
    const int left = half + 3, top = row + 1, right = width + 1, bottom = row + l - 3;
    painter.FillRect(left, top, right - left, 1, 0x000000);
    painter.FillRect(left, bottom - 1, right - left, 1, 0x000000);
    painter.FillRect(left, top, 1, bottom - top, 0x000000);
    painter.FillRect(right - 1, top, 1, bottom - top, 0x000000);
    // The clamp keeps the bar inside its frame. At a width of 200, half is 100 and 50 percent
    // fills 50 * 96 / 100 = 48.
    const int fill = std::clamp(number, 0, 100) * (half - 4) / 100;
    if (fill > 0) painter.FillRect(half + 4, row + 2, fill, l - 6, painter.HighlightColour());
  } else {
    painter.DrawText(progress_text, 2, row, width, l, text_colour);
  }
  row += l;
  // The action row, or the lines of a closing text too wide for one; or
  // the closing text's lines and the action row below them.
  if (closing_first || closing_lines.size() > 1) {
    for (const QString& line : closing_lines) {
      painter.DrawText(line, 2, row, width, l, text_colour);
      row += l;
    }
    // Without closing_first the closing text was the only label and is already drawn, so there is
    // no action row to paint.
    if (!closing_first) return;
  }
  int x = 2;
  for (qsizetype i = FirstAction(); i < action_labels.size(); ++i) {
    const QString& label = action_labels[i];
    const int span = LabelSpan(label);
    uint32_t colour = text_colour;
    // Labels of an active item are drawn in the highlight colour, the selected one inverted; those
    // of an inactive item are plain text.
    if (active) {
      if (i == selected_label) {
        painter.FillRect(x, row, span, l, painter.HighlightColour());
        colour = painter.HighlightTextColour();
      } else {
        colour = painter.HighlightColour();
      }
    }
    painter.DrawText(label, x, row, std::max(0, width + 2 - x), l, colour);
    x += span;
    if (i + 1 < action_labels.size()) {
      painter.DrawText(LabelSeparator(), x + BlankWidth(), row,
                       std::max(0, width + 2 - x - BlankWidth()), l, text_colour);
    }
    x += LabelGap();
  }
}

void CFileTransferMessage::SelectAt(int x, int y) {
  const int32_t l = ChatAppearance::Get().line_height;
  if (!active || l <= 0 || height <= 0) return;
  // Only the last row holds actions. With rows of 16 and a height of 64, y = 50 gives 3 + 1 = 4,
  // which equals 64 / 16.
  if (y / l + 1 != height / l) return;
  int left = 2;
  for (qsizetype i = FirstAction(); i < action_labels.size(); ++i) {
    const int span = LabelSpan(action_labels[i]);
    if (x >= left && x <= left + span) {
      selected_label = static_cast<int32_t>(i);
      return;
    }
    left += span + LabelGap();
  }
}

bool CFileTransferMessage::SelectNext(int* line) {
  const int32_t first = FirstAction();
  if (!active || action_labels.size() <= first) return false;
  const int32_t l = ChatAppearance::Get().line_height;
  if (line) *line = l > 0 ? height / l - 1 : 0;
  // With first = 1 and three labels, repeated calls select 1, then 2, then drop the selection and
  // return false.
  const int32_t next = selected_label < first ? first : selected_label + 1;
  if (next >= action_labels.size()) {
    selected_label = -1;
    return false;
  }
  selected_label = next;
  return true;
}

bool CFileTransferMessage::SelectPrevious(int* line) {
  const int32_t first = FirstAction();
  if (!active || action_labels.size() <= first) return false;
  const int32_t l = ChatAppearance::Get().line_height;
  if (line) *line = l > 0 ? height / l - 1 : 0;
  // With nothing selected, going back starts at the last label; stepping back past first drops the
  // selection.
  if (selected_label < first) {
    selected_label = static_cast<int32_t>(action_labels.size()) - 1;
    return true;
  }
  --selected_label;
  if (selected_label >= first) return true;
  selected_label = -1;
  return false;
}

void CFileTransferMessage::GetSelectionInfo(int* line, int* selected, int* count) const {
  CMessage::GetSelectionInfo(line, selected, count);
  if (!active) return;
  const int32_t l = ChatAppearance::Get().line_height;
  const int32_t first = FirstAction();
  if (count) *count = static_cast<int>(action_labels.size()) - first;
  // Counted from 1 among the actions alone: with first = 1, label 2 is reported as 2 of the
  // remaining labels. The line also counts from 1, so it is one more than SelectNext gives.
  if (selected) *selected = selected_label >= first ? selected_label - first + 1 : 0;
  if (line && selected_label >= 0 && l > 0) *line = height / l;
}

// Needs exactly one label, which is kept as the closing text. Afterwards there are at least two,
// so a second call does nothing. The rows are not laid out here; closing_lines and height follow
// at the next SetWidth.
void CFileTransferMessage::ShowKept(const cricket::FileShareManifest::ItemList& kept) {
  if (kept.empty() || action_labels.size() != 1) return;
  const QString closing = action_labels.front();
  items = kept;
  // Has to come before the prefix is added, because it clears progress_text.
  BuildItemsText();
  progress_text.prepend(QStringLiteral("Kept: "));
  // A single kept folder does not count as a single item, so it gets no "Open", only "Open
  // containing folder".
  single_item = kept.size() == 1 && kept.front().type != cricket::FileShareManifest::T_FOLDER;
  action_labels = {closing};
  if (single_item) action_labels.append(QStringLiteral("Open"));
  action_labels.append(QStringLiteral("Open containing folder"));
  closing_first = true;
  active = true;
}

// Uses the first item only, and adds a slash only when the folder lacks one. The empty result for
// no item or no folder makes Activate do nothing.
QString CFileTransferMessage::ReceivedPath() const {
  if (items.empty() || folder.isEmpty()) return QString();
  QString path = folder;
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path + Utf8ToCString(items.front().name);
}

// The action is chosen by the label's text, so the wording here must match the labels set in the
// constructor and in ShowKept. Any other label, such as a closing text, does nothing.
void CFileTransferMessage::Activate(MessageActions& actions) {
  if (selected_label < 0 || selected_label >= action_labels.size()) return;
  const QString label = action_labels[selected_label];
  if (label.compare(QLatin1String("Cancel"), Qt::CaseInsensitive) == 0) {
    if (owner && owner->GetAccount()) owner->GetAccount()->CancelFileShare(session_id);
  } else if (label.compare(QLatin1String("Open"), Qt::CaseInsensitive) == 0) {
    const QString path = ReceivedPath();
    if (!path.isEmpty()) actions.OpenReceived(path, false);
  } else if (label.compare(QLatin1String("Open containing folder"), Qt::CaseInsensitive) == 0) {
    // If the folder cannot be opened, the user is at least told where the files are.
    if (!actions.OpenReceived(folder, true)) {
      actions.ShowNote(QStringLiteral("Files are stored in ") + folder);
    }
  }
}
