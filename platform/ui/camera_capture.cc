// Camera capture through an image chooser.
#include "platform/ui/camera_capture.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform_ui {
namespace {

// Asks the user for an existing image file and hands back its absolute path, unless an installed
// responder answers in the chooser's place. The responder lives in one function-local static,
// which the setter and the capture call share.
CaptureResponder& Responder() {
  static CaptureResponder responder;
  return responder;
}

}  // namespace

CaptureResult CaptureStillPicture(QWidget* owner, QString* path) {
  if (!path) return CaptureResult::kInvalidArg;
  if (Responder()) return Responder()(path);
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString chosen = QFileDialog::getOpenFileName(owner, QStringLiteral("Picture"), folder,
                                                      QStringLiteral("Pictures (*.jpg *.jpeg *.png *.bmp *.gif)"));
  if (chosen.isEmpty()) return CaptureResult::kCancelled;
  const QFileInfo info(chosen);
  // A typed or vanished name can still come back, so the file is checked before the path is
  // written.
  if (!info.isFile() || !info.isReadable()) return CaptureResult::kError;
  *path = info.absoluteFilePath();
  return CaptureResult::kOk;
}

void SetCaptureResponder(CaptureResponder responder) { Responder() = std::move(responder); }

}  // namespace platform_ui
