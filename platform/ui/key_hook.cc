// Application-wide key filter walking the hook targets.
#include "platform/ui/key_hook.h"

#include <QApplication>
#include <QKeyEvent>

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
    return false;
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
