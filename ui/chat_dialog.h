// The one chat page of the main window, shared by every session: it shows
// one buddy's conversation at a time: the message list over the entry
// field. Enter in the entry field sends the line.
#ifndef QUORVANE_UI_CHAT_DIALOG_H_
#define QUORVANE_UI_CHAT_DIALOG_H_

#include <QLineEdit>

#include "net/base/sigslot.h"
#include "platform/ui/page_base.h"

class CBuddy;
class CBuddyListTabCtrl;
class CMainApp;
class CMultilineList;

class CChatDialog : public platform_ui::PageBase, public sigslot::has_slots {
  Q_OBJECT

 public:
  static constexpr int kEntryField = 10001;
  static constexpr int kMessageList = 10002;

  CChatDialog(CMainApp* app, CBuddy* buddy, CBuddyListTabCtrl* tabs);

  // The buddy shown; null once it has been deleted.
  CBuddy* GetBuddy() const;
  // Shows |buddy|'s conversation; its unread mark is cleared.
  void ShowBuddy(CBuddy* buddy);
  void FocusEntry();
  void LayoutPage() { RelayoutForOrientation(); }
  QLineEdit* entry_field() const { return entry_; }
  CMultilineList* message_list() const { return list_; }
  // Sends what the entry field holds to the buddy and adds it to the
  // conversation; the field is emptied.
  void SendEnteredText();

 private:
  static constexpr int32_t kNoBuddy = -1;  // ids start at 0
  void OnHistoryChanged();

  CMainApp* app_;
  // Held by id: a buddy deleted while shown is simply gone from the page.
  int32_t buddy_id_ = kNoBuddy;
  CMultilineList* list_;
  CBuddyListTabCtrl* tabs_;
  QLineEdit* entry_;
};

#endif  // QUORVANE_UI_CHAT_DIALOG_H_
