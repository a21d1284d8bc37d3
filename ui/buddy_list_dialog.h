// The buddy-list page of the main window (tab 0): one row per buddy of a
// signed-in account, a search box that filters the rows by display name
// while the user types, the buddy's context menu, and the notification list.
#ifndef QUORVANE_UI_BUDDY_LIST_DIALOG_H_
#define QUORVANE_UI_BUDDY_LIST_DIALOG_H_

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <memory>

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/hub_windows.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/menu_table.h"
#include "platform/ui/page_base.h"

class CBuddyListTabCtrl;
struct HubServices;

class CBuddyListDialog : public platform_ui::PageBase, public HubBuddyListView {
  Q_OBJECT

 public:
  static constexpr int kSearchBox = 1043;
  static constexpr int kBuddyList = 1044;
  static constexpr int kNotificationList = 1045;
  // The search text's limit, in characters.
  static constexpr int kSearchLimit = 32;

  CBuddyListDialog(const HubServices* hub, CBuddyListTabCtrl* tabs);
  ~CBuddyListDialog() override;

  // HubBuddyListView.
  void UpdateBuddyRow(CBuddy* buddy, bool update) override;
  void UpdateBuddyRows(const std::vector<CBuddy*>& buddies) override;
  void RemoveBuddyRow(CBuddy* buddy) override;
  void RemoveAccountBuddies(CJabber* account) override;
  void OpenChat(CBuddy* buddy) override;
  void UpdateTodayUnreadCount(NotificationInfoStruct* entry, bool remove) override;
  void UpdateNotificationRow(NotificationInfoStruct* entry, bool remove) override;
  void SetRowHeight() override {}
  void FitNameColumn() override {}
  void RefillBuddyList() override;

  void LayoutPage() { RelayoutForOrientation(); }
  // Empties the search box; the list is refilled when it held text.
  void ClearSearch();
  // The selected row's buddy while the list has the focus, else null.
  CBuddy* GetSelectedBuddy() const;
  QLineEdit* search_box() const { return search_; }
  // The filter the rows were last filled with (what the rows highlight).
  const QString& search_text() const { return search_text_; }
  // Opens the context menu of the buddy on |row| at |global| (screen
  // coordinates); nothing for a position without a buddy.
  void ShowContextMenu(int row, const QPoint& global);
  // The context menu while it is up, else null.
  QMenu* context_menu() const { return context_menu_; }
  platform_ui::ListCtrl* buddy_list() const { return list_; }
  void FocusList();
  platform_ui::ListCtrl* notification_list() const { return notifications_; }
  // The entry of a notification row, null for none.
  NotificationInfoStruct* NotificationOfRow(int row) const;
  // What Return or a double tap on a notification row does: the entry's
  // own signal, to which the hub connected its handler.
  void ActivateNotification(int row);

 // True when |a| goes before |b|: gateway contacts, then online buddies,
  // then those in a call, then by name ignoring case; buddies that compare
  // equal keep the order they were added in.
  static bool CompareBuddies(CBuddy* a, CBuddy* b);
  // The buddy of a row; rows hold buddy ids, so a buddy deleted meanwhile
  // gives null.
  CBuddy* BuddyOfRow(int row) const;

 protected:
  // Return in either list opens its selection: the buddy's chat, or the
  // notification row's action (row 0 when none is marked). The arrow keys
  // move on from a control's edge to the next control of the page or to the
  // tab strip.
  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;
  // The notification list takes up to three rows at the bottom while it
  // has entries; the buddy list gives up that room.
  void OnRelayout() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class ContextCommands;

  int FindBuddyRow(const CBuddy* buddy) const;
  void FocusTabStrip();
  // Focuses the buddy list; with |last_visible| its last visible row is
  // marked, else the first visible one unless a row is marked already.
  void FocusBuddyList(bool last_visible);
  void FocusNotifications();
  QString RowText(CBuddy* buddy) const;
  void OnSearchEdited(const QString& text);

  // What a row's place is decided by, taken from its buddy once per change:
  // comparing rows reads no presence, JID or gateway table.
  struct RowKey {
    // 0 for gateways; then online before offline, and within each, a call
    // on hold, other calls, no call.
    int rank = 0;
    QString name;
    int32_t id = 0;
    bool operator<(const RowKey& other) const;
  };
  static RowKey KeyOf(CBuddy* buddy);
  // Whether |buddy| has a row: "online only" hides offline buddies.
  bool ShowsBuddy(CBuddy* buddy) const;
  // The row of the listed key, or -1 when the list no longer matches the
  // keys (the rows were changed behind the page's back).
  int RowOfKey(const RowKey& key) const;
  void RemoveRow(int row);
  // Rebuilds the keys from the list's rows and puts the rows in order.
  void ResortAll();
  // Deletes the rows of |buddies| (listed ones) and adds those still shown
  // to |fresh| with their keys anew, for UpdateBuddyRows to merge.
  void TakeOutRows(const std::vector<CBuddy*>& buddies,
                   std::vector<std::pair<RowKey, CBuddy*>>* fresh);

  // The listed buddies' keys in row order, and each listed buddy's key.
  std::vector<RowKey> rows_;
  std::unordered_map<int32_t, RowKey> listed_;

  const HubServices* hub_;
  CBuddyListTabCtrl* tabs_;
  QLineEdit* search_;
  QLabel* find_label_;
  platform_ui::ListCtrl* list_;
  platform_ui::ListCtrl* notifications_;
  QString search_text_;
  // A press held on a row without moving opens its context menu, as a
  // long tap does on a touch screen.
  QTimer hold_timer_;
  QPoint hold_at_;
  std::unique_ptr<ContextCommands> context_commands_;
  QPointer<QMenu> context_menu_;
  // While a context-menu command or rule runs: the buddy the menu was
  // opened on, which the commands act on whatever has the focus by then.
  int32_t pinned_buddy_ = -1;
};

#endif  // QUORVANE_UI_BUDDY_LIST_DIALOG_H_
