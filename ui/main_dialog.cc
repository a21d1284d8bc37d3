// Main window.
#include "ui/main_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QScreen>

#include <algorithm>

#include "app/account_directory.h"
#include "app/account_images.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_commands.h"
#include "app/hub_preferences.h"
#include "app/hub_reconnector.h"
#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/notification_info.h"
#include "app/registry_settings.h"
#include "app/status_item.h"
#include "net/xmpp/status.h"
#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_keys.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/menu_resources.h"
#include "ui/pdm_list_dialog.h"
#include "ui/private_message_dialog.h"
#include "ui/rename_buddy_dialog.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// The same control id stands in all three templates, so the one strip that the constructor
// registers serves whichever orientation is in force.
constexpr ControlTemplate kPortrait137[] = {{CMainDialog::kTabStrip, {0, 0, 160, 164}}};
constexpr ControlTemplate kLandscape138[] = {{CMainDialog::kTabStrip, {0, 0, 213, 115}}};
constexpr ControlTemplate kSquare104[] = {{CMainDialog::kTabStrip, {0, 0, 159, 114}}};
constexpr WindowTemplate kTemplate137{137, 160, 164, kPortrait137};
constexpr WindowTemplate kTemplate138{138, 214, 115, kLandscape138};
constexpr WindowTemplate kTemplate104{104, 160, 115, kSquare104};

// Taken when the stored list comes back empty, whether it was never written or was emptied: a user
// who removes every line finds these nine again at the next start.
const char* const kDefaultPredefinedMessages[] = {
    "Can not talk right now.", "On a call.",       "Are you there?",
    "In a meeting.",           "Call me if you can.", "Plz email me.",
    "Can we talk now?",        "Where r u ?",      "Bye for now.",
};

}  // namespace

// Only the strip and its measurer exist after construction. The tab items, the pages and the menu
// bar come in OnInitDialog, so methods that can run earlier must allow for an empty strip. The hub
// is borrowed and has to outlive the window.
CMainDialog::CMainDialog(const HubServices* hub)
    : DialogBase(platform_ui::OrientationTemplates{&kTemplate137, &kTemplate138, &kTemplate104}),
      hub_(hub) {
  setObjectName(QStringLiteral("MainDialog"));
  setWindowIcon(ProgramIcon());
  setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
  tabs_ = new CBuddyListTabCtrl(hub_, this);
  // Tab captions are fitted with the strip's own font, so the strip has to exist before the
  // measurer is made.
  measurer_ = std::make_unique<platform_ui::FontTextMeasurer>(tabs_->strip()->font());
  controls().Add(kTabStrip, tabs_);
  platform_ui::DeviceScreen::Get().SetScreenWindow(this);
}

// Unregisters only itself: if another window has become the screen window since, that registration
// stays.
CMainDialog::~CMainDialog() {
  if (platform_ui::DeviceScreen::Get().screen_window() == this) {
    platform_ui::DeviceScreen::Get().SetScreenWindow(nullptr);
  }
}

// Takes ownership and destroys the measurer held before. A function obtained earlier from
// TabTextMeasure still points at the old one and must not be called after this.
void CMainDialog::SetTextMeasurer(std::unique_ptr<platform_ui::TextMeasurer> measurer) {
  measurer_ = std::move(measurer);
}

// The returned function holds a bare pointer to the current measurer. It is meant to be used at
// once, as the callers here do, and not to be stored beyond the next SetTextMeasurer or the life
// of the window.
std::function<int32_t(const QString&)> CMainDialog::TabTextMeasure() const {
  platform_ui::TextMeasurer* measurer = measurer_.get();
  return [measurer](const QString& text) { return static_cast<int32_t>(measurer->TextWidth(text)); };
}

// Loads the stored lists first, then fills the strip, then builds the menu bar. False means the
// menu bar could not be made, and in that case the login timer is not started either.
bool CMainDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  CRegistrySettings* settings = hub_->registry;
  settings->GetPredefinedMessages(&predefined_messages_);
  settings->GetCustomStatusOnlineList(&custom_online_);
  settings->GetCustomStatusBusyList(&custom_busy_);
  if (predefined_messages_.isEmpty()) {
    for (const char* text : kDefaultPredefinedMessages) predefined_messages_.append(QString::fromUtf8(text));
    settings->SetPredefinedMessages(predefined_messages_);
  }
  hub_->status_item->Load();
  tabs_->SetImageList(&StatusImageList());
  RelayoutForOrientation();
  status_text_ = AccountStatusLine(*hub_->accounts, hub_->preferences->multiple_tabs(),
                                   GetClientWidth(), TabTextMeasure());
  // Tab 0 goes in before the page is created and before SetCurSel(0) can select it. Its presence
  // is also what lets OnSize and UpdateBuddyListTab start working.
  tabs_->InsertItem(0, {status_text_, AccountStateImage(*hub_->accounts), 0});
  tabs_->CreateBuddyListPage();
  tabs_->strip()->setFocus(Qt::OtherFocusReason);
  tabs_->SetCurSel(0);
  if (!CreateMenuBar(kMenuBuddyList)) return false;
  // Started last, so that a sign-in finds the tab, the page and the menu bar in place to show its
  // progress on.
  hub_->reconnector->StartLoginTimer();
  return true;
}

// A size set beforehand is kept and the default fills in only for an empty one. The size has to be
// settled before placing, because the place is worked out from it. The call returns when the modal
// run ends.
int32_t CMainDialog::RunModal() {
  if (size().isEmpty()) resize(platform_ui::DeviceScreen::kDefaultSize);
  PlaceBesideOtherInstances();
  return DoModal();
}

void CMainDialog::PlaceBesideOtherInstances() {
  const int others = hub_->other_instances;
  // The desktop would put a second window exactly where the first one is.
  if (others > 0) move(InstancePlace(frameGeometry().size().expandedTo(size()), others));
}

// On a 1920 by 1040 area at the origin, a 320 by 480 frame is centred at (799, 279). With one
// other instance it moves right by 320 + 16, to x 1135. With three it would be at 1807 and is held
// at 1919 - 320 = 1599.
QPoint CMainDialog::InstancePlace(const QSize& outer, int others) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return QPoint();
  const QRect area = screen->availableGeometry();
  constexpr int kGap = 16;
  QPoint place = area.center() - QPoint(outer.width() / 2, outer.height() / 2) +
                 QPoint((outer.width() + kGap) * std::max(0, others), 0);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. A 400 wide window on a 300 wide area gives -101, raised to 0, so the window starts
  // at the left edge.
  place.setX(
      std::clamp(place.x(), area.left(), std::max(area.left(), area.right() - outer.width())));
  place.setY(
      std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() - outer.height())));
  return place;
}

// The window may be minimised, since that is what the close button does. It has to be restored
// before raising and activating it can bring it into view.
void CMainDialog::BringToFront() {
  showNormal();
  raise();
  activateWindow();
}

// Answers with the page's buddy even while the page is hidden behind the buddy list. A caller that
// needs to know whether the user sees that chat asks IsChatPageVisible as well.
CBuddy* CMainDialog::GetChatPageBuddy() {
  CChatDialog* chat = tabs_->chat_page();
  return chat ? chat->GetBuddy() : nullptr;
}

bool CMainDialog::IsChatPageVisible() {
  CChatDialog* chat = tabs_->chat_page();
  return chat && chat->isVisible();
}

// A resize can arrive before OnInitDialog has inserted tab 0, hence the count check. While a chat
// tab is selected, no caption is refitted here.
void CMainDialog::OnSize() {
  DialogBase::OnSize();
  // Tab captions are fitted to the window's width.
  if (tabs_ && tabs_->GetItemCount() > 0 && tabs_->GetCurSel() == 0) UpdateBuddyListTab();
}

// The icon is refreshed on every call, but the caption only while the list page is visible. That
// refresh overwrites status_text_, which is also the text SetStatus sends, so a status choice must
// set the text immediately before sending it.
void CMainDialog::UpdateBuddyListTab() {
  if (tabs_->GetItemCount() == 0) return;
  platform_ui::TabItem item = tabs_->GetItem(0);
  item.image = AccountStateImage(*hub_->accounts);
  CBuddyListDialog* page = tabs_->buddy_list_page();
  if (page && page->isVisible()) {
    status_text_ = AccountStatusLine(*hub_->accounts, hub_->preferences->multiple_tabs(),
                                     GetClientWidth(), TabTextMeasure());
    item.text = status_text_;
  }
  tabs_->SetItem(0, item);
  update();
}

// Does nothing for a buddy without a session tab. The icon and id are refreshed in any case. The
// title changes only if each session has a tab of its own or this tab is the selected one, so a
// shared chat tab in the background keeps its caption.
void CMainDialog::UpdateChatTab(CBuddy* buddy) {
  if (!tabs_->chat_page() || !buddy) return;
  int tab = tabs_->FindSessionTab(buddy);
  if (tab < 0) return;
  platform_ui::TabItem item = tabs_->GetItem(tab);
  item.image = SessionIconIndex(*buddy);
  // The tab keeps the buddy's id and not its pointer, so the item itself holds nothing that
  // dangles when the buddy goes.
  item.lparam = buddy->GetId();
  if (hub_->preferences->multiple_tabs() || tab == tabs_->GetCurSel()) {
    item.text = buddy->GetTabTitle(GetClientWidth(), TabTextMeasure());
  }
  tabs_->SetItem(tab, item);
  update();
}

// The flag plays no part here. OpenChatForUser is the variant that also puts the keyboard in the
// entry field.
void CMainDialog::OpenChatWithBuddy(CBuddy* buddy, int32_t) { ShowTab(1, buddy); }

HubTabStrip* CMainDialog::GetTabStrip() { return tabs_; }

HubBuddyListView* CMainDialog::GetBuddyListView() { return tabs_->buddy_list_page(); }

// Adding a notice is skipped for the conversation the page holds, while a removal always goes
// through, so a notice put up before that chat was opened can still be taken down.
void CMainDialog::UpdateChatNotificationRow(NotificationInfoStruct* entry, bool remove) {
  CChatDialog* chat = tabs_->chat_page();
  if (!chat || !entry) return;
  // The conversation shown needs no notice of its own.
  if (!remove && chat->GetBuddy() && entry->informer == chat->GetBuddy()) return;
  chat->UpdateNotificationRow(entry, remove);
}

// The page is 0 for the buddy list and otherwise the chat page; it is not a tab index. With a tab
// per session, the chat may sit on tab 2 or 3 and still be page 1.
void CMainDialog::ShowTab(int page, CBuddy* buddy) {
  if (page == 0) {
    tabs_->ShowPage(0, buddy);
    if (CBuddyListDialog* list = tabs_->buddy_list_page()) list->ClearSearch();
    tabs_->SetCurSel(0);
  } else {
    CChatDialog* chat = tabs_->chat_page();
    // The same chat is already on the selected tab, so the switch, the unread mark and the menu
    // bar are left alone. Callers that need the keyboard moved must do it themselves.
    if (tabs_->GetCurSel() == 1 && chat && chat->GetBuddy() == buddy) return;
    tabs_->ShowPage(1, buddy);
  }
  if (!hub_->preferences->multiple_tabs()) {
    // With a single shared chat tab, page number and tab index are the same, so the page can be
    // used as the selection.
    tabs_->SetCurSel(page);
    tabs_->RefreshTabs();
  } else if (buddy) {
    buddy->SetUnread(false);
    tabs_->UpdateSessionTab(buddy);
  }
  UpdateMenuBar();
  update();
}

// Runs after the strip's selection has changed and brings the pages into line with it. With a tab
// per session, the selected index is turned into its buddy and the chat page is switched to that
// buddy directly, without going through ShowTab.
void CMainDialog::OnTabSelChange() {
  int selected = tabs_->GetCurSel();
  if (selected == 0) {
    tabs_->ShowPage(0, nullptr);
    if (CBuddyListDialog* list = tabs_->buddy_list_page()) list->ClearSearch();
  } else if (!hub_->preferences->multiple_tabs()) {
    tabs_->ShowPage(1, nullptr);
  } else {
    CBuddy* buddy = tabs_->BuddyOfTab(selected);
    if (CChatDialog* chat = tabs_->chat_page()) {
      chat->ShowBuddy(buddy);
      if (CBuddyListDialog* list = tabs_->buddy_list_page()) list->hide();
      chat->show();
    }
  }
  if (!hub_->preferences->multiple_tabs()) tabs_->RefreshTabs();
  // The choice of bar reads which page is hidden, so it has to follow the page switch.
  UpdateMenuBar();
}

void CMainDialog::UpdateMenuBar() {
  CBuddyListDialog* list = tabs_->buddy_list_page();
  CChatDialog* chat = tabs_->chat_page();
  // isHidden() asks about the list page itself, so a list page shown inside a window that is not
  // on screen yet still counts as the one in front.
  if ((list && !list->isHidden()) || !chat) {
    CreateMenuBar(kMenuBuddyList);
  } else if (chat->GetBuddy() && chat->GetBuddy()->IsChatRoom()) {
    CreateMenuBar(kMenuRoomChat);
  } else {
    CreateMenuBar(kMenuChat);
  }
  RelayoutForOrientation();
}

// Tab 0 gives the selected row, any other tab the chat page's buddy, and either can be null. The
// menu rules gather their state through this same method, so a command acts on the buddy its menu
// item was enabled for.
CBuddy* CMainDialog::GetCurrentBuddy() const {
  if (tabs_->GetCurSel() == 0) {
    CBuddyListDialog* list = tabs_->buddy_list_page();
    return list ? list->GetSelectedBuddy() : nullptr;
  }
  CChatDialog* chat = tabs_->chat_page();
  return chat ? chat->GetBuddy() : nullptr;
}

// A null buddy still brings the buddy list back. The leave value matters for rooms alone: 1 also
// leaves the room, 0 closes the page and stays in it.
void CMainDialog::CloseChatSession(CBuddy* buddy, int leave) {
  CBuddy* other = hub_->buddies->FindOtherActiveSession(buddy);
  if (!other) {
    // With no other session open, the page goes if there is one shared chat tab, or if the strip
    // holds at most the list and one session. With three tabs or more it stays.
    if (!hub_->preferences->multiple_tabs() || tabs_->GetItemCount() < 3) tabs_->DropChatPage();
  }
  if (buddy) {
    buddy->ClearHistory();
    if (hub_->preferences->multiple_tabs()) tabs_->RemoveSessionTab(buddy);
  }
  ShowTab(0, other);
  tabs_->strip()->setFocus(Qt::OtherFocusReason);
  if (buddy && buddy->IsChatRoom() && leave == 1) {
    CJabber* account = hub_->accounts->GetFirstAccount();
    if (account) {
      // A room's first presence supplies the address if there is one, otherwise the stored JID
      // does. It is read before CloseSession is told about the buddy.
      buzz::Jid room = buddy->GetPresences().empty() ? buddy->GetJid() : buddy->GetPresences().front().jid;
      account->LeaveChatRoom(room);
    }
    hub_->commands->CloseSession(buddy);
  }
}

void CMainDialog::OnCloseSession() {
  CChatDialog* chat = tabs_->chat_page();
  if (!chat) return;
  CBuddy* buddy = chat->GetBuddy();
  int leave = 1;
  if (buddy && buddy->IsChatRoom()) {
    int answer = platform_ui::MessageBox(this, QStringLiteral("Do you want to leave this conference?"),
                                         QString(), platform_ui::MB_YESNO);
    // Closed without an answer: the room's page stays as it was.
    if (answer == platform_ui::IDCANCEL) return;
    if (answer == platform_ui::IDNO) leave = 0;
  }
  CloseChatSession(buddy, leave);
}

void CMainDialog::OnRenameBuddy() {
  CBuddy* buddy = GetCurrentBuddy();
  if (!buddy) return;
  CRenameBuddyDialog dialog(hub_, buddy);
  dialog.DoModal();
}

void CMainDialog::OnRemoveBuddy() {
  CBuddy* buddy = GetCurrentBuddy();
  if (!buddy) return;
  // The id is taken before the question, because after the question's loop the pointer can no
  // longer be relied on to find the buddy.
  const int32_t id = buddy->GetId();
  // Removing also ends the subscription both ways: nothing to undo it.
  if (!buddy->IsChatRoom()) {
    const QString question = QStringLiteral("Remove ") + buddy->GetDisplayName() +
                             QStringLiteral(" from your buddy list?");
    if (platform_ui::MessageBox(this, question, QString(), platform_ui::MB_YESNO) !=
        platform_ui::IDYES)
      return;
    // The question ran its own loop: the buddy may have gone meanwhile.
    buddy = hub_->buddies->FindById(id);
    if (!buddy) return;
  }
  if (CJabber* account = hub_->accounts->GetAccountOf(buddy)) account->RemoveBuddy(buddy->GetJid());
  // The session closed is the removed buddy's own, whichever chat is shown.
  if (buddy->IsChatRoom()) {
    CloseChatSession(buddy, 1);
    return;
  }
  // Without a chat page there is no open chat to close. The 0 is harmless for a person, as leaving
  // applies to rooms only.
  if (tabs_->chat_page()) CloseChatSession(buddy, 0);
  // Looked up by id once more, so that CloseSession hears only of a buddy still in the collection.
  if (CBuddy* still = hub_->buddies->FindById(id)) hub_->commands->CloseSession(still);
}

// The dialog is given the window's own list, the one BuildMessagesMenu reads, and not a copy of
// it.
void CMainDialog::OnEditPdms() {
  CPdmListDialog dialog(hub_, &predefined_messages_);
  dialog.DoModal();
}

void CMainDialog::OnMessagesMenuItem(const QString& label) {
  if (label.isEmpty()) return;
  CBuddy* buddy = GetCurrentBuddy();
  if (buddy && buddy->IsChatRoom()) {
    // In a room the label is the participant's resource as the pop-up showed it. If it no longer
    // leads to a valid JID, nothing is opened.
    const buzz::Jid participant = buddy->FindParticipant(label);
    if (!participant.IsValid()) return;
    CPrivateMessageDialog dialog(hub_, buddy, participant);
    dialog.DoModal();
    return;
  }
  if (CChatDialog* chat = tabs_->chat_page()) chat->InsertTextAtCaret(label);
}

// A connected account is not edited in the same call: after the user agrees, the sign-off starts
// and the method returns, and the command has to be chosen again. With no stored settings the
// dialog works on a blank local set, and the last argument tells it which case it has.
void CMainDialog::OnEditAccount() {
  AccountDirectory::SettingsList& list = hub_->accounts->GetSettingsList();
  buzz::XmppClientSettings fresh;
  bool existing = !list.empty();
  buzz::XmppClientSettings* settings = existing ? list.front().get() : &fresh;
  CJabber* account = hub_->accounts->GetFirstAccount();
  if (account && !IsSignedOut(account->GetState())) {
    int answer = platform_ui::MessageBox(
        this, QStringLiteral("Can't edit a connected Account. Do you want to signoff now?"), QString(),
        platform_ui::MB_OKCANCEL);
    if (answer != platform_ui::IDOK) return;
    // Both flags are set before Logout, so they are already in force when the disconnection it
    // causes is handled.
    account->SetNoReconnect(true);
    account->SetUseDefaultStatus(true);
    if (account->HasThread()) account->Logout();
    return;
  }
  hub_->windows->RunConfigurationDialog(hub_, settings, existing);
}

// True means the key is used up. Ctrl+Q acts on the press and swallows the release too. The
// modifiers must be exactly Ctrl, so Ctrl+Shift+Q passes on.
bool CMainDialog::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (key.qt_key == Qt::Key_Q && key.modifiers == Qt::ControlModifier) {
    if (key.down) OnCommand(menu_ids::kExit);
    return true;
  }
  switch (key.vk) {
    case platform_ui::VK_ESCAPE:
      // Only the release of a press seen here: the press that closed a
      // pop-up or a dialog is not a second Escape.
      if (key.down) {
        escape_pressed_ = true;
      } else if (escape_pressed_) {
        escape_pressed_ = false;
        OnBackKey();
      }
      return true;
    case platform_ui::VK_F3:
      if (!key.down) platform_ui::MessageBox(this, QStringLiteral("CALL"));
      return true;
    case platform_ui::VK_F4:
      if (!key.down) platform_ui::MessageBox(this, QStringLiteral("END CALL"));
      return true;
    case platform_ui::VK_RETURN:
      if (key.down && menu_bar() &&
          (key.target == menu_bar()->left_key() || key.target == menu_bar()->right_key())) {
        // Return on a focused soft key works like a press of that key: 0 is the left one, 1 the
        // right one.
        menu_bar()->PressKey(key.target == menu_bar()->left_key() ? 0 : 1);
        return true;
      }
      // Return that no control took does not reach the dialog's default
      // processing.
      return key.down && !qobject_cast<QLineEdit*>(key.target);
    default:
      return false;
  }
}

void CMainDialog::OnBackKey() {
  // Escape cancels what is open above the window (a pop-up, a dialog); on
  // the window itself there is nothing to cancel, and it never hides the
  // window or edits a field (Backspace does that).
}

void CMainDialog::closeEvent(QCloseEvent* event) {
  // The program keeps running (signed in, receiving) until Exit.
  event->ignore();
  showMinimized();
}

void CMainDialog::ShowBuddyListForUser() {
  ShowTab(0, nullptr);
  if (CBuddyListDialog* list = tabs_->buddy_list_page()) list->FocusList();
}

void CMainDialog::OpenChatForUser(CBuddy* buddy) {
  if (!buddy) return;
  ShowTab(1, buddy);
  if (CChatDialog* chat = tabs_->chat_page()) {
    // ShowTab returns early when this chat is already the selected one, so showing the page and
    // moving the keyboard are done here whatever it did.
    chat->show();
    chat->FocusEntry();
  }
}
