// A list of equally sized images drawn by index (the handheld's image list):
// masked bitmaps whose mask colour becomes transparent, drawn plain or
// blended with the selection colour.
#ifndef QUORVANE_PLATFORM_UI_IMAGE_LIST_H_
#define QUORVANE_PLATFORM_UI_IMAGE_LIST_H_

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <vector>

namespace platform_ui {

class ImageList {
 public:
  enum DrawStyle { kTransparent = 0, kBlend50 = 1 };

  explicit ImageList(QSize image_size = QSize(16, 16)) : size_(image_size) {}

  // Appends one image scaled to the list's size; |mask| pixels become
  // transparent. Returns the new index.
  int Add(const QImage& image, const QColor& mask = QColor(255, 0, 255));
  // Cuts a horizontal strip into images of the list's width and appends
  // them. Returns how many were added (0 when the file cannot be read).
  int AddStrip(const QString& path, const QColor& mask = QColor(255, 0, 255));

  int Count() const { return static_cast<int>(images_.size()); }
  QSize ImageSize() const { return size_; }
  const QPixmap& Image(int index) const;

  // Draws image |index| with its top-left corner at |at|; an index out of
  // range draws nothing and returns false.
  bool Draw(QPainter* painter, int index, const QPoint& at, DrawStyle style = kTransparent) const;

 private:
  QSize size_;
  std::vector<QPixmap> images_;
  QPixmap empty_;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_IMAGE_LIST_H_
