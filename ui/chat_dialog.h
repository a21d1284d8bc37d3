// The one chat page of the main window, shared by every session: it shows
// one buddy's conversation at a time. This is its frame (the buddy shown,
// the entry field, the layout); the message list fills in later.
#ifndef QUORVANE_UI_CHAT_DIALOG_H_
#define QUORVANE_UI_CHAT_DIALOG_H_

#include <QLineEdit>

#include "platform/ui/page_base.h"

class CBuddy;
class CBuddyListTabCtrl;
class CMainApp;

class CChatDialog : public platform_ui::PageBase {
  Q_OBJECT

 public:
  static constexpr int kEntryField = 10001;
  static constexpr int kMessageList = 10002;

  CChatDialog(CMainApp* app, CBuddy* buddy, CBuddyListTabCtrl* tabs);

  CBuddy* GetBuddy() const { return buddy_; }
  // Shows |buddy|'s conversation; its unread mark is cleared.
  void ShowBuddy(CBuddy* buddy);
  void FocusEntry();
  void LayoutPage() { RelayoutForOrientation(); }
  QLineEdit* entry_field() const { return entry_; }

 private:
  CMainApp* app_;
  CBuddy* buddy_;
  CBuddyListTabCtrl* tabs_;
  QLineEdit* entry_;
};

#endif  // QUORVANE_UI_CHAT_DIALOG_H_
