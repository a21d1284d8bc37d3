// Reading the screen for a drawing the program makes: where the window
// tests look for a caption, a question or a box's words in what the X
// server shows.
#ifndef QUORVANE_TESTS_UI_WM_IMAGE_MATCH_H_
#define QUORVANE_TESTS_UI_WM_IMAGE_MATCH_H_

#include <QImage>
#include <QRgb>

namespace testing_support {

// Whether |needle| stands somewhere in |haystack|, pixel for pixel.
inline bool Holds(const QImage& haystack, const QImage& needle) {
  if (needle.isNull() || needle.width() > haystack.width() || needle.height() > haystack.height()) {
    return false;
  }
  for (int y = 0; y + needle.height() <= haystack.height(); ++y) {
    for (int x = 0; x + needle.width() <= haystack.width(); ++x) {
      bool same = true;
      for (int row = 0; row < needle.height() && same; ++row) {
        const auto* a = reinterpret_cast<const QRgb*>(haystack.constScanLine(y + row)) + x;
        const auto* b = reinterpret_cast<const QRgb*>(needle.constScanLine(row));
        for (int col = 0; col < needle.width() && same; ++col) same = a[col] == b[col];
      }
      if (same) return true;
    }
  }
  return false;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_UI_WM_IMAGE_MATCH_H_
