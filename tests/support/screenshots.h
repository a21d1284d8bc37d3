// Where the window tests leave what a window looked like, for a person to
// open and judge: the build folder's screenshots/ (made when first needed).
#ifndef QUORVANE_TESTS_SUPPORT_SCREENSHOTS_H_
#define QUORVANE_TESTS_SUPPORT_SCREENSHOTS_H_

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

#include <string>

#include "tests/support/build_paths.h"

namespace testing_support {

// screenshots/<name>.png.
inline QString ScreenshotPath(const QString& name) {
  QDir dir(QString::fromStdString(BuildPath("screenshots")));
  dir.mkpath(QStringLiteral("."));
  return dir.filePath(name + QStringLiteral(".png"));
}

// What |widget| shows, as screenshots/<file> (|file| has its extension).
inline void SaveShot(QWidget* widget, const QString& file) {
  QDir(QString::fromUtf8(BuildDir())).mkpath(QStringLiteral("screenshots"));
  widget->grab().save(QString::fromStdString(BuildPath("screenshots/")) + file);
}

// |image| as screenshots/<name>.png.
inline void SavePng(const QImage& image, const std::string& name) {
  image.save(ScreenshotPath(QString::fromStdString(name)));
}

// What |widget| shows, as screenshots/<name>.png.
inline void SavePng(QWidget* widget, const std::string& name) {
  SavePng(widget->grab().toImage(), name);
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_SCREENSHOTS_H_
