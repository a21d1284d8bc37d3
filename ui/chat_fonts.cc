// Chat font.
#include "ui/chat_fonts.h"

#include <QFontMetrics>

#include <algorithm>
#include <memory>

#include "app/chat_appearance.h"
#include "platform/ui/ui_fonts.h"

namespace {

// This static and the two after it carry the font's state between calls: the copied base, the
// finished font and whether it was built. The base is null until a caller supplies one; the first
// one supplied is then kept for good.
std::unique_ptr<QFont>& BaseFont() {
  static std::unique_ptr<QFont> font;
  return font;
}

QFont& ChatFontValue() {
  static QFont font;
  return font;
}

bool& Built() {
  static bool built = false;
  return built;
}

}  // namespace

void CreateChatFonts(const QFont* base) {
  if (!BaseFont() && base) BaseFont() = std::make_unique<QFont>(*base);
  QFont font = BaseFont() ? *BaseFont() : platform_ui::DialogFont();
  // Large and small are three pixels (or points) more or less than medium.
  int step = 0;
  // The step is applied to the base, not to the last result, so rebuilding never drifts: a
  // 12-pixel base gives 15, 12 and 9 for sizes 0, 1 and 2.
  if (ChatAppearance::Get().font_size == 0) step = 3;
  if (ChatAppearance::Get().font_size == 2) step = -3;
  // Qt reports -1 for the unit a font was not set in, so the size is changed in the unit the base
  // uses.
  if (font.pixelSize() > 0)
    font.setPixelSize(std::max(1, font.pixelSize() + step));
  else if (font.pointSizeF() > 0)
    font.setPointSizeF(std::max(1.0, font.pointSizeF() + step));
  ChatFontValue() = font;
  Built() = true;
  // A rebuild passes null and so starts again from the kept base.
  ChatAppearance::Get().rebuild_fonts = [] { CreateChatFonts(nullptr); };
  auto metrics = std::make_shared<QFontMetrics>(font);
  ChatAppearance::Get().SetMeasure(
      [metrics](const QString& text) { return static_cast<int32_t>(metrics->horizontalAdvance(text)); },
      metrics->height());
}

const QFont& ChatFont() {
  if (!Built()) CreateChatFonts(nullptr);
  return ChatFontValue();
}
