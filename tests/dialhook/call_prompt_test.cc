// The question before dialling: a plain-text box that only a yes dials.
#include "dialhook/call_prompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <string>

#include "gtest/gtest.h"
#include "tests/support/build_paths.h"
#include "tests/support/qt_application.h"

namespace {

// Answers the box that is about to open with |button|, after saving a
// picture of it and noting its text.
void AnswerNextBox(QMessageBox::StandardButton button, QString* text, Qt::TextFormat* format,
                   const char* shot = nullptr) {
  // The zero timer fires only once an event loop runs, here the box's own, so this must be called
  // before the blocking ConfirmCall. The lambda copies its captures because this function has
  // returned by then; the strings behind the pointers must still exist.
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      ADD_FAILURE() << "no box";
      return;
    }
    *text = box->text();
    *format = box->textFormat();
    if (shot) {
      QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
      box->grab().save(QString::fromStdString(testing_support::BuildPath("screenshots/")) +
                       QLatin1String(shot));
    }
    // The click comes last, as it closes the box and lets ConfirmCall return.
    box->button(button)->click();
  });
}

TEST(CallPromptTest, OnlyYesDialsAndTheNumberIsShownAsPlainText) {
  testing_support::EnsureQtApplication();
  QString text;
  // Starts as a value other than the expected one, so the check proves that the box was read.
  Qt::TextFormat format = Qt::AutoText;
  AnswerNextBox(QMessageBox::Yes, &text, &format, "phone-call-prompt.png");
  EXPECT_TRUE(dialhook::ConfirmCall(L"+1 (555) 123-4567"));
  EXPECT_EQ(text, QStringLiteral("Call +1 (555) 123-4567?"));
  EXPECT_EQ(format, Qt::PlainText);

  AnswerNextBox(QMessageBox::No, &text, &format);
  // The text alone would match even if the tags were rendered as bold; the format check shows they
  // appear literally.
  EXPECT_FALSE(dialhook::ConfirmCall(L"<b>555</b>"));
  EXPECT_EQ(text, QStringLiteral("Call <b>555</b>?"));
  EXPECT_EQ(format, Qt::PlainText);
}

TEST(CallPromptTest, AResponderAnswersInsteadOfTheBox) {
  std::wstring asked;
  dialhook::SetCallPromptResponder([&](std::wstring_view number) {
    asked = number;
    return true;
  });
  EXPECT_TRUE(dialhook::ConfirmCall(L"5551234"));
  EXPECT_EQ(asked, L"5551234");
  // The responder holds a reference to the local string, so it must be removed before the test
  // returns.
  dialhook::SetCallPromptResponder(nullptr);
}

}  // namespace
