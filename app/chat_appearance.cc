// Process-wide chat appearance.
#include "app/chat_appearance.h"

#include "app/registry_settings.h"

// Holds one set of chat drawing values for the process, created on the first Get(). SetMeasure
// installs a font's measure and empties the width cache, which CharWidth then refills one
// character at a time.
ChatAppearance& ChatAppearance::Get() {
  static ChatAppearance appearance;
  return appearance;
}

void ChatAppearance::SetMeasure(Measure measure, int32_t text_height) {
  measure_ = std::move(measure);
  line_height = text_height;
  ++generation;
  bmp_widths_.clear();
}

int32_t ChatAppearance::CharWidth(const QString& text, qsizetype index, qsizetype length) const {
  if (!measure_) return 0;
  // The cache is indexed by a single UTF-16 unit, so a surrogate pair is measured anew on each
  // call.
  if (length != 1) return measure_(text.mid(index, length));
  const char16_t unit = text[index].unicode();
  if (bmp_widths_.empty()) bmp_widths_.assign(0x10000, -1);
  int32_t& width = bmp_widths_[unit];
  if (width < 0) width = measure_(QString(QChar(unit)));
  return width;
}

void ChatAppearance::Load(CRegistrySettings& settings) {
  settings.GetMySaysBackgroundColor(&my_background);
  settings.GetYourSaysBackgroundColor(&your_background);
  settings.GetBuddyTextColor(&buddy_text);
  settings.GetSelectColor(&select_text);
  int32_t size = font_size;
  settings.GetSelectFont(&size);
  // A stored size outside 0 to 2 leaves the current one in place.
  if (size >= 0 && size <= 2) font_size = size;
}
