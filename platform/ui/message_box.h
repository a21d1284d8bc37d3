// Message boxes of the program, always plain text (a peer's or server's
// words never become rich text). Tests replace the box with a responder
// that records the text and answers without blocking.
#ifndef QUORVANE_PLATFORM_UI_MESSAGE_BOX_H_
#define QUORVANE_PLATFORM_UI_MESSAGE_BOX_H_

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace platform_ui {

// Results and button sets (the handheld's values).
enum DialogResult { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };
enum MessageBoxType : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNO = 0x4,
  MB_ICONINFORMATION = 0x40,
  MB_ICONWARNING = 0x30,
};

struct MessageBoxRequest {
  QWidget* owner = nullptr;
  QString text;
  QString caption;
  unsigned type = MB_OK;
};

using MessageBoxResponder = std::function<int(const MessageBoxRequest&)>;

// A box that fits the program's window: as wide as its longest word and
// its caption need, never wider than the window (the text wraps instead, a
// word longer than the window inside itself), and centred on the window.
class ScreenMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

  // Room a title bar takes besides the caption (icon, buttons, margins), in
  // lines of the caption's font.
  static constexpr int kTitleBarRoomLines = 6;
  // The same under a window manager, in heights of its title bar: the
  // icon, three buttons and the margins between them.
  static constexpr int kTitleBarRoomBars = 6;
  // A long text wraps at this width in a wider window: lines across a whole
  // desktop-sized window are hard to read.
  static constexpr int kReadableWidth = 500;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Moves and size changes of the window the box keeps to.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window the box keeps to: the program's window, or the shown window
  // that asked before there is one; null while neither is shown.
  QWidget* HomeWindow() const;
  // Hears when HomeWindow() moves or changes size.
  void WatchHomeWindow();
  // Runs after QMessageBox has sized and placed itself (it does so on every
  // show and layout request).
  void FitToWindow();
  // The width the box needs for its caption to show whole in the title bar
  // the window manager gives it, judged from |home|'s frame; an estimate
  // from the font where no title bar is drawn.
  int TitleBarWidth(const QWidget* home) const;
  void BreakLongWords(QLabel* label);

  // Whether the window system reported the box framed at its place (never
  // where no window manager frames windows).
  bool settled_ = false;
  // Places and sizes asked again of the window system since the box showed.
  int placements_ = 0;
  static constexpr int kMaxPlacements = 8;
  QPointer<QWidget> watched_home_;

  class LongWordBreaker;
  // Owned by the label it watches.
  LongWordBreaker* long_word_breaker_ = nullptr;
};

// Shows a modal box and returns the button chosen. The caption defaults to
// the product name. Escape (or the title bar's close) gives IDCANCEL, for a
// Yes/No question too: closing a question answers nothing.
int MessageBox(QWidget* owner, const QString& text, const QString& caption = QString(),
               unsigned type = MB_OK);
// The framework's box: OK button, product caption.
inline int AfxMessageBox(const QString& text, unsigned type = MB_OK) {
  return MessageBox(nullptr, text, QString(), type);
}

// Replaces the box for tests; an empty responder restores the real one.
void SetMessageBoxResponder(MessageBoxResponder responder);

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_MESSAGE_BOX_H_
