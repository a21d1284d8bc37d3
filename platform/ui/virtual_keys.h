// The handheld's virtual-key codes for the Qt keys the windows react to,
// and the hardware keys: Back (Escape), Talk (F3) and End (F4).
#ifndef QUORVANE_PLATFORM_UI_VIRTUAL_KEYS_H_
#define QUORVANE_PLATFORM_UI_VIRTUAL_KEYS_H_

namespace platform_ui {

enum VirtualKey : int {
  VK_NONE = 0,
  VK_BACK = 8,
  VK_TAB = 9,
  VK_RETURN = 13,
  VK_ESCAPE = 27,  // the Back key
  VK_LEFT = 37,
  VK_UP = 38,
  VK_RIGHT = 39,
  VK_DOWN = 40,
  VK_DELETE = 46,
  VK_F1 = 112,  // the left soft key
  VK_F2 = 113,  // the right soft key
  VK_F3 = 114,  // the Talk key
  VK_F4 = 115,  // the End key
};

// 0 for a key without a code here.
int VirtualKeyFromQt(int qt_key);

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_VIRTUAL_KEYS_H_
