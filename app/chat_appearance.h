// The process-wide values the conversation items are measured and drawn
// with: the chat font's character widths and line height, the emoticon
// size, the chat colours and the mark that the chat font changed. The
// windows fill them (they own the fonts); the items only read them. UI
// thread only.
#ifndef QUORVANE_APP_CHAT_APPEARANCE_H_
#define QUORVANE_APP_CHAT_APPEARANCE_H_

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class CRegistrySettings;

struct ChatAppearance {
  // Width in pixels of a text in the chat font.
  using Measure = std::function<int32_t(const QString&)>;

  static ChatAppearance& Get();

  // Replaces the measure and drops the widths remembered from the old one.
  void SetMeasure(Measure measure, int32_t text_height);
  // Width of the character (one code point: one or two UTF-16 units) at
  // |text|[index, index + length).
  int32_t CharWidth(const QString& text, qsizetype index, qsizetype length) const;
  // Reads the chat colours and the font size stored under "\preferences".
  void Load(CRegistrySettings& settings);

  // Rebuilds the chat font for |font_size|; set by whoever owns the fonts.
  std::function<void()> rebuild_fonts;

  // Chat line height L: the chat font's text height; 14 until fonts exist.
  int32_t line_height = 14;
  // An emoticon picture's width and height in a line.
  int32_t emoticon_width = 16;
  int32_t emoticon_height = 16;
  // 0 large, 1 medium, 2 small.
  int32_t font_size = 1;
  // Colours as COLORREF (0x00BBGGRR).
  uint32_t my_background = 0xFFFFFF;
  uint32_t your_background = 0xBEBEBE;
  uint32_t buddy_text = 0;
  uint32_t select_text = 0;
  // Counts the measures set; an item laid out under an older one is laid
  // out again before it is shown.
  uint32_t generation = 0;
  // Set when the chat font changes; the message list then rebuilds its
  // back buffer at its next paint and clears it.
  bool fonts_changed = false;

 private:
  Measure measure_;
  // Widths of the characters of the Basic Multilingual Plane measured so
  // far (-1: not yet); a long message measures each distinct character once.
  mutable std::vector<int32_t> bmp_widths_;
};

// The length in UTF-16 units of the character starting at |index|: 2 for a
// surrogate pair (a character outside the BMP is never split), else 1.
inline qsizetype CharLength(const QString& text, qsizetype index) {
  if (index + 1 < text.size() && text[index].isHighSurrogate() && text[index + 1].isLowSurrogate())
    return 2;
  return 1;
}

#endif  // QUORVANE_APP_CHAT_APPEARANCE_H_
