// The program's own bitmaps, compiled in from ui/res: the status image list
// (presence, session, call, gateway, room and tab close-mark images by the
// indexes the hub hands out) and the program icon.
#ifndef QUORVANE_UI_UI_RESOURCES_H_
#define QUORVANE_UI_UI_RESOURCES_H_

#include <QIcon>

#include "platform/ui/image_list.h"

// Process-wide, built on first use (UI thread).
const platform_ui::ImageList& StatusImageList();
// The emoticon pictures, 16 x 16, in EmoticonList order.
const platform_ui::ImageList& EmoticonImageList();
// Bitmap 210: 8 x 7 marks drawn over a buddy's row; image 0 is the shared
// folder of the buddy's own.
const platform_ui::ImageList& MarkImageList();
// Icon resource 128.
QIcon ProgramIcon();

// Image indexes of the status list that the windows draw themselves.
inline constexpr int kImageCloseFocused = 35;
inline constexpr int kImageCloseUnfocused = 36;

#endif  // QUORVANE_UI_UI_RESOURCES_H_
