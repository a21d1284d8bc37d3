// Legacy accounts dialog.
#include "ui/legacy_tab_dialog.h"

#include <algorithm>

#include "app/account_images.h"
#include "app/gateway_accounts.h"
#include "app/gateway_jids.h"
#include "app/gateway_logins.h"
#include "app/hub_services.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/virtual_keys.h"
#include "ui/menu_resources.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Lets the user edit four legacy network accounts on four tabs and hands the results to the hub on
// confirmation. The dialog's constructor makes the tab control and hooks its selection callback;
// OnInitDialog then inserts the tabs, creates the pages and selects the first tab. A tab change
// travels from OnSelChange through the callback to OnTabSelChange, which shows one page and hides
// the rest. The records are written in OnOK, where each page saves before the accounts are stored
// and the logins begin.
constexpr ControlTemplate kPortrait10035[] = {{CLegacyTabDialog::kTabControl, {0, 0, 160, 164}}};
constexpr ControlTemplate kSquare10036[] = {{CLegacyTabDialog::kTabControl, {0, 0, 160, 115}}};
constexpr ControlTemplate kLandscape10037[] = {{CLegacyTabDialog::kTabControl, {0, 0, 214, 115}}};
constexpr WindowTemplate kTemplate10035{10035, 160, 164, kPortrait10035};
constexpr WindowTemplate kTemplate10036{10036, 160, 115, kSquare10036};
constexpr WindowTemplate kTemplate10037{10037, 214, 115, kLandscape10037};

// Each network's tab shows its "available" image; MSN's is the default.
constexpr int32_t kMsnOnlineImage = 12;
int32_t TabImage(int32_t network) { return NetworkOnlineIcon(kMsnOnlineImage, network); }

}  // namespace

CLegacyTabCtrl::CLegacyTabCtrl(const HubServices* hub, QWidget* parent)
    : TabCtrl(parent, true), hub_(hub) {}

// Until this runs the page array holds nulls, which page() and PlacePages() allow for. Each page
// is initialized while hidden, and page 0 alone is shown, matching the tab the dialog selects
// first.
void CLegacyTabCtrl::CreatePages() {
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    auto* page = new CLegacyAccountDialog(hub_, network, this);
    page->EnsureInitialized();
    page->hide();
    pages_[static_cast<size_t>(network)] = page;
  }
  pages_[0]->show();
  PlacePages();
}

CLegacyAccountDialog* CLegacyTabCtrl::page(int index) const {
  if (index < 0 || index >= kNetworkCount) return nullptr;
  return pages_[static_cast<size_t>(index)];
}

// Leaves a margin of Sx(2) on both sides and Sy(2) at the bottom. If Sx(2) is 4 and the control is
// 320 wide, a page starts at 4 and is 312 wide. The height is held at zero or more for a control
// too short for its strip.
void CLegacyTabCtrl::PlacePages() {
  const QRect area = PageRect();
  const QRect place(platform_ui::Sx(2), area.top(), width() - 2 * platform_ui::Sx(2),
                    std::max(0, area.height() - platform_ui::Sy(2)));
  for (CLegacyAccountDialog* page : pages_) {
    // A resize can call this before CreatePages() has run.
    if (!page) continue;
    page->setGeometry(place);
    page->raise();
    page->RelayoutForOrientation();
  }
}

void CLegacyTabCtrl::OnSelChange() {
  if (on_selection_change) on_selection_change();
}

// The base class gets the key first. Up or Down pressed on the strip then moves the focus into the
// current page; a negative selection counts as tab 0.
bool CLegacyTabCtrl::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (TabCtrl::PreTranslateKey(key)) return true;
  if (!key.down || key.target != strip()) return false;
  if (key.vk != platform_ui::VK_UP && key.vk != platform_ui::VK_DOWN) return false;
  if (CLegacyAccountDialog* current = page(std::max(0, GetCurSel()))) current->setFocus(Qt::TabFocusReason);
  return true;
}

// The templates are passed as portrait, landscape, square, so 10037 comes before 10036.
CLegacyTabDialog::CLegacyTabDialog(const HubServices* hub)
    : DialogBase(
          platform_ui::OrientationTemplates{&kTemplate10035, &kTemplate10037, &kTemplate10036}),
      hub_(hub) {
  setWindowIcon(ProgramIcon());
  tabs_ = new CLegacyTabCtrl(hub, this);
  tabs_->on_selection_change = [this] { OnTabSelChange(); };
  controls().Add(kTabControl, tabs_);
}

// The pages go with the tab control, before the dialog's own members.
CLegacyTabDialog::~CLegacyTabDialog() { delete tabs_; }

bool CLegacyTabDialog::OnInitDialog() {
  tabs_->SetImageList(&StatusImageList());
  tabs_->InsertItem(0, {CLegacyAccountDialog::NetworkName(kNetworkMsn), TabImage(kNetworkMsn)});
  // Tabs 1 to 3 start with an image alone and get their name when first selected.
  for (int32_t network = 1; network < kNetworkCount; ++network) {
    tabs_->InsertItem(network, {QString(), TabImage(network)});
  }
  tabs_->CreatePages();
  tabs_->strip()->setFocus(Qt::OtherFocusReason);
  tabs_->SetCurSel(0);
  return CreateMenuBar(kMenuOkCancel10003);
}

void CLegacyTabDialog::OnTabSelChange() {
  const int selected = std::max(0, tabs_->GetCurSel());
  for (int index = 0; index < kNetworkCount; ++index) {
    if (CLegacyAccountDialog* page = tabs_->page(index)) page->setVisible(index == selected);
  }
  tabs_->SetCurSel(selected);
  // Only the chosen tab is named; the others keep the text they had.
  for (int index = 0; index < kNetworkCount; ++index) {
    tabs_->SetItemImage(index, TabImage(index));
    if (index == selected) tabs_->SetItemText(index, CLegacyAccountDialog::NetworkName(index));
  }
}

void CLegacyTabDialog::OnOK() {
  for (int index = 0; index < kNetworkCount; ++index) {
    if (CLegacyAccountDialog* page = tabs_->page(index)) page->Save();
  }
  // Runs after the page loop, so that the records already hold the edited fields.
  hub_->gateway_accounts->Save();
  // The argument is the network count, one past the last network index, and so names no single
  // page's network.
  hub_->gateway_logins->Login(kNetworkCount);
  EndDialog(platform_ui::IDOK);
}

bool CLegacyTabDialog::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (key.down && key.vk == platform_ui::VK_DOWN) {
    // Inside a page the arrows belong to its fields; elsewhere Down leads
    // to the tabs.
    CLegacyAccountDialog* current = tabs_->page(std::max(0, tabs_->GetCurSel()));
    if (!current || !current->isAncestorOf(key.target)) {
      tabs_->strip()->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return DialogBase::PreTranslateKey(key);
}
