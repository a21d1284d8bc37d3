// The camera: a still picture for "Send Picture". The desktop has no camera
// of its own, so the picture is an image file the user picks in the
// program's own chooser, which shows folders and pictures only; what the
// handheld's capture call returned (done, cancelled, out of memory, bad
// argument, anything else) comes back as a result. Tests replace the
// chooser with a responder.
#ifndef QUORVANE_UI_CAMERA_CAPTURE_H_
#define QUORVANE_UI_CAMERA_CAPTURE_H_

#include <QString>
#include <QWidget>

#include <functional>

enum class CaptureResult { kOk, kCancelled, kOutOfMemory, kInvalidArg, kError };

// Asks for a still picture; on kOk |path| holds the picture's file.
CaptureResult CaptureStillPicture(QWidget* owner, QString* path);

using CaptureResponder = std::function<CaptureResult(QString* path)>;
// An empty responder restores the real chooser.
void SetCaptureResponder(CaptureResponder responder);

#endif  // QUORVANE_UI_CAMERA_CAPTURE_H_
