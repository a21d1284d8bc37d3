// The one chat page of the main window, shared by every session: it shows
// one buddy's conversation at a time: the message list, the entry box
// below it and, while notices are pending, the notification list at the
// bottom. Enter in the entry box sends the text; the arrow keys move
// between the controls and the tab strip; emoticons come from a pop-up
// picker above the entry box.
#ifndef QUORVANE_UI_CHAT_DIALOG_H_
#define QUORVANE_UI_CHAT_DIALOG_H_

#include <QPlainTextEdit>
#include <QPointer>

#include "net/base/sigslot.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/page_base.h"
#include "ui/emoticon_palette_wnd.h"

class CBuddy;
class CBuddyListTabCtrl;

struct HubServices;
class CMultilineList;
class NotificationInfoStruct;

class CChatDialog : public platform_ui::PageBase, public sigslot::has_slots {
  Q_OBJECT

 public:
  static constexpr int kEntryField = 10001;
  static constexpr int kMessageList = 1010;
  static constexpr int kNotificationList = 1023;
  // The emoticon pop-up's size, in pixels.
  static constexpr int kPickerWidth = 110;
  static constexpr int kPickerHeight = 90;

  CChatDialog(const HubServices* hub, CBuddy* buddy, CBuddyListTabCtrl* tabs);
  ~CChatDialog() override;

  // The buddy shown; null once it has been deleted.
  CBuddy* GetBuddy() const;
  // Shows |buddy|'s conversation: another buddy empties the entry box; its
  // notification goes and its unread mark is cleared.
  void ShowBuddy(CBuddy* buddy);
  void FocusEntry();
  void LayoutPage() { RelayoutForOrientation(); }
  QPlainTextEdit* entry_field() const { return entry_; }
  CMultilineList* message_list() const { return list_; }
  platform_ui::ListCtrl* notification_list() const { return notifications_; }
  // Sends what the entry box holds to the buddy and adds it to the
  // conversation, greyed until its account says it left (or marked "not
  // sent" with the reason, the text kept there); a room's line shows
  // through the room. The box is emptied. An empty text sends nothing.
  void SendEnteredText();

  // Opens the emoticon picker centred above the entry box.
  void ShowEmoticonPicker();
  CFOPopupEmoticonPaletteWnd* emoticon_picker() const { return picker_; }
  // The picker's messages: an emoticon's number chosen, the picker closed.
  void OnEmoticonChosen(int number);
  void OnEmoticonPickerClosed();
  // Inserts |text| at the start of the selection (a selection stays) and
  // puts the caret behind it.
  void InsertEmoticonText(const QString& text);
  // Inserts a pre-defined message at the start of the selection; the caret
  // goes to the end.
  void InsertTextAtCaret(const QString& text);

  // Adds, refreshes or removes the row of a pending notification (another
  // buddy's, while this page shows); up to three rows show.
  void UpdateNotificationRow(NotificationInfoStruct* entry, bool remove);
  // Re-lays the message list and the entry box around the notification
  // list.
  void LayoutControls();
  // Enter (or a double tap) on the notification list: opens the entry's
  // row.
  void ActivateSelectedNotification();

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

 protected:
  void OnRelayout() override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  static constexpr int32_t kNoBuddy = -1;  // ids start at 0
  void OnHistoryChanged();
  void OnItemChanged();
  void DeletePicker();
  QWidget* TabStrip() const;

  const HubServices* hub_;
  // Held by id: a buddy deleted while shown is simply gone from the page.
  int32_t buddy_id_ = kNoBuddy;
  CMultilineList* list_;
  CBuddyListTabCtrl* tabs_;
  QPlainTextEdit* entry_;
  platform_ui::ListCtrl* notifications_;
  QPointer<CFOPopupEmoticonPaletteWnd> picker_;
};

#endif  // QUORVANE_UI_CHAT_DIALOG_H_
