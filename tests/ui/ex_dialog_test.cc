// The title-band dialog base: the band's height by pixel density, the
// title and its line only when there is a title, the subclass's extra
// painting always.
#include "ui/ex_dialog.h"

#include <QImage>

#include <gtest/gtest.h>

#include "platform/ui/dialog_units.h"
#include "tests/support/qt_application.h"

namespace {

// Measures the title band at two pixel densities, then renders a small dialog with and without a
// title and inspects the pixels. The stub puts its text in title_ and counts the calls to
// PaintExtra, while grab() supplies the painted image. Each test first ensures the Qt application,
// which widgets need.
class TitledDialog : public CExDialog {
 public:
  explicit TitledDialog(const QString& title) { title_ = title; }
  int extra_paints = 0;

 protected:
  void PaintExtra(platform_ui::Dc*) override { ++extra_paints; }
};

bool RowHasColour(const QImage& image, int y, QRgb colour) {
  for (int x = 0; x < image.width(); ++x) {
    if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
  }
  return false;
}

// Rows run from top up to but not including bottom. Each channel may differ by up to 39, which
// lets in blended glyph edges: for (0, 0, 156), blue from 117 to 195 counts.
int CountNearColour(const QImage& image, int top, int bottom, const QColor& colour) {
  int count = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
          std::abs(c.blue() - colour.blue()) < 40)
        ++count;
    }
  }
  return count;
}

TEST(ExDialogTest, BandHeightScalesWithDensityButTheTitleFontDoesNot) {
  testing_support::EnsureQtApplication();
  int saved = platform_ui::ScreenDpi();
  // Each engine is built under its own density, and the heights are read after the old one is
  // back, so an engine must keep the height it got when built.
  platform_ui::SetScreenDpi(192);
  CExDlgEngine high;
  platform_ui::SetScreenDpi(96);
  CExDlgEngine normal;
  platform_ui::SetScreenDpi(saved);
  EXPECT_EQ(normal.header_height(), 15);
  EXPECT_EQ(high.header_height(), 30);
  EXPECT_EQ(high.font().pixelSize(), 11);
  EXPECT_TRUE(high.font().bold());
}

TEST(ExDialogTest, TitleAndLineOnlyWithATitleExtraPaintingAlways) {
  testing_support::EnsureQtApplication();
  TitledDialog titled(QStringLiteral("Select Items"));
  titled.resize(240, 200);
  QImage with_title = titled.grab().toImage();
  int band = titled.engine().header_height();
  EXPECT_TRUE(RowHasColour(with_title, band, qRgb(0, 0, 0)));
  EXPECT_GT(CountNearColour(with_title, 0, band, QColor(0, 0, 156)), 10);
  EXPECT_GE(titled.extra_paints, 1);

  TitledDialog untitled{QString()};
  untitled.resize(240, 200);
  QImage without_title = untitled.grab().toImage();
  EXPECT_FALSE(RowHasColour(without_title, band, qRgb(0, 0, 0)));
  EXPECT_EQ(CountNearColour(without_title, 0, band, QColor(0, 0, 156)), 0);
  EXPECT_GE(untitled.extra_paints, 1);
}

}  // namespace
