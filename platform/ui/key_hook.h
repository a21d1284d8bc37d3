// The key hook that runs before the focused control sees a key (the
// handheld's PreTranslateMessage): the key goes to each hook target from the
// focused widget up to its top-level window, innermost first, until one
// consumes it.
#ifndef QUORVANE_PLATFORM_UI_KEY_HOOK_H_
#define QUORVANE_PLATFORM_UI_KEY_HOOK_H_

#include <QString>
#include <QWidget>

namespace platform_ui {

struct KeyMessage {
  int vk = 0;           // virtual key, 0 when the key has none
  bool down = true;     // press (WM_KEYDOWN) or release
  QString text;         // the character the key types, if any
  QWidget* target = nullptr;  // the focused widget
  int qt_key = 0;       // the desktop key, for keys the handheld lacks
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

class KeyHookTarget {
 public:
  virtual ~KeyHookTarget() = default;
  // True consumes the key: the focused control never sees it.
  virtual bool PreTranslateKey(const KeyMessage& key) = 0;
};

// Installs the application-wide filter once; windows call it on creation.
void InstallKeyHook();

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_KEY_HOOK_H_
