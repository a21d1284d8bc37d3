// Application-wide key filter walking the hook targets.
#include "platform/ui/key_hook.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QWindow>

#include "platform/ui/virtual_keys.h"

namespace platform_ui {
namespace {

class KeyHookFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    // A key goes first to the focus widget of its window and then, when
    // ignored, to the parents; the walk runs once, at the first delivery.
    QWidget* focus = widget->window()->focusWidget();
    if (focus ? focus != widget : !widget->isWindow()) return false;
    auto* key_event = static_cast<QKeyEvent*>(event);
    KeyMessage message;
    message.vk = VirtualKeyFromQt(key_event->key());
    message.down = event->type() == QEvent::KeyPress;
    message.text = key_event->text();
    message.target = widget;
    message.qt_key = key_event->key();
    message.modifiers = key_event->modifiers();
    for (QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
      if (auto* target = dynamic_cast<KeyHookTarget*>(w)) {
        if (target->PreTranslateKey(message)) return true;
      }
    }
    if (IsContextMenuKey(*key_event)) return RequestContextMenu(widget);
    return false;
  }

 private:
  // The desktop's Menu key becomes a context-menu request in the platform
  // itself; Shift+F10, its other key, does only on some desktops.
  static bool IsContextMenuKey(const QKeyEvent& key) {
    return key.type() == QEvent::KeyPress && key.key() == Qt::Key_F10 &&
           key.modifiers() == Qt::ShiftModifier;
  }

  // Asks as the Menu key does: through the window, which hands the focused
  // control the request at its cursor (a list's current row).
  static bool RequestContextMenu(QWidget* widget) {
    QWindow* window = widget->window()->windowHandle();
    if (!window) return false;
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos(),
                              Qt::NoModifier);
    QCoreApplication::sendEvent(window, &request);
    return true;
  }
};

}  // namespace

void InstallKeyHook() {
  static KeyHookFilter* filter = nullptr;
  if (filter || !qApp) return;
  filter = new KeyHookFilter;
  filter->setParent(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace platform_ui
