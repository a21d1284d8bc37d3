// Account dialog.
#include "ui/configuration_dialog.h"

#include <QApplication>

#include "app/account_directory.h"
#include "app/buddy_collection.h"
#include "app/hub_commands.h"
#include "app/hub_reconnector.h"
#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/registry_settings.h"
#include "app/server_address.h"
#include "net/xmpp/constants.h"
#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_keys.h"
#include "ui/account_page_templates.h"
#include "ui/menu_resources.h"
#include "ui/orderly_quit.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// In each orientation the tab control fills the whole window; the pages inside it are placed by
// PlacePages.
constexpr ControlTemplate kPortrait57642[] = {{CConfigurationDialog::kTabControl, {0, 0, 160, 164}}};
constexpr ControlTemplate kSquare139[] = {{CConfigurationDialog::kTabControl, {0, 0, 160, 115}}};
constexpr ControlTemplate kLandscape140[] = {{CConfigurationDialog::kTabControl, {0, 0, 214, 115}}};
constexpr WindowTemplate kTemplate57642{57642, 160, 164, kPortrait57642};
constexpr WindowTemplate kTemplate139{139, 160, 115, kSquare139};
constexpr WindowTemplate kTemplate140{140, 214, 115, kLandscape140};

// Empty in normal running. When set, it is called in place of the real program exit after the
// settings are deleted.
std::function<void(int)>& ExitHandler() {
  static std::function<void(int)> handler;
  return handler;
}

// An empty prefix matches nothing, so a missing service host does not make each server look like
// that service. A text shorter than the prefix simply compares unequal.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Walks up from the page's parent to the nearest tab control. Without one the focus stays where it
// is.
void FocusOwningTabStrip(QWidget* page) {
  for (QWidget* w = page->parentWidget(); w; w = w->parentWidget()) {
    if (auto* tabs = qobject_cast<platform_ui::TabCtrl*>(w)) {
      tabs->strip()->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

CConfigurationTabCtrl::CConfigurationTabCtrl(QWidget* parent) : TabCtrl(parent, false) {}

// Both pages edit the same working settings through a plain pointer, so the settings must outlive
// the pages. The login page is the one shown first, matching the tab OnInitDialog selects.
void CConfigurationTabCtrl::CreatePages(buzz::XmppClientSettings* working) {
  working_ = working;
  login_page_ = new CLoginInfoDialog(working, this);
  setting_page_ = new CLoginSettingDialog(working, this);
  login_page_->EnsureInitialized();
  setting_page_->EnsureInitialized();
  page_count_ = 2;
  current_page_ = 0;
  setting_page_->hide();
  login_page_->show();
  PlacePages();
  login_page_->user_field()->setFocus(Qt::OtherFocusReason);
}

void CConfigurationTabCtrl::PlacePages() {
  // Pages sit 2 units in from the sides and below the tabs.
  QRect area = PageRect();
  // The width loses a margin on both sides, the height just one at the bottom. The lower limit of
  // 0 keeps the height from going negative when the area is smaller than that margin.
  QRect place(platform_ui::Sx(2), area.top(), width() - 2 * platform_ui::Sx(2),
              std::max(0, area.height() - platform_ui::Sy(2)));
  for (platform_ui::PageBase* page : {static_cast<platform_ui::PageBase*>(login_page_),
                                      static_cast<platform_ui::PageBase*>(setting_page_)}) {
    if (!page) continue;
    page->setGeometry(place);
    page->raise();
    // The relayout follows setGeometry so that it works with the page's new size.
    page->RelayoutForOrientation();
  }
}

// Exchange(true) stores a page's fields in the working settings and Exchange(false) fills the
// fields from them. With |exchange| false the page is just shown and focused, and the settings are
// left alone.
void CConfigurationTabCtrl::ShowPage(int index, bool exchange) {
  if (!login_page_ || !setting_page_) return;
  if (index == 1) {
    if (exchange) {
      login_page_->Exchange(true);
      // Runs between storing the login page and filling the advanced one, so that the advanced
      // page shows the server address as adjusted for what was just typed.
      if (fix_server_address) fix_server_address(working_);
      setting_page_->Exchange(false);
    }
    login_page_->hide();
    setting_page_->show();
    setting_page_->server_field()->setFocus(Qt::OtherFocusReason);
  } else {
    if (exchange) setting_page_->Exchange(true);
    setting_page_->hide();
    login_page_->show();
    login_page_->user_field()->setFocus(Qt::OtherFocusReason);
  }
  current_page_ = index;
}

void CConfigurationTabCtrl::OnSelChange() { ShowPage(GetCurSel(), true); }

bool CConfigurationTabCtrl::OnLButtonDown(const QPoint& at) {
  // A tap on the tab already selected switches nothing; the strip itself
  // raises the change for any other tab.
  (void)at;
  return false;
}

// Down on the strip moves the focus into the selected page, or page 0 if none is selected. No page
// is being left, so nothing is exchanged.
bool CConfigurationTabCtrl::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (TabCtrl::PreTranslateKey(key)) return true;
  if (!key.down || key.target != strip()) return false;
  if (key.vk == platform_ui::VK_DOWN) {
    ShowPage(GetCurSel() < 0 ? 0 : GetCurSel(), false);
    return true;
  }
  return false;
}

// The pages edit a copy of |settings|; the caller's record is written in OnOK after its checks
// pass. |existing| selects the menu and decides whether OK adds an account or logs in again.
CConfigurationDialog::CConfigurationDialog(const HubServices* hub,
                                           buzz::XmppClientSettings* settings, bool existing)
    : DialogBase(platform_ui::OrientationTemplates{&kTemplate57642, &kTemplate140, &kTemplate139}),
      hub_(hub),
      settings_(settings),
      working_(std::make_unique<buzz::XmppClientSettings>(*settings)),
      existing_(existing) {
  setWindowIcon(ProgramIcon());
  tabs_ = new CConfigurationTabCtrl(this);
  tabs_->fix_server_address = [](buzz::XmppClientSettings* s) { FixServerAddress(s); };
  controls().Add(kTabControl, tabs_);
}

CConfigurationDialog::~CConfigurationDialog() {
  // The pages point into the working copy: they go first.
  delete tabs_;
}

void CConfigurationDialog::SetExitHandlerForTesting(std::function<void(int)> handler) {
  ExitHandler() = std::move(handler);
}

// The tabs are inserted and selected before the pages are created. Just an existing account gets
// the menu with the delete command.
bool CConfigurationDialog::OnInitDialog() {
  tabs_->InsertItem(0, {QStringLiteral("Login Information")});
  tabs_->InsertItem(1, {QStringLiteral("Advanced")});
  tabs_->SetCurSel(0);
  tabs_->CreatePages(working_.get());
  return CreateMenuBar(existing_ ? kMenuAccountEdit : kMenuOkCancel);
}

// Uses the same test as OnCommand; the two must change together, or the command would be reported
// as handled but not carried out, or the reverse.
bool CConfigurationDialog::HasHandler(int id) const {
  return (existing_ && id == menu_ids::kDeleteSettings) || DialogBase::HasHandler(id);
}

bool CConfigurationDialog::OnCommand(int id) {
  if (existing_ && id == menu_ids::kDeleteSettings) {
    OnDeleteSettings();
    return true;
  }
  return DialogBase::OnCommand(id);
}

// Collects both pages, checks the result, copies it to the caller's record, sets what the account
// type dictates and then adds the account or logs in again. A failed check returns with the dialog
// still open.
void CConfigurationDialog::OnOK() {
  CLoginInfoDialog* login = tabs_->login_page();
  CLoginSettingDialog* advanced = tabs_->setting_page();
  // ShowPage stores just the page being left, so both pages are collected here, whichever is
  // showing.
  login->Exchange(true);
  advanced->Exchange(true);
  int type = login->GetAccountType();
  const buzz::ServiceNames& service = buzz::GetServiceNames();

  // Checked before the caller's record is touched, so that a refused
  // confirmation followed by Cancel leaves the account as it was.
  if (working_->user().empty() || working_->pass().GetLength() == 0) {
    platform_ui::AfxMessageBox(QStringLiteral("Username/Password can not be empty."));
    return;
  }
  // The comparison is by prefix, so a host name that merely begins with the service's host is
  // refused as well.
  if (type == CLoginInfoDialog::kRegisterJabber &&
      StartsWith(working_->server().hostname(), service.xmpp_hosts[0])) {
    platform_ui::AfxMessageBox(QStringLiteral("You can not register an account on ") +
                               QString::fromStdString(service.xmpp_hosts[0]) +
                               QStringLiteral(" using Quorvane."));
    return;
  }

  *settings_ = *working_;
  // These two types replace whatever server the advanced page held. Other types keep the entered
  // server and TLS choice.
  switch (type) {
    case CLoginInfoDialog::kGoogleTalk:
      settings_->set_server(talk_base::SocketAddress(service.xmpp_hosts[0], kDefaultXmppPort, false));
      settings_->set_use_tls(true);
      // Overrides the user's choice: for this type a bad certificate is not accepted, even with
      // the box ticked.
      settings_->set_ignore_bad_cert(false);
      break;
    case CLoginInfoDialog::kRegisterMaker:
      settings_->set_server(talk_base::SocketAddress(kMakerXmppHost, kDefaultXmppPort, false));
      settings_->set_host(kMakerXmppDomain);
      settings_->set_use_tls(true);
      // The certificate stays checked unless the user ticked the box.
      settings_->set_ignore_bad_cert(working_->ignore_bad_cert());
      break;
    default:
      break;
  }
  // Comes after the switch so that it works on the final server address.
  FixServerAddress(settings_);
  FixDomain(settings_);

  bool register_account = type == CLoginInfoDialog::kRegisterJabber || type == CLoginInfoDialog::kRegisterMaker;
  if (!existing_) {
    // The account list receives its own copy, so |settings| stays with the caller.
    hub_->accounts->AppendAccount(std::make_unique<buzz::XmppClientSettings>(*settings_));
    hub_->accounts->SaveAccounts();
    // Just records that the next login should register; the existing-account branch starts its
    // login itself.
    hub_->reconnector->SetRegisterOnLogin(register_account);
  } else {
    if (hub_->main_window) {
      // The chat tabs close before the buddies they show are deleted. The current chat buddy is
      // cleared next, so that it does not refer to a deleted one, and the login comes last,
      // starting from an empty list.
      if (HubTabStrip* tabs = hub_->main_window->GetTabStrip()) tabs->CloseChatTabs();
    }
    hub_->buddies->DeleteAll();
    hub_->commands->SetCurrentChatBuddy(nullptr);
    hub_->accounts->SaveAccounts();
    hub_->reconnector->DoLogin(register_account);
  }
  EndDialog(platform_ui::IDOK);
}

// Asks for confirmation just when no account and no window exist yet, since cancelling then ends
// the start of the program. Any answer but Yes keeps the dialog open.
void CConfigurationDialog::OnCancel() {
  // Before the main window exists this is the first start's dialog.
  const bool first_start = !existing_ && hub_->accounts->GetAccounts().empty() &&
                           !hub_->main_window && !platform_ui::DeviceScreen::Get().screen_window();
  if (first_start &&
      platform_ui::AfxMessageBox(
          QStringLiteral("Quorvane cannot sign in without an account. Do you want to quit?"),
          platform_ui::MB_YESNO) != platform_ui::IDYES) {
    return;
  }
  DialogBase::OnCancel();
}

void CConfigurationDialog::OnDeleteSettings() {
  int answer = platform_ui::AfxMessageBox(
      QStringLiteral("Are you sure you want to delete all setings? The application will exit after this!"),
      platform_ui::MB_OKCANCEL);
  if (answer != platform_ui::IDOK) {
    EndDialog(platform_ui::IDOK);
    return;
  }
  hub_->registry->DeleteAll();
  // Written out before the program ends, so that the deletion does not depend on a later flush.
  hub_->registry->Flush();
  // Not confirmed: the caller keeps nothing of this dialog.
  EndDialog(platform_ui::IDCANCEL);
  // With a handler set, it receives exit code 0 and QuitInOrder is not reached.
  if (ExitHandler()) {
    ExitHandler()(0);
    return;
  }
  // The settings are gone from disk; the program ends as Exit ends it, its
  // accounts wound down in order.
  QuitInOrder(hub_);
}
