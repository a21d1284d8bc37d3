// Text measurement for layout: font metrics in the program, a fixed-width
// fake in tests so that layouts do not depend on the fonts installed.
#ifndef QUORVANE_PLATFORM_UI_TEXT_MEASURER_H_
#define QUORVANE_PLATFORM_UI_TEXT_MEASURER_H_

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace platform_ui {

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual int TextWidth(const QString& text) const = 0;
  // The line height (the platform's text height).
  virtual int TextHeight() const = 0;
};

class FontTextMeasurer : public TextMeasurer {
 public:
  explicit FontTextMeasurer(const QFont& font) : metrics_(font) {}
  int TextWidth(const QString& text) const override { return metrics_.horizontalAdvance(text); }
  int TextHeight() const override { return metrics_.height(); }

 private:
  QFontMetrics metrics_;
};

// Every character is |char_width| wide, every line |height| high.
class FixedWidthTextMeasurer : public TextMeasurer {
 public:
  FixedWidthTextMeasurer(int char_width, int height) : char_width_(char_width), height_(height) {}
  int TextWidth(const QString& text) const override {
    return static_cast<int>(text.size()) * char_width_;
  }
  int TextHeight() const override { return height_; }

 private:
  int char_width_;
  int height_;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_TEXT_MEASURER_H_
