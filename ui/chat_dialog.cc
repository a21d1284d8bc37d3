// Chat page.
#include "ui/chat_dialog.h"

#include <QTextCursor>

#include <algorithm>
#include <memory>

#include "app/account_directory.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/emoticon_list.h"
#include "app/hub_commands.h"
#include "app/hub_notifications.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/message.h"
#include "app/notification_info.h"
#include "app/text_conversion.h"
#include "platform/ui/virtual_keys.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/emoticon_palette_wnd.h"
#include "ui/multiline_list.h"
#include "ui/notification_rows.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Message list, entry box and notification list; the entry box and the
// notification list share the bottom until notices come.
constexpr ControlTemplate kPortrait[] = {{CChatDialog::kMessageList, {2, 2, 154, 122}},
                                         {CChatDialog::kEntryField, {2, 125, 154, 23}},
                                         {CChatDialog::kNotificationList, {2, 137, 154, 11}}};
constexpr ControlTemplate kLandscape[] = {{CChatDialog::kMessageList, {2, 2, 207, 71}},
                                          {CChatDialog::kEntryField, {2, 74, 207, 24}},
                                          {CChatDialog::kNotificationList, {2, 87, 207, 11}}};
constexpr ControlTemplate kSquare[] = {{CChatDialog::kMessageList, {2, 2, 153, 74}},
                                       {CChatDialog::kEntryField, {2, 77, 153, 22}},
                                       {CChatDialog::kNotificationList, {2, 88, 153, 11}}};
// In every template the entry box and the notification list end on the same line, in portrait 125
// + 23 = 137 + 11 = 148. LayoutControls depends on this when it takes the lower of the two bottoms
// as the bottom of the page.
constexpr WindowTemplate kTemplate10001{10001, 157, 148, kPortrait};
constexpr WindowTemplate kTemplate10002{10002, 211, 100, kLandscape};
constexpr WindowTemplate kTemplate10003{10003, 157, 100, kSquare};

// More notices than this stay in the list, but the strip stops growing, so the conversation keeps
// its room.
constexpr int kMaxNotificationRows = 3;

}  // namespace

CChatDialog::CChatDialog(const HubServices* hub, CBuddy* buddy, CBuddyListTabCtrl* tabs)
    : PageBase(platform_ui::OrientationTemplates{&kTemplate10001, &kTemplate10002, &kTemplate10003},
               tabs),
      hub_(hub),
      tabs_(tabs) {
  list_ = new CMultilineList(hub_->buddies, this);
  list_->SetEmoticonImages(&EmoticonImageList());
  entry_ = new QPlainTextEdit(this);
  entry_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab leaves the entry box instead of putting a tab character into the message.
  entry_->setTabChangesFocus(true);
  entry_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  notifications_ = new platform_ui::ListCtrl(this);
  notifications_->setHeaderHidden(true);
  notifications_->setSelectionMode(QAbstractItemView::SingleSelection);
  notifications_->SetImageList(&StatusImageList());
  // Stays out of sight until LayoutControls finds at least one row.
  notifications_->hide();
  // A notice is drawn chosen only while the strip has the keyboard, as on
  // the buddy list; no soft-key command acts on it.
  notifications_->ShowSelectionOnlyWithFocus(platform_ui::ListCtrl::SoftKeys::kIgnoreSelection);
  // Pending notices stand out in yellow.
  QPalette yellow = notifications_->palette();
  yellow.setColor(QPalette::Base, QColor(255, 255, 0));
  notifications_->setPalette(yellow);
  // The handler ignores which item was clicked and activates the row holding the selection mark,
  // the same path Enter takes.
  connect(notifications_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (notifications_->hasFocus()) ActivateSelectedNotification();
  });
  controls().Add(kMessageList, list_);
  controls().Add(kEntryField, entry_);
  controls().Add(kNotificationList, notifications_);
  // Has to come last, because ShowBuddy uses the message list and the entry box made above.
  ShowBuddy(buddy);
}

CChatDialog::~CChatDialog() { DeletePicker(); }

// The page keeps an id and looks the buddy up on each call, so a buddy that has been deleted comes
// back as null instead of a dangling pointer. Callers must expect null.
CBuddy* CChatDialog::GetBuddy() const {
  return buddy_id_ == kNoBuddy ? nullptr : hub_->buddies->FindById(buddy_id_);
}

// Switches the page to another conversation, or to none for null. Showing the current buddy again
// keeps the half-typed text and the signal connections, but still refreshes the list and clears
// the pending notice and unread flag.
void CChatDialog::ShowBuddy(CBuddy* buddy) {
  CBuddy* shown = GetBuddy();
  if (shown != buddy) {
    entry_->clear();
    if (shown) {
      // Without this, changes to the previous buddy would keep scrolling and repainting a list
      // that shows someone else.
      shown->SignalHistoryChanged.disconnect(this);
      shown->SignalItemChanged.disconnect(this);
    }
    if (buddy) {
      buddy->SignalHistoryChanged.connect(this, &CChatDialog::OnHistoryChanged);
      buddy->SignalItemChanged.connect(this, &CChatDialog::OnItemChanged);
    }
  }
  // Set before the hub is told and before the list is filled, so GetBuddy already answers with the
  // new buddy during those calls.
  buddy_id_ = buddy ? buddy->GetId() : kNoBuddy;
  hub_->commands->SetCurrentChatBuddy(buddy);
  if (!buddy) {
    list_->SetMessages(CMultilineList::kNoBuddy);
    return;
  }
  const int32_t width = list_->GetTextWidth();
  // Message layouts are kept with the buddy and hold for one width only. They are redone just when
  // the list's text width differs, and before the list is given the messages to show.
  if (width != buddy->GetMessageWidth()) {
    buddy->SetMessageWidth(width);
    buddy->RelayoutMessages();
  }
  list_->SetMessages(buddy_id_);
  // Opening the conversation counts as reading it, so its notice goes and the unread flag is
  // cleared.
  if (NotificationInfoStruct* entry = hub_->notifications->Find(buddy))
    hub_->notifications->Remove(entry);
  buddy->SetUnread(false);
}

void CChatDialog::SendEnteredText() {
  const QString text = entry_->toPlainText();
  CBuddy* buddy = GetBuddy();
  // A line of only blanks says nothing: it is not sent. The hub shows
  // the line in the conversation and follows it.
  if (!text.trimmed().isEmpty() && buddy) hub_->commands->SendTextToBuddy(buddy, text);
  // The box is emptied even when nothing was sent, be it for blanks only or for want of a buddy.
  entry_->clear();
  entry_->setFocus(Qt::OtherFocusReason);
}

// Any change in the history brings the newest line into view, even if the user had scrolled back.
void CChatDialog::OnHistoryChanged() {
  list_->ScrollToLatest();
  list_->update();
}

void CChatDialog::OnItemChanged() { list_->ItemsChanged(); }

void CChatDialog::FocusEntry() { entry_->setFocus(Qt::OtherFocusReason); }

// Focus given to the page itself is passed on, so typing goes to the entry box.
void CChatDialog::focusInEvent(QFocusEvent* event) {
  PageBase::focusInEvent(event);
  entry_->setFocus(Qt::OtherFocusReason);
}

QWidget* CChatDialog::TabStrip() const { return tabs_ ? tabs_->strip() : nullptr; }

// Emoticons and pre-defined text.

void CChatDialog::DeletePicker() {
  // Deletion is put off because this also runs from the picker's own callback, where deleting it
  // at once would destroy the object still making the call.
  if (picker_) {
    picker_->hide();
    picker_->deleteLater();
  }
  picker_ = nullptr;
}

void CChatDialog::ShowEmoticonPicker() {
  const QRect entry(entry_->mapToGlobal(QPoint(0, 0)), entry_->size());
  // Centres the picker over the entry box, with its lower edge meeting the top of the box. For a
  // box at 10 that is 300 wide and a picker 100 wide, left is (10 + 10 + 300 - 100) / 2 = 110, so
  // both centres lie at 160.
  const QRect rect((entry.left() + entry.left() + entry.width() - kPickerWidth) / 2,
                   entry.top() - kPickerHeight, kPickerWidth, kPickerHeight);
  DeletePicker();
  picker_ = new CFOPopupEmoticonPaletteWnd(&EmoticonImageList());
  // The callback may outlive this page; the guarded pointer turns null when the page is destroyed.
  QPointer<CChatDialog> self(this);
  if (picker_->Create(rect, this, 0, [self](int message, uint32_t wparam, int32_t) {
        if (!self) return;
        if (message == CFODropEmoticonPaletteWnd::kChosen)
          self->OnEmoticonChosen(static_cast<int>(wparam));
        if (message == CFODropEmoticonPaletteWnd::kClosed) self->OnEmoticonPickerClosed();
      }))
    picker_->setFocus(Qt::PopupFocusReason);
}

// The number is an index into the emoticon texts. One out of range, or one whose text is empty,
// closes the picker and inserts nothing.
void CChatDialog::OnEmoticonChosen(int number) {
  DeletePicker();
  const QStringList& texts = EmoticonList();
  if (number < 0 || number >= texts.size() || texts[number].isEmpty()) return;
  InsertEmoticonText(texts[number]);
}

void CChatDialog::OnEmoticonPickerClosed() {
  DeletePicker();
  entry_->setFocus(Qt::OtherFocusReason);
}

// Inserts through a second cursor at the start of the selection, so selected text is kept, not
// replaced. The caret then goes right behind the insertion: a start of 5 and a text of 3 units put
// it at 8, with nothing selected.
void CChatDialog::InsertEmoticonText(const QString& text) {
  QTextCursor cursor = entry_->textCursor();
  const int start = cursor.selectionStart();
  QTextCursor insert(entry_->document());
  insert.setPosition(start);
  insert.insertText(text);
  cursor.setPosition(start + static_cast<int>(text.size()));
  entry_->setTextCursor(cursor);
  entry_->ensureCursorVisible();
  entry_->setFocus(Qt::OtherFocusReason);
}

// Differs from InsertEmoticonText in where the caret ends up: at the end of the whole text, not
// behind the inserted part.
void CChatDialog::InsertTextAtCaret(const QString& text) {
  QTextCursor insert(entry_->document());
  insert.setPosition(entry_->textCursor().selectionStart());
  insert.insertText(text);
  QTextCursor cursor = entry_->textCursor();
  cursor.movePosition(QTextCursor::End);
  entry_->setTextCursor(cursor);
  entry_->ensureCursorVisible();
  entry_->setFocus(Qt::OtherFocusReason);
}

// Notification list.

void CChatDialog::UpdateNotificationRow(NotificationInfoStruct* entry, bool remove) {
  if (!entry) return;
  // The row must be added or removed before the layout runs, because the layout takes the strip's
  // height from the row count.
  notification_rows::Update(notifications_, entry, remove);
  LayoutControls();
}

// The row's data is the notice's own pointer, so a row has to be removed before its notice is
// freed. With no row marked nothing happens.
void CChatDialog::ActivateSelectedNotification() {
  const int row = notifications_->GetSelectionMark();
  if (row < 0) return;
  auto* entry = reinterpret_cast<NotificationInfoStruct*>(notifications_->GetItemData(row));
  if (entry) entry->SignalActivated(entry);
}

void CChatDialog::OnRelayout() { LayoutControls(); }

// Stacks message list, entry box and notification strip from the bottom up; the message list takes
// whatever height is left. The shared bottom survives each pass, as one of the two lower controls
// always ends there, so repeated calls do not make the layout drift.
void CChatDialog::LayoutControls() {
  const QRect n = notifications_->geometry();
  QRect l = list_->geometry();
  QRect e = entry_->geometry();
  const int rows = notifications_->GetItemCount();
  // The bottom the template gives the entry box and the notification list.
  const int bottom = std::max(n.bottom(), e.bottom());
  // The entry box keeps its template height; a page taller than the
  // template gives the extra room to the message list.
  const platform_ui::WindowTemplate* templates[] = {&kTemplate10001, &kTemplate10002,
                                                     &kTemplate10003};
  for (const platform_ui::WindowTemplate* tmpl : templates) {
    if (tmpl->id != current_template()) continue;
    if (const ControlTemplate* control = tmpl->Find(kEntryField))
      e.setHeight(platform_ui::DluToPixels(control->rect).height());
  }
  if (rows < 1) {
    // Without notices the entry box sits on the bottom itself, and the message list ends one pixel
    // above it.
    e.moveBottom(bottom);
    l.setBottom(e.top() - 1);
    list_->setGeometry(l);
    entry_->setGeometry(e);
    notifications_->hide();
  } else {
    // The view may give no height for a row; the font height plus a small margin then stands in,
    // as a zero would collapse the strip.
    int row_height = notifications_->sizeHintForRow(0);
    if (row_height <= 0) row_height = notifications_->fontMetrics().height() + 4;
    QRect list_rect = n;
    list_rect.setBottom(bottom);
    // Whole rows only: a fourth row never shows cut in half.
    list_rect.setTop(bottom + 1 - std::min(rows, kMaxNotificationRows) * row_height -
                     2 * notifications_->frameWidth());
    // The entry box moves up by the height of the strip. With a bottom of 299, rows of 20, a frame
    // of 1 and five notices, the strip starts at 300 - 60 - 2 = 238 and the box ends at 237.
    e.moveBottom(list_rect.top() - 1);
    l.setBottom(e.top() - 1);
    list_->setGeometry(l);
    entry_->setGeometry(e);
    notifications_->setGeometry(list_rect);
    notifications_->show();
  }
  list_->ScrollToLatest();
  // A page in the background must not take the focus from the one in front.
  if (isVisible()) {
    update();
    entry_->setFocus(Qt::OtherFocusReason);
  }
}

// Keys.

bool CChatDialog::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (!key.down) return false;
  QWidget* focus = key.target;
  const QTextCursor cursor = entry_->textCursor();
  // The key's target may be a child inside the edit or list widget, so descendants count as the
  // control too.
  const bool in_entry = focus == entry_ || (focus && entry_->isAncestorOf(focus));
  const bool in_list = focus == list_;
  const bool in_notifications = focus == notifications_ || (focus && notifications_->isAncestorOf(focus));
  switch (key.vk) {
    case platform_ui::VK_RETURN:
      if (in_entry) {
        // Enter sends; it never breaks the line.
        SendEnteredText();
        return true;
      }
      if (in_notifications) {
        ActivateSelectedNotification();
        return true;
      }
      // Enter has no use in the message list and is swallowed there; anywhere else it is passed
      // on.
      return in_list;
    case platform_ui::VK_UP:
    case platform_ui::VK_LEFT:
      // Up and Left leave the entry box only from the very start of the text with nothing
      // selected; elsewhere they move the caret as usual.
      if (in_entry && !cursor.hasSelection() && cursor.position() == 0) {
        list_->setFocus(Qt::OtherFocusReason);
        return true;
      }
      // Left goes to the tab strip at once, while Up first scrolls the list and leaves only from
      // its top.
      if (in_list && (key.vk == platform_ui::VK_LEFT || list_->IsScrolledToTop())) {
        if (QWidget* strip = TabStrip()) strip->setFocus(Qt::OtherFocusReason);
        return true;
      }
      return false;
    case platform_ui::VK_DOWN:
    case platform_ui::VK_RIGHT:
      // The character count includes the closing paragraph mark, so the last caret position is one
      // less: "abc" counts 4 and ends at 3. With the strip hidden the key stays with the entry
      // box.
      if (in_entry && !cursor.hasSelection() &&
          cursor.position() == entry_->document()->characterCount() - 1 &&
          !notifications_->isHidden()) {
        notifications_->setFocus(Qt::OtherFocusReason);
        if (notifications_->GetItemCount() > 0) notifications_->SetSelectionMark(0);
        return true;
      }
      // Mirrors the way up: Right returns to the entry box at once, Down only when the newest
      // messages are in view.
      if (in_list && (key.vk == platform_ui::VK_RIGHT || list_->IsScrolledToEnd())) {
        entry_->setFocus(Qt::OtherFocusReason);
        return true;
      }
      return false;
    default:
      return false;
  }
}
