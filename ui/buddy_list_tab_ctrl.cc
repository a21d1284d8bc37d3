// Main window tab strip.
#include "ui/buddy_list_tab_ctrl.h"

#include <QPainter>

#include <algorithm>
#include <utility>

#include "app/account_directory.h"
#include "app/account_images.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_notifications.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/notification_info.h"
#include "platform/ui/virtual_keys.h"
#include "ui/buddy_list_dialog.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/ui_resources.h"

namespace {

// The system's edge height (SM_CYEDGE).
constexpr int kEdgeHeight = 2;
// The close mark sits this far in from the tab's right edge.
constexpr int kCloseMarkInset = 4;

}  // namespace

// The base is told the tabs are owner-drawn, so DrawItem and TabWidth decide between them how a
// tab looks and how wide it is. The pages are made later, by CreateBuddyListPage and ShowChatPage,
// which is why most methods here test both page pointers.
CBuddyListTabCtrl::CBuddyListTabCtrl(const HubServices* hub, CMainDialog* main)
    : TabCtrl(main, /*owner_drawn=*/true), hub_(hub), main_(main) {
  setObjectName(QStringLiteral("BuddyListTabCtrl"));
}

// Deleting the pages here, before the base destructor would delete them as child widgets, lets
// them go while this object is still whole; the chat page keeps a pointer back to it.
CBuddyListTabCtrl::~CBuddyListTabCtrl() {
  delete chat_;
  delete buddy_list_;
}

bool CBuddyListTabCtrl::MultipleTabs() const { return hub_->preferences->multiple_tabs(); }

// Only the first account counts, and having no account at all reads as signed out.
bool CBuddyListTabCtrl::LoggedIn() const {
  CJabber* account = hub_->accounts->GetFirstAccount();
  return account && account->GetState() == kAccountSignedIn;
}

// Accepts null, so OnSize can run before either page exists.
void CBuddyListTabCtrl::PlacePage(QWidget* page) {
  if (page) page->setGeometry(PageRect());
}

void CBuddyListTabCtrl::CreateBuddyListPage() {
  if (buddy_list_) return;
  buddy_list_ = new CBuddyListDialog(hub_, this);
  PlacePage(buddy_list_);
  buddy_list_->EnsureInitialized();
  buddy_list_->show();
}

// The title is built for the current client width and text measure, so an item goes stale when the
// window is resized and has to be built again.
platform_ui::TabItem CBuddyListTabCtrl::SessionItem(CBuddy* buddy) const {
  platform_ui::TabItem item;
  item.text = buddy->GetTabTitle(main_->GetClientWidth(), main_->TabTextMeasure());
  item.image = SessionIconIndex(*buddy);
  item.lparam = buddy->GetId();
  return item;
}

// Page 1 is the chat; any other value shows the buddy list. A buddy passed along with the buddy
// list is still loaded into the chat page, which stays in the background.
void CBuddyListTabCtrl::ShowPage(int page, CBuddy* buddy) {
  if (page == 1) {
    if (buddy_list_) buddy_list_->hide();
    ShowChatPage(buddy);
    if (chat_) chat_->show();
    // Only a shown page can take the focus.
    if (chat_) chat_->FocusEntry();
    return;
  }
  if (chat_) chat_->hide();
  if (buddy) ShowChatPage(buddy);
  // Hidden again because ShowChatPage may just have created the page, when there was nothing to
  // hide above.
  if (chat_) chat_->hide();
  if (buddy_list_) buddy_list_->show();
}

// With no buddy this only moves the focus. Otherwise one chat page serves every session: in
// single-session mode tab 1 is relabelled for the new buddy, while with multiple tabs the buddy's
// own tab is found or inserted and the page is switched to it.
void CBuddyListTabCtrl::ShowChatPage(CBuddy* buddy) {
  if (!buddy) {
    if (chat_) chat_->FocusEntry();
    return;
  }
  if (!MultipleTabs()) {
    if (!chat_) {
      platform_ui::TabItem item;
      item.image = SessionIconIndex(*buddy);
      item.lparam = buddy->GetId();
      // The tab goes in without a title; RefreshTabs supplies the text. Neither selection nor
      // focus is touched on this path, so the caller has to show the page and focus the entry box.
      InsertItem(1, item);
      chat_ = new CChatDialog(hub_, buddy, this);
      PlacePage(chat_);
      chat_->EnsureInitialized();
      return;
    }
    SetItemImage(1, SessionIconIndex(*buddy));
    SetItemData(1, buddy->GetId());
    if (chat_->GetBuddy() != buddy) chat_->ShowBuddy(buddy);
    chat_->FocusEntry();
    return;
  }
  if (!chat_) {
    InsertSessionTab(1, buddy);
    chat_ = new CChatDialog(hub_, buddy, this);
    PlacePage(chat_);
    chat_->EnsureInitialized();
    SetCurSel(1);
    chat_->FocusEntry();
    return;
  }
  // A new session goes in at tab 1, right after the buddy list, and pushes older sessions one
  // place to the right; a session that already has a tab keeps its place.
  int tab = FindSessionTab(buddy);
  if (tab < 0) {
    InsertSessionTab(1, buddy);
    SetCurSel(1);
  } else {
    SetCurSel(tab);
  }
  if (chat_->GetBuddy() != buddy) chat_->ShowBuddy(buddy);
  chat_->FocusEntry();
}

void CBuddyListTabCtrl::DropChatPage() {
  if (!chat_) return;
  // The page and tab 1 go together. Without a page nothing is deleted, so a second call does no
  // harm.
  DeleteItem(1);
  // The page may be in the middle of its own key handler or a question it
  // asked: it goes once control is back in the event loop.
  CChatDialog* page = std::exchange(chat_, nullptr);
  // The member is already null here, so whatever hiding sets off in this class finds no chat page.
  page->hide();
  page->deleteLater();
  update();
}

// Removes just the tab; the chat page may go on showing this buddy until the caller changes it. A
// buddy without a tab gives -1 and is ignored.
void CBuddyListTabCtrl::RemoveSessionTab(CBuddy* buddy) {
  int tab = FindSessionTab(buddy);
  if (tab > 0) DeleteItem(tab);
}

void CBuddyListTabCtrl::UpdateSessionTab(CBuddy* buddy) {
  int tab = FindSessionTab(buddy);
  if (tab > 0) SetItem(tab, SessionItem(buddy));
}

// Tab 0 carries the account status line only while it is selected and is left with its icon alone
// otherwise. The main window's status text is likewise set only in the selected case, so it keeps
// its last value while a chat is in front.
void CBuddyListTabCtrl::RefreshTabs() {
  int selected = GetCurSel();
  if (GetItemCount() > 0) {
    QString text;
    if (selected == 0) {
      text = AccountStatusLine(*hub_->accounts, hub_->preferences->multiple_tabs(),
                               main_->GetClientWidth(), main_->TabTextMeasure());
      main_->SetStatusText(text);
    }
    platform_ui::TabItem item = GetItem(0);
    item.text = text;
    item.image = AccountStateImage(*hub_->accounts);
    SetItem(0, item);
  }
  if (GetItemCount() > 1 && chat_ && chat_->GetBuddy()) {
    CBuddy* buddy = chat_->GetBuddy();
    platform_ui::TabItem item = SessionItem(buddy);
    if (selected != 1) item.text.clear();
    SetItem(1, item);
  }
  RedrawStrip();
}

CBuddy* CBuddyListTabCtrl::BuddyOfTab(int tab) const {
  if (tab <= 0 || tab >= GetItemCount()) return nullptr;
  const intptr_t id = GetItemData(tab);
  // The stored value is wider than a buddy id. The check turns kNoBuddyTab (-1) into null and
  // keeps the narrowing cast below from changing the number.
  if (id < 0 || id > INT32_MAX) return nullptr;
  return hub_->buddies->FindById(static_cast<int32_t>(id));
}

// Call this while the buddy is still in the collection: the chat page finds its buddy by id, so
// after removal the comparison below would fail and the page would not be reset.
void CBuddyListTabCtrl::ForgetBuddy(CBuddy* buddy) {
  if (!buddy) return;
  // Runs from the right so that deleting a tab does not shift those still to be looked at.
  for (int tab = GetItemCount() - 1; tab >= 1; --tab) {
    if (GetItemData(tab) != buddy->GetId()) continue;
    // The single chat tab stays with the page; it just names nobody.
    if (MultipleTabs()) {
      DeleteItem(tab);
    } else {
      SetItemData(tab, kNoBuddyTab);
    }
  }
  if (chat_ && chat_->GetBuddy() == buddy) chat_->ShowBuddy(nullptr);
  update();
}

// The search starts at 1 because tab 0 is the buddy list and stands for no buddy. A null buddy
// gives -1, so callers can pass one unchecked.
int CBuddyListTabCtrl::FindSessionTab(CBuddy* buddy) const {
  if (GetItemCount() < 2 || !buddy) return -1;
  for (int i = 1; i < GetItemCount(); ++i) {
    if (GetItemData(i) == buddy->GetId()) return i;
  }
  return -1;
}

void CBuddyListTabCtrl::InsertSessionTab(int index, CBuddy* buddy) { InsertItem(index, SessionItem(buddy)); }

// The page goes first and takes tab 1 with it; the loop then clears the remaining tabs from the
// right. The buddy must be looked up before its tab is deleted, since the tab holds the only id
// used to find its pending notice.
void CBuddyListTabCtrl::CloseChatTabs() {
  DropChatPage();
  if (GetItemCount() >= 2) {
    for (int i = GetItemCount() - 1; i >= 1; --i) {
      CBuddy* buddy = BuddyOfTab(i);
      if (buddy) {
        if (NotificationInfoStruct* entry = hub_->notifications->Find(buddy))
          hub_->notifications->Remove(entry);
      }
      DeleteItem(i);
    }
  }
  update();
}

// Moves a session with news next to the selected tab: with tab 1 selected, a buddy on tab 4 is
// deleted there and inserted again at 2. The unread flag is set first, so the new item is built
// from the updated buddy, and it is set even when no tab moves.
void CBuddyListTabCtrl::RaiseSessionTab(CBuddy* buddy) {
  if (!MultipleTabs() || !buddy) return;
  buddy->SetUnread(true);
  int tab = FindSessionTab(buddy);
  if (tab <= 0 || tab == GetCurSel()) return;
  DeleteItem(tab);
  InsertSessionTab(GetCurSel() + 1, buddy);
}

QRect CBuddyListTabCtrl::CloseMarkRect() const {
  int selected = GetCurSel();
  if (selected <= 0 || !image_list()) return QRect();
  QRect tab = GetItemRect(selected);
  QSize mark = image_list()->ImageSize();
  int top = tab.top() + kEdgeHeight + (tab.height() - kEdgeHeight - mark.height()) / 2;
  // QRect::right() is the last pixel inside, hence the + 1. With a right edge of 99 and a mark 16
  // wide, the left edge is 99 - 4 - 16 + 1 = 80 and the mark ends at 95, 4 pixels short of the
  // edge.
  return QRect(tab.right() - kCloseMarkInset - mark.width() + 1, top, mark.width(), mark.height());
}

// If unit 126 is the first half of a surrogate pair, the cut drops from 127 to 126. An empty title
// never reaches the index, because cut is then equal to the size. Trimming comes last, so a blank
// left at the cut goes too.
QString CBuddyListTabCtrl::ShownTitle(const QString& title) {
  constexpr qsizetype kLongest = 127;
  qsizetype cut = std::min(title.size(), kLongest);
  // A character outside the BMP straddling the cut goes whole.
  if (cut < title.size() && title[cut - 1].isHighSurrogate()) --cut;
  return title.left(cut).trimmed();
}

void CBuddyListTabCtrl::DrawItem(QPainter* painter, int index, const QRect& rect, bool selected) {
  if (index < 0) return;
  platform_ui::TabItem item = GetItem(index);
  QString text = ShownTitle(item.text);
  QRect r = rect;
  r.setTop(r.top() + kEdgeHeight);
  const platform_ui::ImageList* images = image_list();
  if (images) {
    int blank = painter->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    r.setLeft(r.left() + 2 * blank);
    QSize size = images->ImageSize();
    images->Draw(painter, item.image, QPoint(r.left(), r.top() + (r.height() - size.height()) / 2));
    r.setLeft(r.left() + size.width() + blank);
  }
  // The edge was taken off only to place the icon; the text is centred in the full height of the
  // tab.
  r.setTop(r.top() - kEdgeHeight);
  painter->setPen(Qt::black);
  painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  // Drawn at the same rectangle that OnLButtonDown tests, so what is seen and what can be clicked
  // stay together.
  if (selected && index != 0 && images) {
    bool focused = HasFocusInside();
    images->Draw(painter, focused ? kImageCloseFocused : kImageCloseUnfocused, CloseMarkRect().topLeft());
  }
}

// The blanks match DrawItem: two before the icon, one after it and one behind the text. With a
// blank of 4, a text of 60 and icons of 16, tab 0 is 92 wide and a chat tab 112. Chat tabs reserve
// the mark's room even when not selected, so selecting one does not change its width.
int CBuddyListTabCtrl::TabWidth(int index) const {
  platform_ui::TabItem item = GetItem(index);
  QFontMetrics metrics(strip()->font());
  int blank = metrics.horizontalAdvance(QLatin1Char(' '));
  int width = 3 * blank + metrics.horizontalAdvance(item.text) + blank;
  if (image_list()) width += image_list()->ImageSize().width();
  // Room for the close mark when the tab is selected.
  if (index > 0 && image_list()) width += image_list()->ImageSize().width() + kCloseMarkInset;
  return width;
}

void CBuddyListTabCtrl::OnSelChange() {
  if (main_) main_->OnTabSelChange();
}

bool CBuddyListTabCtrl::OnLButtonDown(const QPoint& at) {
  int selected = GetCurSel();
  if (selected > 0 && GetItemRect(selected).contains(at) && CloseMarkRect().contains(at)) {
    main_->OnCloseSession();
  }
  return false;
}

bool CBuddyListTabCtrl::OnLButtonDblClk(const QPoint&) {
  if (GetCurSel() == 0 && LoggedIn()) main_->ShowStatusMenu();
  return false;
}

bool CBuddyListTabCtrl::OnRButtonDown(const QPoint& at) { return OnLButtonDblClk(at); }

// Acts only on key presses aimed at the strip itself; returning true keeps the key from going
// further.
bool CBuddyListTabCtrl::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (!key.down || key.target != strip()) return false;
  int selected = GetCurSel();
  switch (key.vk) {
    case platform_ui::VK_RETURN:
      if (selected == 0) {
        if (!LoggedIn()) return false;
        // Queued so that the command runs after this key handler has returned.
        QMetaObject::invokeMethod(main_, [main = main_] { main->OnCommand(menu_ids::kStatus); }, Qt::QueuedConnection);
        return true;
      }
      // The action key on a chat tab opens that chat; a conversation is
      // closed only by Close Session or the tab's close mark.
      if (chat_) {
        chat_->show();
        chat_->FocusEntry();
      }
      return true;
    case platform_ui::VK_LEFT:
    case platform_ui::VK_UP:
      // Only the buddy list tab leads up to the search box; on a chat tab these keys are left to
      // the strip.
      if (selected != 0) return false;
      if (buddy_list_) buddy_list_->search_box()->setFocus(Qt::OtherFocusReason);
      return true;
    case platform_ui::VK_DOWN:
      if (selected == 0) {
        if (buddy_list_) buddy_list_->FocusList();
      } else if (chat_) {
        chat_->FocusEntry();
      }
      return true;
    default:
      return false;
  }
}

// Geometry is set on both pages before either lays out its controls, since the layout works from
// the page's new size.
void CBuddyListTabCtrl::OnSize() {
  PlacePage(buddy_list_);
  PlacePage(chat_);
  if (buddy_list_) buddy_list_->LayoutPage();
  if (chat_) chat_->LayoutPage();
}
