// Image list: masked images by index.
#include "platform/ui/image_list.h"

#include <QImage>

namespace platform_ui {

// Keeps pictures as equally sized pixmaps found by index, with the mask colour keyed out as each
// is added; strips are cut into cells that pass through Add one by one.
int ImageList::Add(const QImage& image, const QColor& mask) {
  QImage converted = image.convertToFormat(QImage::Format_ARGB32);
  // Fast scaling picks pixels without blending them, so mask pixels still match the key exactly
  // below.
  if (converted.size() != size_) converted = converted.scaled(size_, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  QRgb key = mask.rgb() & 0xFFFFFF;
  for (int y = 0; y < converted.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(converted.scanLine(y));
    for (int x = 0; x < converted.width(); ++x) {
      if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
    }
  }
  images_.push_back(QPixmap::fromImage(converted));
  return Count() - 1;
}

int ImageList::AddStrip(const QString& path, const QColor& mask) {
  QImage strip(path);
  if (strip.isNull() || size_.width() <= 0) return 0;
  // Division drops a partial last cell: a strip 70 wide with 16-wide images gives 4.
  int count = strip.width() / size_.width();
  for (int i = 0; i < count; ++i) {
    Add(strip.copy(i * size_.width(), 0, size_.width(), size_.height()), mask);
  }
  return count;
}

// The reference may dangle after a later Add, which can reallocate the vector.
const QPixmap& ImageList::Image(int index) const {
  if (index < 0 || index >= Count()) return empty_;
  return images_[static_cast<size_t>(index)];
}

bool ImageList::Draw(QPainter* painter, int index, const QPoint& at, DrawStyle style) const {
  if (index < 0 || index >= Count()) return false;
  painter->drawPixmap(at, images_[static_cast<size_t>(index)]);
  if (style == kBlend50) {
    painter->save();
    painter->setOpacity(0.5);
    // Tints the whole cell, transparent pixels included, with the painter's background colour.
    painter->fillRect(QRect(at, size_), painter->background().color());
    painter->restore();
  }
  return true;
}

}  // namespace platform_ui
