// Preferences dialog.
#include "ui/tab_pref_dialog.h"

#include "app/hub_services.h"
#include "platform/ui/virtual_keys.h"
#include "ui/alert_pref_dialog.h"
#include "ui/auto_start_pref_dialog.h"
#include "ui/chat_preferences_dialog.h"
#include "ui/file_pref_dialog.h"
#include "ui/menu_resources.h"
#include "ui/misc_pref_dialog.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// The one tab control fills the whole template in all three layouts, so a changed window size
// needs the same change in its control rectangle: 160 x 164 stands in both for template 10034.
constexpr ControlTemplate kPortrait10034[] = {{CTabPrefDialog::kTabControl, {0, 0, 160, 164}}};
constexpr ControlTemplate kSquare10033[] = {{CTabPrefDialog::kTabControl, {0, 0, 160, 115}}};
constexpr ControlTemplate kLandscape10032[] = {{CTabPrefDialog::kTabControl, {0, 0, 214, 115}}};
constexpr WindowTemplate kTemplate10034{10034, 160, 164, kPortrait10034};
constexpr WindowTemplate kTemplate10033{10033, 160, 115, kSquare10033};
constexpr WindowTemplate kTemplate10032{10032, 214, 115, kLandscape10032};

// Indexed by the Page values: label 2, "File Transfer", belongs to kFile. The order must stay in
// step with that enum and with page().
const char* const kTabLabels[CPrefTabCtrl::kPageCount] = {"Miscellaneous", "Alerts", "File Transfer", "Auto Login",
                                                          "Chat View"};

}  // namespace

CPrefTabCtrl::CPrefTabCtrl(const HubServices* hub, QWidget* parent)
    : TabCtrl(parent, false), hub_(hub) {}

void CPrefTabCtrl::CreatePages() {
  chat_ = new CChatPreferencesDialog(hub_, this);
  auto_start_ = new CAutoStartPrefDialog(hub_, this);
  file_ = new CFilePrefDialog(hub_, this);
  alerts_ = new CAlertPrefDialog(hub_, this);
  misc_ = new CMiscPrefDialog(hub_, this);
  // All five pointers must be set before this loop, which uses page() without a null check. It
  // runs from kChatView down to kMisc, so the page left visible is initialised last.
  for (int index = kPageCount - 1; index >= 0; --index) {
    page(index)->EnsureInitialized();
    page(index)->setVisible(index == kMisc);
  }
  PlacePages();
}

// Null stands for two cases, an index outside 0 to 4 and a page that CreatePages has not made yet.
CPrefPage* CPrefTabCtrl::page(int index) const {
  switch (index) {
    case kMisc:
      return misc_;
    case kAlerts:
      return alerts_;
    case kFile:
      return file_;
    case kAutoLogin:
      return auto_start_;
    case kChatView:
      return chat_;
    default:
      return nullptr;
  }
}

void CPrefTabCtrl::PlacePages() {
  for (int index = 0; index < kPageCount; ++index) {
    // A resize may come before CreatePages, when page() is still null. Hidden pages are placed
    // too, so ShowPage needs no layout.
    if (CPrefPage* shown = page(index)) shown->PlaceIn(rect(), PageRect().top());
  }
}

void CPrefTabCtrl::ShowPage(int index) {
  CPrefPage* chosen = page(index);
  // An unknown index leaves the current page and tab as they are.
  if (!chosen) return;
  for (int other = 0; other < kPageCount; ++other) {
    if (other != index && page(other)) page(other)->hide();
  }
  chosen->show();
  SetCurSel(index);
}

// Up or Down on the tab strip moves the focus into the shown page. The key counts as handled even
// when that page has no first field.
bool CPrefTabCtrl::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (TabCtrl::PreTranslateKey(key)) return true;
  if (!key.down || key.target != strip()) return false;
  if (key.vk != platform_ui::VK_UP && key.vk != platform_ui::VK_DOWN) return false;
  if (CPrefPage* shown = page(GetCurSel())) {
    if (QWidget* first = shown->FirstField()) first->setFocus(Qt::TabFocusReason);
  }
  return true;
}

CTabPrefDialog::CTabPrefDialog(const HubServices* hub)
    : DialogBase(
          platform_ui::OrientationTemplates{&kTemplate10034, &kTemplate10032, &kTemplate10033}),
      hub_(hub) {
  setWindowIcon(ProgramIcon());
  tabs_ = new CPrefTabCtrl(hub, this);
  controls().Add(kTabControl, tabs_);
}

// Deleted by hand while the DialogBase part is still whole; Qt takes a deleted child off its
// parent's list, so it is not deleted twice.
CTabPrefDialog::~CTabPrefDialog() { delete tabs_; }

bool CTabPrefDialog::OnInitDialog() {
  for (int index = 0; index < CPrefTabCtrl::kPageCount; ++index) {
    tabs_->InsertItem(index, {QString::fromLatin1(kTabLabels[index])});
  }
  tabs_->CreatePages();
  tabs_->strip()->setFocus(Qt::OtherFocusReason);
  tabs_->SetCurSel(0);
  bool ok = CreateMenuBar(kMenuOkCancel10003);
  // Focus goes back to the strip once the menu bar exists, because PreTranslateKey acts on arrow
  // keys only when the strip is their target.
  tabs_->strip()->setFocus(Qt::OtherFocusReason);
  return ok;
}

// Applies hidden pages as well, in an order of its own rather than tab order. OnInitDialog must
// have run, since the pages are used without a null check.
void CTabPrefDialog::OnOK() {
  for (int index : {CPrefTabCtrl::kChatView, CPrefTabCtrl::kAutoLogin, CPrefTabCtrl::kMisc, CPrefTabCtrl::kFile,
                    CPrefTabCtrl::kAlerts}) {
    tabs_->page(index)->Apply();
  }
  EndDialog(platform_ui::IDOK);
}
