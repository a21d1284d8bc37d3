// Camera capture through the program's chooser in its picture mode.
#include "ui/camera_capture.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <optional>

#include "ui/file_select_dialog.h"

namespace {

CaptureResponder& Responder() {
  static CaptureResponder responder;
  return responder;
}

}  // namespace

CaptureResult CaptureStillPicture(QWidget* owner, QString* path) {
  if (!path) return CaptureResult::kInvalidArg;
  if (Responder()) return Responder()(path);
  // The pictures folder when there is one, else where the chooser opens.
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const std::optional<FileSelection> chosen = CFileSelectDialog::Run(
      owner, CFileSelectDialog::kSelectPicture, QFileInfo(pictures).isDir() ? pictures : QString());
  if (!chosen || chosen->files.isEmpty()) return CaptureResult::kCancelled;
  const QFileInfo info(chosen->folder + chosen->files.front());
  if (!info.isFile() || !info.isReadable()) return CaptureResult::kError;
  *path = info.absoluteFilePath();
  return CaptureResult::kOk;
}

void SetCaptureResponder(CaptureResponder responder) { Responder() = std::move(responder); }
