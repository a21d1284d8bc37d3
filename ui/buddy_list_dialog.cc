// Buddy-list page: rows, search filter, context menu, keys.
#include "ui/buddy_list_dialog.h"

#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "app/account_directory.h"
#include "app/account_images.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/notification_info.h"
#include "app/status_item.h"
#include "platform/ui/device_screen.h"
#include "platform/ui/soft_key_bar.h"
#include "platform/ui/virtual_keys.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/buddy_row_delegate.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/notification_rows.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// The search box sits under the lists, so the arrow keys go round the page:
// tab strip, buddy list, notification list, search box, tab strip.
constexpr ControlTemplate kPortrait136[] = {{CBuddyListDialog::kBuddyList, {0, 0, 160, 128}},
                                            {CBuddyListDialog::kSearchBox, {0, 129, 160, 13}}};
constexpr ControlTemplate kLandscape[] = {{CBuddyListDialog::kBuddyList, {0, 0, 214, 74}},
                                          {CBuddyListDialog::kSearchBox, {0, 75, 214, 13}}};
constexpr WindowTemplate kTemplate136{136, 160, 142, kPortrait136};
constexpr WindowTemplate kTemplateWide{10005, 214, 88, kLandscape};

}  // namespace

// The context menu's commands and rules are the main window's, run with the
// buddy the menu was opened on pinned as the selected row: the commands act
// on that row even when the focus moved while the menu was up.
class CBuddyListDialog::ContextCommands : public platform_ui::CommandTarget {
 public:
  explicit ContextCommands(CBuddyListDialog* page) : page_(page) {}

  void set_buddy(int32_t id) { buddy_ = id; }

  bool OnCommand(int id) override {
    return Pinned([&](platform_ui::CommandTarget* main) { return main->OnCommand(id); });
  }
  bool UpdateCommandUi(platform_ui::CommandUi* ui) override {
    return Pinned([&](platform_ui::CommandTarget* main) { return main->UpdateCommandUi(ui); });
  }
  bool HasHandler(int id) const override {
    CMainDialog* main = page_->tabs_->main_dialog();
    return main && main->HasHandler(id);
  }

 private:
  template <typename Call>
  bool Pinned(Call call) {
    CMainDialog* main = page_->tabs_->main_dialog();
    if (!main) return false;
    const int32_t before = page_->pinned_buddy_;
    page_->pinned_buddy_ = buddy_;
    const bool result = call(main);
    page_->pinned_buddy_ = before;
    return result;
  }

  CBuddyListDialog* page_;
  int32_t buddy_ = -1;
};

CBuddyListDialog::CBuddyListDialog(const HubServices* hub, CBuddyListTabCtrl* tabs)
    : PageBase(platform_ui::OrientationTemplates{&kTemplate136, &kTemplateWide, &kTemplateWide},
               tabs),
      hub_(hub),
      tabs_(tabs) {
  search_ = new QLineEdit(this);
  search_->setMaxLength(kSearchLimit);
  // A label, not a placeholder: it stays while something is typed.
  find_label_ = new QLabel(QStringLiteral("Find:"), this);
  find_label_->setBuddy(search_);
  connect(search_, &QLineEdit::textChanged, this, &CBuddyListDialog::OnSearchEdited);
  list_ = new platform_ui::ListCtrl(this);
  list_->SetImageList(&StatusImageList());
  list_->setItemDelegate(new BuddyRowDelegate(hub, this));
  notifications_ = new platform_ui::ListCtrl(this);
  notifications_->hide();
  // The commands act on a row only while its list has the keyboard: only
  // then is the row drawn selected. No soft-key command acts on a notice.
  list_->ShowSelectionOnlyWithFocus();
  // Shift+Tab and Down from the list reach the soft keys past the Find box:
  // the row stays the one they act on until something is typed there.
  list_->KeepSelectionPast(search_);
  notifications_->ShowSelectionOnlyWithFocus(platform_ui::ListCtrl::SoftKeys::kIgnoreSelection);
  // Pending notices stand out in yellow.
  QPalette yellow = notifications_->palette();
  yellow.setColor(QPalette::Base, QColor(255, 255, 0));
  notifications_->setPalette(yellow);
  // Return or a double tap: a buddy's row opens its chat, a notification
  // row raises its entry's own signal (the hub's handler acts on it).
  connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* row, int) {
    if (CBuddy* buddy = BuddyOfRow(list_->indexOfTopLevelItem(row))) OpenChat(buddy);
  });
  connect(notifications_, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* row, int) { ActivateNotification(notifications_->indexOfTopLevelItem(row)); });
  controls().Add(kSearchBox, search_);
  controls().Add(kBuddyList, list_);
  controls().Add(kNotificationList, notifications_);
  context_commands_ = std::make_unique<ContextCommands>(this);
  // The right button: the context menu of the row under the pointer.
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* row = list_->itemAt(at);
    if (!row) return;
    ShowContextMenu(list_->indexOfTopLevelItem(row), list_->viewport()->mapToGlobal(at));
  });
  hold_timer_.setSingleShot(true);
  hold_timer_.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
  connect(&hold_timer_, &QTimer::timeout, this, [this] {
    QTreeWidgetItem* row = list_->itemAt(hold_at_);
    if (row) ShowContextMenu(list_->indexOfTopLevelItem(row), list_->viewport()->mapToGlobal(hold_at_));
  });
  list_->viewport()->installEventFilter(this);
}

CBuddyListDialog::~CBuddyListDialog() {
  if (context_menu_) delete context_menu_;
}

bool CBuddyListDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched != list_->viewport()) return PageBase::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        hold_at_ = mouse->position().toPoint();
        hold_timer_.start();
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if ((mouse->position().toPoint() - hold_at_).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) {
        hold_timer_.stop();
      }
      break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Leave:
      hold_timer_.stop();
      break;
    default:
      break;
  }
  return PageBase::eventFilter(watched, event);
}

void CBuddyListDialog::ShowContextMenu(int row, const QPoint& global) {
  CBuddy* buddy = BuddyOfRow(row);
  if (!buddy) return;
  hold_timer_.stop();
  if (context_menu_) context_menu_->close();
  // The row the menu is for is the row the commands act on.
  list_->setFocus(Qt::MouseFocusReason);
  list_->SetSelectionMark(row);
  context_commands_->set_buddy(buddy->GetId());
  std::unique_ptr<QMenu> menu = platform_ui::BuildCommandMenu(kMenuBuddyContext, context_commands_.get(), this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  context_menu_ = menu.release();
  // Opened from the keyboard too (the Menu key, Shift+F10): Enter must pick.
  platform_ui::OpenOnFirstUsableItem(context_menu_);
  context_menu_->popup(global);
}

void CBuddyListDialog::OnSearchEdited(const QString& text) {
  if (text == search_text_) return;
  search_text_ = text;
  RefillBuddyList();
}

CBuddy* CBuddyListDialog::BuddyOfRow(int row) const {
  if (row < 0 || row >= list_->GetItemCount()) return nullptr;
  return hub_->buddies->FindById(static_cast<int32_t>(list_->GetItemData(row)));
}

int CBuddyListDialog::FindBuddyRow(const CBuddy* buddy) const {
  return buddy ? list_->FindItemByData(buddy->GetId()) : -1;
}

bool CBuddyListDialog::RowKey::operator<(const RowKey& other) const {
  if (rank != other.rank) return rank < other.rank;
  const int by_name = name.compare(other.name, Qt::CaseInsensitive);
  if (by_name != 0) return by_name < 0;
  return id < other.id;
}

CBuddyListDialog::RowKey CBuddyListDialog::KeyOf(CBuddy* buddy) {
  RowKey key;
  key.id = buddy->GetId();
  key.name = buddy->GetDisplayName();
  if (buddy->IsGatewayContact()) return key;
  const CallState call = buddy->GetCallState();
  const int in_call = call == kCallActive ? 0 : call != kCallNone ? 1 : 2;
  key.rank = 1 + (buddy->GetFirstStatus().available ? 0 : 3) + in_call;
  return key;
}

bool CBuddyListDialog::CompareBuddies(CBuddy* a, CBuddy* b) {
  if (!a || !b) return false;
  return KeyOf(a) < KeyOf(b);
}

QString CBuddyListDialog::RowText(CBuddy* buddy) const {
  // The status line is drawn by the row delegate; the text is the name.
  return buddy->GetDisplayName();
}

bool CBuddyListDialog::ShowsBuddy(CBuddy* buddy) const {
  return !hub_->preferences->show_online_only() || buddy->GetFirstStatus().available;
}

int CBuddyListDialog::RowOfKey(const RowKey& key) const {
  auto at = std::lower_bound(rows_.begin(), rows_.end(), key);
  if (at == rows_.end() || at->id != key.id) return -1;
  const int row = static_cast<int>(at - rows_.begin());
  if (rows_.size() != static_cast<size_t>(list_->GetItemCount()) ||
      list_->GetItemData(row) != key.id) {
    return -1;
  }
  return row;
}

void CBuddyListDialog::RemoveRow(int row) {
  listed_.erase(rows_[static_cast<size_t>(row)].id);
  rows_.erase(rows_.begin() + row);
  list_->DeleteItem(row);
}

void CBuddyListDialog::ResortAll() {
  // The slow way, for rows changed behind the page's back: every row's
  // buddy is keyed anew and the rows are rewritten in order; the selected
  // buddy stays selected.
  const int selected = list_->GetSelectionMark();
  const intptr_t selected_id = selected >= 0 ? list_->GetItemData(selected) : -1;
  std::vector<std::pair<RowKey, CBuddy*>> keyed;
  for (int row = 0; row < list_->GetItemCount(); ++row) {
    if (CBuddy* buddy = BuddyOfRow(row)) keyed.emplace_back(KeyOf(buddy), buddy);
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  while (list_->GetItemCount() > static_cast<int>(keyed.size())) {
    list_->DeleteItem(list_->GetItemCount() - 1);
  }
  rows_.clear();
  listed_.clear();
  int mark = -1;
  for (size_t i = 0; i < keyed.size(); ++i) {
    const int row = static_cast<int>(i);
    CBuddy* buddy = keyed[i].second;
    list_->SetItemData(row, buddy->GetId());
    list_->SetItemText(row, 0, keyed[i].first.name);
    list_->SetItemImage(row, BuddyIconIndex(*buddy));
    if (buddy->GetId() == selected_id) mark = row;
    rows_.push_back(keyed[i].first);
    listed_.emplace(buddy->GetId(), keyed[i].first);
  }
  if (selected >= 0 && mark != selected) list_->SetSelectionMark(mark);
}

void CBuddyListDialog::UpdateBuddyRow(CBuddy* buddy, bool) {
  // A changed buddy is keyed once and its row moves to its place; the
  // other rows are neither compared among themselves nor rewritten.
  if (!buddy) return;
  auto listed = listed_.find(buddy->GetId());
  int row = -1;
  if (listed != listed_.end()) {
    row = RowOfKey(listed->second);
    if (row < 0) {
      ResortAll();
      listed = listed_.find(buddy->GetId());
      row = listed != listed_.end() ? RowOfKey(listed->second) : -1;
    }
  }
  if (!ShowsBuddy(buddy)) {
    if (row >= 0) RemoveRow(row);
    return;
  }
  RowKey key = KeyOf(buddy);
  const int image = BuddyIconIndex(*buddy);
  if (row >= 0) {
    rows_.erase(rows_.begin() + row);
  }
  const int place =
      static_cast<int>(std::lower_bound(rows_.begin(), rows_.end(), key) - rows_.begin());
  rows_.insert(rows_.begin() + place, key);
  listed_[key.id] = key;
  if (row < 0) {
    list_->InsertItem(place, key.name, image, key.id);
    return;
  }
  if (row != place) list_->MoveItem(row, place);
  list_->SetItemText(place, 0, key.name);
  list_->SetItemImage(place, image);
}

void CBuddyListDialog::UpdateBuddyRows(const std::vector<CBuddy*>& buddies) {
  // The new rows are sorted among themselves and merged into the list in
  // one pass, each run of adjacent new rows inserted at once. A few listed
  // buddies move one by one; many (a burst of presences) leave the list
  // together and come back with the new rows, so that the order is not
  // kept up row by row.
  constexpr size_t kFewMoves = 8;
  std::vector<std::pair<RowKey, CBuddy*>> fresh;
  std::vector<CBuddy*> listed;
  std::unordered_set<int32_t> seen;
  for (CBuddy* buddy : buddies) {
    if (!buddy || !seen.insert(buddy->GetId()).second) continue;
    const bool in_step = rows_.size() == static_cast<size_t>(list_->GetItemCount());
    if (!in_step) {
      UpdateBuddyRow(buddy, true);
    } else if (listed_.count(buddy->GetId()) != 0) {
      listed.push_back(buddy);
    } else if (ShowsBuddy(buddy)) {
      fresh.emplace_back(KeyOf(buddy), buddy);
    }
  }
  // The row the user is on, when it leaves with the others: it comes back
  // under the cursor.
  int32_t focused_id = -1;
  bool focused_selected = false;
  if (listed.size() < kFewMoves) {
    for (CBuddy* buddy : listed) UpdateBuddyRow(buddy, true);
  } else {
    const int focused = list_->GetFocusedRow();
    if (focused >= 0) {
      focused_id = static_cast<int32_t>(list_->GetItemData(focused));
      focused_selected = list_->GetSelectionMark() == focused;
    }
    TakeOutRows(listed, &fresh);
    if (listed_.count(focused_id) != 0) focused_id = -1;
  }
  if (fresh.empty()) return;
  std::sort(fresh.begin(), fresh.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each new row's place among the old ones, found by halving (a burst
  // adds a few hundred rows to thousands: the old ones are not walked).
  std::vector<size_t> before(fresh.size());
  size_t from = 0;
  for (size_t i = 0; i < fresh.size(); ++i) {
    from = static_cast<size_t>(std::lower_bound(rows_.begin() + static_cast<std::ptrdiff_t>(from),
                                                rows_.end(), fresh[i].first) -
                               rows_.begin());
    before[i] = from;
  }
  // Rows in the list, in order: a new row's index is the old rows before
  // it plus the new ones before it (earlier runs went first).
  std::vector<platform_ui::ListCtrl::NewItem> run;
  int run_start = 0;
  for (size_t i = 0; i < fresh.size(); ++i) {
    const RowKey& key = fresh[i].first;
    const int place = static_cast<int>(before[i] + i);
    if (!run.empty() && place != run_start + static_cast<int>(run.size())) {
      list_->InsertItems(run_start, run);
      run.clear();
    }
    if (run.empty()) run_start = place;
    run.push_back({key.name, BuddyIconIndex(*fresh[i].second), key.id});
    listed_.emplace(key.id, key);
  }
  list_->InsertItems(run_start, run);
  // The keys likewise, filled in from the end: only the old keys after the
  // first new one move.
  const size_t old_count = rows_.size();
  rows_.resize(old_count + fresh.size());
  size_t read = old_count;
  size_t write = rows_.size();
  for (size_t i = fresh.size(); i-- > 0;) {
    while (read > before[i]) rows_[--write] = std::move(rows_[--read]);
    rows_[--write] = std::move(fresh[i].first);
  }
  if (focused_id >= 0) {
    auto now = listed_.find(focused_id);
    const int row = now != listed_.end() ? RowOfKey(now->second) : -1;
    if (row >= 0) list_->SetFocusedRow(row, focused_selected);
  }
}

void CBuddyListDialog::TakeOutRows(const std::vector<CBuddy*>& buddies,
                                   std::vector<std::pair<RowKey, CBuddy*>>* fresh) {
  // Every row goes first (the highest first, so that the rows left keep
  // their numbers), then the same keys in one pass; those still shown
  // return with |fresh|.
  std::vector<std::pair<int, CBuddy*>> doomed;
  doomed.reserve(buddies.size());
  for (CBuddy* buddy : buddies) {
    auto key = listed_.find(buddy->GetId());
    const int row = key != listed_.end() ? RowOfKey(key->second) : -1;
    if (row < 0) {
      // Out of step with the list: the slow way puts each row right.
      for (CBuddy* each : buddies) UpdateBuddyRow(each, true);
      return;
    }
    doomed.emplace_back(row, buddy);
  }
  std::sort(doomed.begin(), doomed.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [row, buddy] : doomed) {
    list_->DeleteItem(row);
    listed_.erase(buddy->GetId());
  }
  size_t write = static_cast<size_t>(doomed.back().first);
  size_t next = doomed.size() - 1;  // the lowest row still to skip
  for (size_t read = write; read < rows_.size(); ++read) {
    if (next < doomed.size() && read == static_cast<size_t>(doomed[next].first)) {
      --next;  // wraps past zero once the last is skipped
      continue;
    }
    rows_[write++] = std::move(rows_[read]);
  }
  rows_.resize(write);
  for (const auto& [row, buddy] : doomed) {
    if (ShowsBuddy(buddy)) fresh->emplace_back(KeyOf(buddy), buddy);
  }
}

void CBuddyListDialog::RemoveBuddyRow(CBuddy* buddy) {
  if (!buddy) return;
  auto listed = listed_.find(buddy->GetId());
  int row = listed != listed_.end() ? RowOfKey(listed->second) : -1;
  if (row < 0) row = FindBuddyRow(buddy);
  if (row < 0) return;
  if (static_cast<size_t>(row) < rows_.size() && rows_[static_cast<size_t>(row)].id == buddy->GetId()) {
    RemoveRow(row);
  } else {
    list_->DeleteItem(row);
  }
}

void CBuddyListDialog::RemoveAccountBuddies(CJabber* account) {
  const bool in_step = rows_.size() == static_cast<size_t>(list_->GetItemCount());
  for (int row = list_->GetItemCount() - 1; row >= 0; --row) {
    CBuddy* buddy = BuddyOfRow(row);
    if (buddy && buddy->GetAccount() != static_cast<BuddyAccount*>(account)) continue;
    if (in_step) {
      RemoveRow(row);
    } else {
      list_->DeleteItem(row);
    }
  }
}

void CBuddyListDialog::OpenChat(CBuddy* buddy) {
  if (auto* main = tabs_->main_dialog()) main->OpenChatForUser(buddy);
}

void CBuddyListDialog::UpdateTodayUnreadCount(NotificationInfoStruct* entry, bool remove) {
  if (!entry || !dynamic_cast<CBuddy*>(entry->informer)) return;
  StatusItem::SetMessage set_message = hub_->status_item->set_message();
  if (!set_message) return;
  bool listed = notifications_->FindItemByData(reinterpret_cast<intptr_t>(entry)) >= 0;
  if (!listed && !remove) set_message(1);
  if (listed && remove) set_message(0);
}

NotificationInfoStruct* CBuddyListDialog::NotificationOfRow(int row) const {
  if (row < 0 || row >= notifications_->GetItemCount()) return nullptr;
  // Rows go before their entries do: a row's entry is alive.
  return reinterpret_cast<NotificationInfoStruct*>(notifications_->GetItemData(row));
}

void CBuddyListDialog::ActivateNotification(int row) {
  if (NotificationInfoStruct* entry = NotificationOfRow(row)) entry->SignalActivated(entry);
}

void CBuddyListDialog::FocusTabStrip() {
  if (QWidget* strip = tabs_->strip()) strip->setFocus(Qt::OtherFocusReason);
}

void CBuddyListDialog::FocusBuddyList(bool last_visible) {
  list_->setFocus(Qt::OtherFocusReason);
  const int count = list_->GetItemCount();
  if (count == 0) return;
  if (!last_visible && list_->GetSelectionMark() >= 0) return;
  QTreeWidgetItem* first = list_->itemAt(QPoint(1, 1));
  int row = first ? list_->indexOfTopLevelItem(first) : 0;
  if (last_visible) {
    QTreeWidgetItem* bottom = list_->itemAt(QPoint(1, list_->viewport()->height() - 1));
    row = bottom ? list_->indexOfTopLevelItem(bottom) : count - 1;
  }
  list_->SetSelectionMark(std::clamp(row, 0, count - 1));
}

void CBuddyListDialog::FocusNotifications() {
  notifications_->setFocus(Qt::OtherFocusReason);
  if (notifications_->GetItemCount() > 0 && notifications_->GetSelectionMark() < 0) {
    QTreeWidgetItem* first = notifications_->itemAt(QPoint(1, 1));
    notifications_->SetSelectionMark(first ? notifications_->indexOfTopLevelItem(first) : 0);
  }
}

bool CBuddyListDialog::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (!key.down) return false;
  QWidget* focus = key.target;
  const bool in_list = focus == list_ || (focus && list_->isAncestorOf(focus));
  const bool in_notifications = focus == notifications_ || (focus && notifications_->isAncestorOf(focus));
  const bool in_search = focus == search_ || (focus && search_->isAncestorOf(focus));
  const bool notifications_shown = !notifications_->isHidden() && notifications_->GetItemCount() > 0;
  QScrollBar* sideways = list_->horizontalScrollBar();
  switch (key.vk) {
    case platform_ui::VK_RETURN:
      if (in_list) {
        if (CBuddy* buddy = BuddyOfRow(list_->GetSelectionMark())) OpenChat(buddy);
        return true;
      }
      if (in_notifications) {
        const int marked = notifications_->GetSelectionMark();
        ActivateNotification(marked >= 0 ? marked : 0);
        return true;
      }
      return false;
    case platform_ui::VK_LEFT:
      if (in_list) {
        // A name wider than the list is read by scrolling first.
        if (sideways->value() > sideways->minimum()) {
          sideways->triggerAction(QAbstractSlider::SliderSingleStepSub);
        } else {
          FocusTabStrip();
        }
        return true;
      }
      if (in_notifications) {
        FocusBuddyList(false);
        return true;
      }
      return false;
    case platform_ui::VK_RIGHT:
      if (in_list) {
        if (sideways->value() < sideways->maximum()) {
          sideways->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        } else if (notifications_shown) {
          FocusNotifications();
        } else {
          FocusTabStrip();
        }
        return true;
      }
      if (in_notifications) {
        search_->setFocus(Qt::OtherFocusReason);
        return true;
      }
      return false;
    case platform_ui::VK_UP:
      if (in_list && list_->GetSelectionMark() <= 0) {
        FocusTabStrip();
        return true;
      }
      if (in_notifications && notifications_->GetSelectionMark() <= 0) {
        FocusBuddyList(true);
        return true;
      }
      if (in_search) {
        if (notifications_shown) {
          FocusNotifications();
        } else {
          FocusBuddyList(true);
        }
        return true;
      }
      return false;
    case platform_ui::VK_DOWN:
      if (in_list && list_->GetSelectionMark() >= list_->GetItemCount() - 1) {
        if (notifications_shown) {
          FocusNotifications();
        } else {
          search_->setFocus(Qt::OtherFocusReason);
        }
        return true;
      }
      if (in_search) {
        FocusTabStrip();
        return true;
      }
      return false;
    default:
      return false;
  }
}

void CBuddyListDialog::UpdateNotificationRow(NotificationInfoStruct* entry, bool remove) {
  notification_rows::Update(notifications_, entry, remove);
  notifications_->setVisible(notifications_->GetItemCount() > 0);
  RelayoutForOrientation();
}

void CBuddyListDialog::OnRelayout() {
  // The template stretches the box at its bottom edge; it keeps one line's
  // height at the page's bottom and the buddy list takes the rest.
  const QRect box = search_->geometry();
  const int box_height = std::min(box.height(), search_->sizeHint().height());
  const int label_width = find_label_->sizeHint().width() + 4;
  const int top = box.bottom() + 1 - box_height;
  if (box.width() > label_width * 2) {
    find_label_->setGeometry(box.left() + 2, top, label_width - 2, box_height);
    search_->setGeometry(box.left() + label_width, top, box.width() - label_width, box_height);
  } else {
    search_->setGeometry(box.left(), top, box.width(), box_height);
  }
  QRect buddies = list_->geometry();
  buddies.setBottom(std::max(buddies.top(), search_->geometry().top() - 2));
  list_->setGeometry(buddies);
  // Three rows on a portrait screen, two on any other; more scroll.
  const bool portrait =
      platform_ui::DeviceScreen::Get().CurrentOrientation() == platform_ui::Orientation::kPortrait;
  int rows = std::min(notifications_->GetItemCount(), portrait ? 3 : 2);
  if (rows == 0) {
    notifications_->hide();
    return;
  }
  // The height the list itself gives a row, so that exactly that many show.
  int row_height = notifications_->sizeHintForRow(0);
  if (row_height <= 0) row_height = notifications_->fontMetrics().height() + 4;
  int height = rows * row_height + 2 * notifications_->frameWidth();
  QRect list = list_->geometry();
  list.setBottom(std::max(list.top(), list.bottom() - height));
  list_->setGeometry(list);
  notifications_->setGeometry(list.left(), list.bottom() + 1, list.width(), height);
  notifications_->show();
}

void CBuddyListDialog::RefillBuddyList() {
  // Keyed and sorted once, then written in order.
  list_->DeleteAllItems();
  rows_.clear();
  listed_.clear();
  const QString filter = search_text_.toUpper();
  std::vector<std::pair<RowKey, CBuddy*>> keyed;
  for (const auto& held : hub_->buddies->GetList()) {
    CBuddy* buddy = held.get();
    CJabber* account = hub_->accounts->GetAccountOf(buddy);
    if (!account || account->GetState() != kAccountSignedIn) continue;
    if (!filter.isEmpty() && !buddy->GetDisplayName().toUpper().contains(filter)) continue;
    if (!ShowsBuddy(buddy)) continue;
    keyed.emplace_back(KeyOf(buddy), buddy);
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, buddy] : keyed) {
    list_->InsertItem(list_->GetItemCount(), key.name, BuddyIconIndex(*buddy), key.id);
    rows_.push_back(key);
    listed_.emplace(key.id, key);
  }
}

void CBuddyListDialog::ClearSearch() {
  // Clearing the box refills the list through its change notice.
  if (!search_->text().isEmpty()) search_->clear();
}

CBuddy* CBuddyListDialog::GetSelectedBuddy() const {
  if (pinned_buddy_ >= 0) return hub_->buddies->FindById(pinned_buddy_);
  // The row the commands act on is the one drawn selected: the list draws
  // it while the keyboard is with the list, or passed from it only over
  // controls that are not lists (the Find box among them) on its way to the
  // soft keys.
  if (!list_->isVisible()) return nullptr;
  return BuddyOfRow(list_->GetSelectionMark());
}

void CBuddyListDialog::FocusList() { list_->setFocus(Qt::OtherFocusReason); }
