// The confirmation box.
#include "dialhook/call_prompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>

#include <utility>

namespace dialhook {
namespace {

// Decides whether a number may be called: an installed responder answers first, and otherwise a
// modal question box does. The responder lives in one function-local static, made on first use, so
// the setter and the question share it.
CallPromptResponder& Responder() {
  static CallPromptResponder responder;
  return responder;
}

}  // namespace

bool ConfirmCall(std::wstring_view number) {
  if (Responder()) return Responder()(number);
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Widgets belong to the application's thread, so a call from another thread gets a no instead of
  // a box.
  if (!application || QThread::currentThread() != application->thread()) return false;
  const QString shown = QString::fromWCharArray(number.data(), static_cast<qsizetype>(number.size()));
  QMessageBox box(QMessageBox::Question, QStringLiteral("Phone"),
                  QStringLiteral("Call %1?").arg(shown), QMessageBox::Yes | QMessageBox::No,
                  QApplication::activeWindow());
  // The number comes from someone else's message: never rich text.
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void SetCallPromptResponder(CallPromptResponder responder) { Responder() = std::move(responder); }

}  // namespace dialhook
