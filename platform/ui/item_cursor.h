// Single-selection lists and trees whose keyboard cursor is their selection:
// the row the cursor moves to (by the keys, by the focus arriving, by a row
// going) is selected with it, so that the row drawn as chosen is the one
// Enter and the commands act on.
#ifndef QUORVANE_PLATFORM_UI_ITEM_CURSOR_H_
#define QUORVANE_PLATFORM_UI_ITEM_CURSOR_H_

#include <QAbstractItemView>

#include <functional>

namespace platform_ui {

// From now on the current row of |view| is selected whenever it changes,
// unless |allowed| (when given) says no at that moment.
void SelectRowOfCursor(QAbstractItemView* view, std::function<bool()> allowed = {});

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_ITEM_CURSOR_H_
