// The "Add Buddy" dialog with accounts and legacy networks.
#include "ui/add_multiple_buddy_dialog.h"

#include <QHeaderView>
#include <QLabel>

#include "app/account_directory.h"
#include "app/account_images.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/gateway_accounts.h"
#include "app/gateway_jids.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/server_address.h"
#include "app/text_conversion.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_keys.h"
#include "ui/menu_resources.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Lets the user pick a row and type an id, then adds that buddy through the first account.
// FillList gives each row a tag, kXmppTag for an account or the network index for an online
// gateway, and OnAdd switches on that tag to decide how the typed id becomes a roster entry. The
// text travels from the field to buddy_id_ through DoDataExchange, so OnAdd must call
// UpdateData(true) before it looks at it. A refused entry leaves the dialog open.
constexpr int kIdLabel = 2001;

// Positions and sizes are in dialog units. The list ends at 4 + 112 = 116, the label runs from 121
// to 131 and the field from 132 to 145, inside a template 164 high.
constexpr ControlTemplate kPortrait10006[] = {
    {CAddMultipleBuddyDialog::kNetworkList, {4, 4, 152, 112}},
    {kIdLabel, {4, 121, 150, 10}},
    {CAddMultipleBuddyDialog::kBuddyId, {4, 132, 152, 13}},
};
constexpr ControlTemplate kSquare10005[] = {
    {CAddMultipleBuddyDialog::kNetworkList, {4, 4, 152, 62}},
    {kIdLabel, {4, 70, 150, 10}},
    {CAddMultipleBuddyDialog::kBuddyId, {4, 81, 152, 13}},
};
constexpr ControlTemplate kLandscape10004[] = {
    {CAddMultipleBuddyDialog::kNetworkList, {4, 4, 206, 62}},
    {kIdLabel, {4, 70, 200, 10}},
    {CAddMultipleBuddyDialog::kBuddyId, {4, 81, 206, 13}},
};
// The constructor hands these over as portrait, landscape, square, which is not the order they are
// defined in here.
constexpr WindowTemplate kTemplate10006{10006, 160, 164, kPortrait10006};
constexpr WindowTemplate kTemplate10005{10005, 160, 115, kSquare10005};
constexpr WindowTemplate kTemplate10004{10004, 214, 115, kLandscape10004};

}  // namespace

CAddMultipleBuddyDialog::CAddMultipleBuddyDialog(const HubServices* hub)
    : DialogBase(
          platform_ui::OrientationTemplates{&kTemplate10006, &kTemplate10004, &kTemplate10005}),
      hub_(hub) {
  setWindowIcon(ProgramIcon());
  list_ = new platform_ui::ListCtrl(this);
  // The column starts with no width; FillList fits it to its contents after each row.
  list_->InsertColumn(0, QString(), 0);
  list_->SetImageList(&StatusImageList());
  auto* label = new QLabel(QStringLiteral("Email Id"), this);
  label->setTextFormat(Qt::PlainText);
  id_ = new QLineEdit(this);
  controls().Add(kNetworkList, list_);
  controls().Add(kIdLabel, label);
  controls().Add(kBuddyId, id_);
  setTabOrder(list_, id_);
}

bool CAddMultipleBuddyDialog::OnInitDialog() {
  bool ok = CreateMenuBar(kMenuAddDone);
  FillList();
  // Row 0 is the row inserted last, so an online network is preselected ahead of the accounts.
  list_->SetSelectionMark(0);
  list_->setFocus(Qt::OtherFocusReason);
  UpdateData(false);
  return ok;
}

// With accounts A and B and networks 0 and 2 online, the rows read 2, 0, B, A from the top. A
// network index must never equal kXmppTag, or OnAdd would take that row for an account.
void CAddMultipleBuddyDialog::FillList() {
  // Each new row goes on top: the last account and network come first.
  for (const auto& account : hub_->accounts->GetAccounts()) {
    const int image = account->GetState() == kAccountSignedIn ? 0 : 1;
    list_->InsertItem(0, Utf8ToCString(account->GetUserName()), image, kXmppTag);
    list_->resizeColumnToContents(0);
  }
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    CBuddy* gateway = hub_->buddies->FindBuddy(GetGatewayJid(network));
    // A network gets a row only while its gateway is in the buddy collection and its first status
    // is available.
    if (!gateway || !gateway->GetFirstStatus().available) continue;
    // By the network itself: gateways that share a host (the maker's do)
    // cannot be told apart by their domain.
    LegacyAccountInfoStrt* legacy = hub_->gateway_accounts->Get(network);
    // A gateway without a stored legacy account still gets a row, with an empty name.
    const QString user = legacy ? legacy->user : QString();
    list_->InsertItem(0, user, BuddyIconIndex(*gateway), network);
    list_->resizeColumnToContents(0);
  }
}

// Claims the same extra command that OnCommand handles; keep the two in step.
bool CAddMultipleBuddyDialog::HasHandler(int id) const {
  return id == menu_ids::kAddToRoster || DialogBase::HasHandler(id);
}

bool CAddMultipleBuddyDialog::OnCommand(int id) {
  if (id == menu_ids::kAddToRoster) {
    OnAdd();
    return true;
  }
  return DialogBase::OnCommand(id);
}

void CAddMultipleBuddyDialog::DoDataExchange(bool save) {
  if (save) {
    // Trimming turns an id of blanks into an empty one, which OnAdd then refuses.
    buddy_id_ = id_->text().trimmed();
  } else {
    id_->setText(buddy_id_);
  }
}

QString CAddMultipleBuddyDialog::NotAnAddressMessage(const QString& typed) {
  return QStringLiteral("\"") + typed +
         QStringLiteral("\" is not a buddy's address. Type a name, or name@server.");
}

bool CAddMultipleBuddyDialog::TellIfListed(const HubServices* hub, const CJabber* account,
                                           const std::string& jid) {
  const CBuddy* listed = hub->buddies->FindByJid(buzz::Jid(jid));
  // A chat room, or a buddy that belongs to another account, does not count as listed and brings
  // up no message.
  if (!listed || listed->IsChatRoom() || listed->GetAccount() != account) return false;
  platform_ui::AfxMessageBox(Utf8ToCString(jid) +
                             QStringLiteral(" is already in your buddy list."));
  return true;
}

void CAddMultipleBuddyDialog::OnOK() { EndDialog(platform_ui::IDOK); }

void CAddMultipleBuddyDialog::OnAdd() {
  const int row = list_->GetSelectionMark();
  // -1 stands for no chosen row, so no real row may carry it as its tag.
  const intptr_t tag = row < 0 ? -1 : list_->GetItemData(row);
  CJabber* first = hub_->accounts->GetFirstAccount();
  UpdateData(true);
  if (tag == -1) {
    platform_ui::AfxMessageBox(QString::fromLatin1(kNoAccountMessage));
    return;
  }
  if (!first) return;
  if (buddy_id_.isEmpty()) {
    platform_ui::AfxMessageBox(QString::fromLatin1(kEmptyIdMessage));
    id_->setFocus(Qt::OtherFocusReason);
    return;
  }
  const std::string id = CStringToUtf8(buddy_id_);
  switch (tag) {
    case kXmppTag: {
      const std::string jid = CompleteBuddyJid(id, first->GetSettings()->host());
      // An empty result means that the typed text makes no address, even with the account's host
      // to complete it.
      if (jid.empty()) {
        platform_ui::AfxMessageBox(NotAnAddressMessage(buddy_id_));
        id_->setFocus(Qt::OtherFocusReason);
        return;
      }
      if (TellIfListed(hub_, first, jid)) {
        id_->setFocus(Qt::OtherFocusReason);
        return;
      }
      first->AddBuddy(jid);
      break;
    }
    case kNetworkYahoo: {
      // Yahoo! ids are addressed on the gateway's domain directly.
      const std::string jid = id + "@" + GetGatewayJid(kNetworkYahoo).domain();
      if (TellIfListed(hub_, first, jid)) {
        id_->setFocus(Qt::OtherFocusReason);
        return;
      }
      first->AddBuddy(jid);
      break;
    }
    case kNetworkMsn:
    case kNetworkAim:
    case kNetworkIcq:
      // The gateway turns the legacy id into its JID before the roster add.
      first->AddLegacyBuddy(GetGatewayJid(static_cast<int32_t>(tag)).ToString(), id);
      break;
    default:
      break;
  }
  // Each refusal above returns before this line and so keeps the typed text on screen for
  // correction.
  EndDialog(platform_ui::IDOK);
}

// Up leaves the id field for the list, and Left or Right leaves the list for the field. Left and
// Right in the field and Up in the list are passed on to the base class. Returning true consumes
// the key.
bool CAddMultipleBuddyDialog::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (key.down && key.vk == platform_ui::VK_UP && key.target == id_) {
    list_->setFocus(Qt::OtherFocusReason);
    return true;
  }
  if (key.down && (key.vk == platform_ui::VK_LEFT || key.vk == platform_ui::VK_RIGHT) &&
      key.target == list_) {
    id_->setFocus(Qt::OtherFocusReason);
    return true;
  }
  return DialogBase::PreTranslateKey(key);
}
