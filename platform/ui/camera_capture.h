// The camera: a still picture for "Send Picture". The desktop has no camera
// dialog of its own, so the picture is an image file the user picks; what
// the handheld's capture call returned (done, cancelled, out of memory, bad
// argument, anything else) comes back as a result. Tests replace the
// chooser with a responder.
#ifndef QUORVANE_PLATFORM_UI_CAMERA_CAPTURE_H_
#define QUORVANE_PLATFORM_UI_CAMERA_CAPTURE_H_

#include <QString>
#include <QWidget>

#include <functional>

namespace platform_ui {

enum class CaptureResult { kOk, kCancelled, kOutOfMemory, kInvalidArg, kError };

// Asks for a still picture; on kOk |path| holds the picture's file.
CaptureResult CaptureStillPicture(QWidget* owner, QString* path);

using CaptureResponder = std::function<CaptureResult(QString* path)>;
// An empty responder restores the real chooser.
void SetCaptureResponder(CaptureResponder responder);

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_CAMERA_CAPTURE_H_
