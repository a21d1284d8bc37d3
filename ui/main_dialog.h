// The program's one visible top-level window: the tab strip with the
// buddy-list page and the chat page, and the soft-key menu bar. Its modal
// run is the program's message loop; Escape and the close button never end
// it (the close button minimises it), only Exit or Ctrl+Q do.
#ifndef QUORVANE_UI_MAIN_DIALOG_H_
#define QUORVANE_UI_MAIN_DIALOG_H_

#include <QStringList>

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "app/hub_windows.h"
#include "platform/ui/dialog_base.h"
#include "platform/ui/text_measurer.h"

class CAccountsDialog;
class CBuddy;
class CBuddyListTabCtrl;
struct HubServices;
class OwnerDrawMenu;
struct MainCommandState;

class CMainDialog : public platform_ui::DialogBase, public HubMainWindow {
  Q_OBJECT

 public:
  static constexpr int kTabStrip = 1025;

  explicit CMainDialog(const HubServices* hub);
  ~CMainDialog() override;

  // HubMainWindow.
  int32_t RunModal() override;
  void BringToFront() override;
  // Moves the window off the place another running instance's window has.
  void PlaceBesideOtherInstances();
  // Where the window of an instance started while |others| run goes, for a
  // window whose frame has |outer| size: the first in the middle of the
  // screen, each further one to the right of the one before, within the
  // screen.
  static QPoint InstancePlace(const QSize& outer, int others);
  int32_t GetClientWidth() override { return width(); }
  CBuddy* GetChatPageBuddy() override;
  bool IsChatPageVisible() override;
  bool IsInForeground() override { return isActiveWindow(); }
  void UpdateBuddyListTab() override;
  void UpdateChatTab(CBuddy* buddy) override;
  void OpenChatWithBuddy(CBuddy* buddy, int32_t flag) override;
  void OnEditAccount() override;
  HubTabStrip* GetTabStrip() override;
  HubBuddyListView* GetBuddyListView() override;
  void UpdateChatNotificationRow(NotificationInfoStruct* entry, bool remove) override;

  // Called by the pages and the tab strip.
  void ShowTab(int page, CBuddy* buddy);
  // A chat the user opened: shown, with the keyboard in its entry box.
  void OpenChatForUser(CBuddy* buddy);
  // The buddy list the user went back to: shown, with the keyboard in the
  // list on its marked row.
  void ShowBuddyListForUser();
  void UpdateMenuBar();
  CBuddy* GetCurrentBuddy() const;
  void ShowStatusMenu();
  void ShowSessionsMenu();
  // The three run-time pop-ups as they would show, and where.
  std::unique_ptr<OwnerDrawMenu> BuildStatusMenu();
  std::unique_ptr<OwnerDrawMenu> BuildSessionsMenu();
  std::unique_ptr<OwnerDrawMenu> BuildMessagesMenu();
  QPoint StatusMenuPosition() const;
  QPoint SessionsMenuPosition(int items) const;
  QPoint MessagesMenuPosition(int items) const;
  // |at| moved up, when a pop-up of |size| there would cover the soft keys.
  QPoint AboveSoftKeys(const QPoint& at, const QSize& size) const;
  // A choice from those pop-ups (the item chosen; the messages pop-up's
  // item |position| counts from 0).
  void OnStatusChoice(int id);
  void OnSessionChoice(int id, intptr_t data);
  void OnMessageChoice(const OwnerDrawMenu& menu, int position);
  // The account's presence with the status text, the tab and the status item.
  void SetStatusAvailable();
  void SetStatusBusy();
  void SetStatusAway();
  // What the command rules read, gathered now.
  MainCommandState GatherCommandState() const;
  // The recent custom statuses the status pop-up offers.
  QStringList* mutable_custom_online() { return &custom_online_; }
  QStringList* mutable_custom_busy() { return &custom_busy_; }
  // The sign-in or sign-off list while it is open.
  CAccountsDialog* accounts_dialog() const { return accounts_dialog_; }
  void OnCloseSession();
  // The pre-defined messages, or a room's participants, as a pop-up.
  void ShowMessagesMenu();
  // An item of that pop-up: a line into the entry field, or for a room the
  // private-message dialog for the participant |label|.
  void OnMessagesMenuItem(const QString& label);
  void OnRenameBuddy();
  void OnRemoveBuddy();
  void OnEditPdms();
  void CloseChatSession(CBuddy* buddy, int32_t leave) override;
  virtual void OnTabSelChange();

  // The caption of tab 0 and the status text sent with a status choice.
  const QString& status_text() const { return status_text_; }
  void SetStatusText(const QString& text) { status_text_ = text; }
  const QStringList& predefined_messages() const { return predefined_messages_; }
  QStringList* mutable_predefined_messages() { return &predefined_messages_; }
  CBuddyListTabCtrl* tab_strip() const { return tabs_; }

  // Measures tab texts in the strip's font; tests put a fixed-width one in.
  void SetTextMeasurer(std::unique_ptr<platform_ui::TextMeasurer> measurer);
  std::function<int32_t(const QString&)> TabTextMeasure() const;

  // CommandTarget.
  bool OnCommand(int id) override;
  bool UpdateCommandUi(platform_ui::CommandUi* ui) override;
  bool HasHandler(int id) const override;
  // Whether |id| is one of the commands of the main window's own table.
  static bool RunsCommand(int id);

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

 protected:
  bool OnInitDialog() override;
  void OnCancel() override {}
  void OnSize() override;
  void OnBackKey() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // One row per fixed command id: the only list of them.
  struct Command {
    int id;
    void (*run)(CMainDialog& dialog, int id);
  };
  static std::span<const Command> Commands();

  void SetStatus(int32_t show, int32_t today_status);
  void OnLogin();
  void OnLogout();
  void OnAbout();
  void RunAccountsDialog(int32_t mode);
  void OnBuddyInfo();
  void OnAddBuddy();
  void OnShowOnline();
  void OnEnableFileShare();
  void OnLegacyAccounts();
  void OnCheckVersion();
  void OnCall();
  void OnHangup();
  void OnMute();
  void OnSendFiles();
  void OnSendPicture();
  void OnEntryEdit(int id);
  void OnChatPreferences();
  // The status pop-up's "File share on": true when sharing turns on.
  bool TurnFileSharingOn();
  // The status pop-up's "Set current as default": asks, then stores.
  void SetCurrentAsDefault();
  CBuddy* GetSelectedRow() const;
  // The status pop-up's item for the status the account shows now, 0 when
  // it is signed out.
  int CurrentStatusItem() const;
  // Whether the chat page's entry field |entry| has the keyboard, or had it
  // before Tab moved it onto the soft keys.
  bool EntryHasKeyboard(const QWidget* entry) const;

  const HubServices* hub_;
  CBuddyListTabCtrl* tabs_;
  QStringList predefined_messages_;
  QStringList custom_online_;
  QStringList custom_busy_;
  QString status_text_;
  std::unique_ptr<platform_ui::TextMeasurer> measurer_;
  CAccountsDialog* accounts_dialog_ = nullptr;
  bool escape_pressed_ = false;
};

#endif  // QUORVANE_UI_MAIN_DIALOG_H_
