// Colours stay COLORREF values (0x00BBGGRR, red in the low byte) wherever
// they are stored or posted; this is the one place they become QColor.
#ifndef QUORVANE_PLATFORM_UI_COLOR_REF_H_
#define QUORVANE_PLATFORM_UI_COLOR_REF_H_

#include <QColor>

#include <cstdint>

namespace platform_ui {

using COLORREF = uint32_t;

constexpr COLORREF Rgb(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<COLORREF>(red) | (static_cast<COLORREF>(green) << 8) |
         (static_cast<COLORREF>(blue) << 16);
}
constexpr uint8_t RedOf(COLORREF color) { return static_cast<uint8_t>(color & 0xFF); }
constexpr uint8_t GreenOf(COLORREF color) { return static_cast<uint8_t>((color >> 8) & 0xFF); }
constexpr uint8_t BlueOf(COLORREF color) { return static_cast<uint8_t>((color >> 16) & 0xFF); }

// The high byte of a stored value is ignored, as the handheld's drawing does.
inline QColor ToQColor(COLORREF color) {
  return QColor(RedOf(color), GreenOf(color), BlueOf(color));
}
inline COLORREF FromQColor(const QColor& color) {
  return Rgb(static_cast<uint8_t>(color.red()), static_cast<uint8_t>(color.green()),
             static_cast<uint8_t>(color.blue()));
}

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_COLOR_REF_H_
