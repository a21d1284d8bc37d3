// Qt key to virtual key.
#include "platform/ui/virtual_keys.h"

#include <Qt>

namespace platform_ui {

// Maps a Qt key through one switch in which keys of the same meaning share a code: Return and the
// keypad's Enter both give VK_RETURN. Modifiers play no part, and Key_Backtab, Qt's key for
// Shift+Tab, gives VK_NONE.
int VirtualKeyFromQt(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape:
    case Qt::Key_Back: return VK_ESCAPE;
    case Qt::Key_F1: return VK_F1;
    case Qt::Key_F2: return VK_F2;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_F3:
    case Qt::Key_Call: return VK_F3;
    case Qt::Key_F4:
    case Qt::Key_Hangup: return VK_F4;
    default: return VK_NONE;
  }
}

}  // namespace platform_ui
