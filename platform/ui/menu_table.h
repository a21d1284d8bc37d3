// Menu resources as constexpr tables: a menu bar has a left and a right soft
// key, each a command or a pop-up; items keep the system's command ids.
#ifndef QUORVANE_PLATFORM_UI_MENU_TABLE_H_
#define QUORVANE_PLATFORM_UI_MENU_TABLE_H_

#include <span>

namespace platform_ui {

struct MenuItem {
  int id = 0;                  // 0 with no text: a separator; 0 with a pop-up: a sub-menu
  const char* text = nullptr;  // UTF-8
  std::span<const MenuItem> popup = {};

  constexpr bool IsSeparator() const { return id == 0 && text == nullptr; }
  constexpr bool IsPopup() const { return !popup.empty(); }
};

inline constexpr MenuItem kSeparator{};

struct MenuBarTemplate {
  int id = 0;
  MenuItem left;
  MenuItem right;
};

// The state a command's enabling rule gives it when its menu opens.
struct CommandUi {
  int id = 0;
  bool enabled = true;
  bool checked = false;
  const char* text = nullptr;  // replaces the label when set (UTF-8)
};

// A window that handles the commands of its menu bar.
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  // Runs command |id|; false when the window has no handler for it.
  virtual bool OnCommand(int id) = 0;
  // Runs the enabling rule of |ui->id|; false when the command has none.
  virtual bool UpdateCommandUi(CommandUi* ui) = 0;
  // Whether OnCommand handles |id| (an item with neither rule nor handler
  // is disabled).
  virtual bool HasHandler(int id) const = 0;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_MENU_TABLE_H_
