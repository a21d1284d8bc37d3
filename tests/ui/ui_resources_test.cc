// The compiled-in bitmaps: every status index the hub hands out exists, and
// one face per emoticon.
#include "ui/ui_resources.h"

#include <QImage>

#include <gtest/gtest.h>

#include "tests/support/qt_application.h"

namespace {

TEST(UiResourcesTest, StatusListHoldsEveryIndexTheHubUses) {
  testing_support::EnsureQtApplication();
  const platform_ui::ImageList& images = StatusImageList();
  ASSERT_EQ(images.Count(), 40);
  EXPECT_EQ(images.ImageSize(), QSize(16, 16));
  for (int index : {0, 1, 2, 3, 6, 7, 9, 10, 11, 12, 18, 24, 29, 35, 36, 37, 38, 39}) {
    QImage image = images.Image(index).toImage();
    EXPECT_EQ(image.size(), QSize(16, 16)) << index;
    // Drawn on a transparent ground: the corner clear, a good part drawn.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << index;
    int drawn = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) drawn += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    }
    EXPECT_GT(drawn, 30) << index;
  }
  // The two close marks differ (focused and unfocused strip).
  EXPECT_NE(images.Image(kImageCloseFocused).toImage(), images.Image(kImageCloseUnfocused).toImage());
  EXPECT_FALSE(ProgramIcon().isNull());
}

TEST(UiResourcesTest, EmoticonListHoldsTwelveDistinctFaces) {
  testing_support::EnsureQtApplication();
  const platform_ui::ImageList& images = EmoticonImageList();
  ASSERT_EQ(images.Count(), 12);
  for (int index = 0; index < 12; ++index) {
    QImage image = images.Image(index).toImage();
    EXPECT_EQ(image.size(), QSize(16, 16)) << index;
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << index;
    for (int other = 0; other < index; ++other)
      EXPECT_NE(image, images.Image(other).toImage()) << index << " and " << other;
  }
}

}  // namespace
