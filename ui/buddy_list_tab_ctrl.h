// The tab strip that fills the main window: it owns the buddy-list page and
// the one chat page, shows one of them below the tabs, and keeps a tab per
// chat session (one tab in single-session mode, one per session with
// "Show multiple sessions in tabs"). A chat tab's lParam is its buddy's id,
// never a pointer, so a deleted buddy leaves no dangling tab. Tabs are
// owner-drawn with the hub's status images; the selected chat tab carries a
// close mark.
#ifndef QUORVANE_UI_BUDDY_LIST_TAB_CTRL_H_
#define QUORVANE_UI_BUDDY_LIST_TAB_CTRL_H_

#include "app/hub_windows.h"
#include "platform/ui/tab_ctrl.h"

class CBuddy;
class CBuddyListDialog;
class CChatDialog;
struct HubServices;
class CMainDialog;

class CBuddyListTabCtrl : public platform_ui::TabCtrl, public HubTabStrip {
  Q_OBJECT

 public:
  CBuddyListTabCtrl(const HubServices* hub, CMainDialog* main);
  ~CBuddyListTabCtrl() override;

  CMainDialog* main_dialog() const { return main_; }
  CBuddyListDialog* buddy_list_page() const { return buddy_list_; }
  CChatDialog* chat_page() const { return chat_; }

  void CreateBuddyListPage();
  void ShowPage(int page, CBuddy* buddy);
  void ShowChatPage(CBuddy* buddy);
  void DropChatPage();
  void RemoveSessionTab(CBuddy* buddy);
  void UpdateSessionTab(CBuddy* buddy);
  void RefreshTabs();
  int FindSessionTab(CBuddy* buddy) const;
  // The buddy of a chat tab, found by the id the tab keeps; null for tab 0
  // and for a buddy deleted since.
  CBuddy* BuddyOfTab(int tab) const;
  void InsertSessionTab(int index, CBuddy* buddy);

  // HubTabStrip.
  void CloseChatTabs() override;
  void RaiseSessionTab(CBuddy* buddy) override;
  void ForgetBuddy(CBuddy* buddy) override;

  // The close mark of the selected chat tab, in strip coordinates; empty
  // when tab 0 is selected.
  QRect CloseMarkRect() const;
  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;
  // The session tab's item for |buddy|: title, session icon, lParam.
  platform_ui::TabItem SessionItem(CBuddy* buddy) const;
  // The part of a tab's title that is drawn: at most 127 UTF-16 units,
  // without blanks at either end.
  static QString ShownTitle(const QString& title);

 protected:
  void OnSelChange() override;
  void DrawItem(QPainter* painter, int index, const QRect& rect, bool selected) override;
  int TabWidth(int index) const override;
  bool OnLButtonDown(const QPoint& at) override;
  bool OnLButtonDblClk(const QPoint& at) override;
  bool OnRButtonDown(const QPoint& at) override;
  void OnSize() override;

 private:
  // The lParam of a chat tab whose buddy went (buddy ids start at 0).
  static constexpr intptr_t kNoBuddyTab = -1;
  bool MultipleTabs() const;
  bool LoggedIn() const;
  void PlacePage(QWidget* page);

  const HubServices* hub_;
  CMainDialog* main_;
  CBuddyListDialog* buddy_list_ = nullptr;  // owned (child widget)
  CChatDialog* chat_ = nullptr;             // owned (child widget)
};

#endif  // QUORVANE_UI_BUDDY_LIST_TAB_CTRL_H_
