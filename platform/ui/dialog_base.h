// A top-level window of the program shaped like the handheld's dialog: a
// registry of controls by id placed from per-orientation templates, a
// soft-key menu bar at the bottom, a data-exchange step, a key hook before
// the focused control, and a modal run that ends with EndDialog(code).
#ifndef QUORVANE_PLATFORM_UI_DIALOG_BASE_H_
#define QUORVANE_PLATFORM_UI_DIALOG_BASE_H_

#include <QDialog>
#include <QPoint>
#include <QPointer>

#include <functional>

#include "platform/ui/control_layout.h"
#include "platform/ui/key_hook.h"
#include "platform/ui/menu_table.h"
#include "platform/ui/message_box.h"
#include "platform/ui/soft_key_bar.h"
#include "platform/ui/window_template.h"

namespace platform_ui {

class DialogBase : public QDialog, public KeyHookTarget, public CommandTarget {
  Q_OBJECT

 public:
  DialogBase(const OrientationTemplates& templates, QWidget* parent = nullptr);
  ~DialogBase() override;

  // Initialises the window once (OnInitDialog) and runs it modally; returns
  // the code given to EndDialog. Tests may replace the modal run.
  // Opens over the main window (when one is shown), then runs modally.
  int DoModal();
  // Runs OnInitDialog once; DoModal calls it, tests of a window shown
  // without a modal loop call it themselves.
  bool EnsureInitialized();
  void EndDialog(int code);
  bool ended() const { return ended_; }
  int end_code() const { return end_code_; }

  // Exchanges data between the controls and the window's fields.
  bool UpdateData(bool save_and_validate);

  ControlLayout& controls() { return controls_; }
  QWidget* Control(int id) const { return controls_.Control(id); }
  SoftKeyBar* menu_bar() const { return menu_bar_; }
  // The client area above the menu bar, where the template is placed.
  QRect DialogArea() const;
  // Re-lays the controls out from the template of the present orientation.
  void RelayoutForOrientation();
  int current_template() const { return controls_.current_template(); }

  // CommandTarget. OnCommand handles IDOK and IDCANCEL; windows add theirs.
  bool OnCommand(int id) override;
  bool UpdateCommandUi(CommandUi* ui) override;
  bool HasHandler(int id) const override;

  // KeyHookTarget, the desktop's habits: Enter runs the confirming command
  // (or presses the focused soft key); Escape runs the escaping command and
  // never edits a field (Backspace does that); Escape reaches an open
  // pop-up first, which it closes.
  bool PreTranslateKey(const KeyMessage& key) override;

  // The command Enter runs: IDOK when the menu bar has it, else none (0).
  virtual int EnterCommand() const;
  // The command Escape and the title bar's close run: IDCANCEL by default;
  // 0 keeps the window open (a question that must be answered). Never a
  // command that denies or declines something.
  virtual int EscapeCommand() const { return IDCANCEL; }
  // Runs |id| as its menu item would: not while its rule disables it.
  bool RunEnabledCommand(int id);

 protected:
  // Called once before the window is first shown; false when the menu bar
  // or another part of the window could not be made.
  virtual bool OnInitDialog();
  virtual void DoDataExchange(bool save) { (void)save; }
  virtual void OnOK();
  virtual void OnCancel();
  // After a resize of the window; re-lays out by orientation by default.
  virtual void OnSize();
  // The Back key released over the window: a backspace in a field holding
  // text, else Cancel.
  virtual void OnBackKey();

  // Replaces the menu bar (menus switch with the page shown).
  bool CreateMenuBar(const MenuBarTemplate& menu);
  void SetTemplates(const OrientationTemplates& templates) { templates_ = templates; }

  void reject() override;
  void accept() override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Moves of the screen window while the dialog runs.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceOverScreenWindow();
  // Keeps the dialog where it stands on the screen window while that window
  // moves, from now until StopFollowingScreenWindow.
  void FollowScreenWindow();
  void StopFollowingScreenWindow();

  OrientationTemplates templates_;
  ControlLayout controls_;
  SoftKeyBar* menu_bar_ = nullptr;
  bool initialized_ = false;
  bool ended_ = false;
  int end_code_ = 0;
  // Escape acts on its release, and only after its press came here: the
  // release of the press that closed a pop-up or a dialog above is not a
  // second Escape.
  bool escape_pressed_ = false;
  QPointer<QWidget> followed_screen_;
  // Where the followed window's client area was when last looked at.
  QPoint screen_at_;
};

// Replaces the modal loop for tests: |hook| gets the initialised, shown
// window and acts on it (entering text, sending commands); the modal run
// returns the code the window ended with, IDCANCEL when it did not end.
using ModalHook = std::function<void(DialogBase*)>;
void SetModalHook(ModalHook hook);

// What the window manager put around the top-level |window| (title bar and
// borders), asked of the window system afresh; none while it has no frame
// (not shown, or no window manager draws one).
QMargins FrameMarginsOf(const QWidget* window);

// Sends a backspace to |widget| when it is an editable text field; true
// when it was one.
bool SendBackspace(QWidget* widget);

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_DIALOG_BASE_H_
