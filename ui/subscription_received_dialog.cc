// Subscription requests.
#include "ui/subscription_received_dialog.h"

#include <QHeaderView>
#include <QLabel>

#include "app/account_directory.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/text_conversion.h"
#include "platform/ui/menu_table.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::MenuItem;
using platform_ui::WindowTemplate;

// Lists subscription requests with check boxes and sends one answer for all the checked rows.
// Addresses are appended to pending_ and never removed, so the index each row carries as item data
// stays valid while rows are inserted on top or deleted. Allow and Deny share AnswerChecked, and
// the dialog stays open until the list is empty or the user closes it unanswered.
constexpr int kPrompt = 1066;

// The prompt wraps to three lines in the dialog font: it gets their height.
constexpr ControlTemplate kPortrait[] = {{kPrompt, {4, 2, 152, 27}},
                                         {CSubscriptionReceivedDialog::kRequestList, {0, 30, 160, 132}}};
constexpr ControlTemplate kLandscape[] = {{kPrompt, {4, 2, 206, 18}},
                                          {CSubscriptionReceivedDialog::kRequestList, {0, 22, 213, 92}}};
constexpr ControlTemplate kSquare[] = {{kPrompt, {4, 2, 152, 27}},
                                       {CSubscriptionReceivedDialog::kRequestList, {0, 30, 159, 84}}};
constexpr WindowTemplate kTemplate10078{10078, 160, 163, kPortrait};
constexpr WindowTemplate kTemplate10076{10076, 214, 115, kLandscape};
constexpr WindowTemplate kTemplate10077{10077, 160, 115, kSquare};

constexpr MenuItem kAnswers[] = {{platform_ui::IDOK, "Allow"},
                                 {platform_ui::IDCANCEL, "Deny"},
                                 {CSubscriptionReceivedDialog::kCheckAll, "Check All"}};
// Cancel needs an id of its own because IDCANCEL already means Deny in this menu.
constexpr platform_ui::MenuBarTemplate kMenu215{
    215, {0, "Menu", kAnswers}, {CSubscriptionReceivedDialog::kCloseUnanswered, "Cancel"}};

}  // namespace

CSubscriptionReceivedDialog::CSubscriptionReceivedDialog(const buzz::Jid& first,
                                                         const HubServices* hub)
    : DialogBase(
          platform_ui::OrientationTemplates{&kTemplate10078, &kTemplate10076, &kTemplate10077}),
      hub_(hub) {
  setObjectName(QStringLiteral("SubscriptionReceivedDialog"));
  // Only stored here; its row is made in OnInitDialog, once the list has a column.
  pending_.push_back(first);
  auto* prompt = new QLabel(
      QStringLiteral("You have received requests for authorization from the following buddies"), this);
  prompt->setTextFormat(Qt::PlainText);
  prompt->setWordWrap(true);
  list_ = new platform_ui::ListCtrl(this);
  list_->setHeaderHidden(true);
  controls().Add(kPrompt, prompt);
  controls().Add(kRequestList, list_);
}

bool CSubscriptionReceivedDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  if (!CreateMenuBar(kMenu215)) return false;
  list_->InsertColumn(0, QString(), list_->viewport()->width());
  // Each row goes in at the top, so pending 0, 1, 2 appear as rows 2, 1, 0.
  for (size_t i = 0; i < pending_.size(); ++i) InsertRow(i);
  return true;
}

// The row is not the index: the item data is the only link from a row back to its address.
void CSubscriptionReceivedDialog::InsertRow(size_t index) {
  // Newest first; the text is the address exactly as it came, as plain text.
  list_->InsertItem(0, Utf8ToCString(pending_[index].ToString()), -1,
                    static_cast<intptr_t>(index));
  // Qt draws a check box only once an item has a check state, so even an unchecked row must be
  // given one.
  SetChecked(0, false);
}

void CSubscriptionReceivedDialog::AddRequest(const buzz::Jid& jid) {
  pending_.push_back(jid);
  InsertRow(pending_.size() - 1);
}

// A row out of range counts as unchecked.
bool CSubscriptionReceivedDialog::IsChecked(int row) const {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  return item && item->checkState(0) == Qt::Checked;
}

void CSubscriptionReceivedDialog::SetChecked(int row, bool checked) {
  if (QTreeWidgetItem* item = list_->topLevelItem(row)) {
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  }
}

// Unchecked rows are left for a later answer, so the dialog closes only if none remain. With rows
// 0 and 2 of three checked, row 1 stays and the dialog remains open.
void CSubscriptionReceivedDialog::AnswerChecked(bool allow, int code) {
  CJabber* account = hub_->accounts->GetFirstAccount();
  // Going from last to first, a deletion shifts only rows already visited; upwards, the row after
  // each deleted one would be skipped.
  for (int row = list_->GetItemCount() - 1; row >= 0; --row) {
    if (!IsChecked(row)) continue;
    const auto index = static_cast<size_t>(list_->GetItemData(row));
    if (account && index < pending_.size()) {
      const buzz::Jid& jid = pending_[index];
      account->SendSubscriptionReply(jid, allow);
      // Allowing also adds the sender to the user's own buddies, by the bare address without a
      // resource; denying only sends the reply.
      if (allow) account->AddBuddy(jid.ToBare().ToString());
    }
    list_->DeleteItem(row);
  }
  if (list_->GetItemCount() == 0) EndDialog(code);
}

void CSubscriptionReceivedDialog::OnOK() { AnswerChecked(true, platform_ui::IDOK); }

void CSubscriptionReceivedDialog::OnCancel() { AnswerChecked(false, platform_ui::IDCANCEL); }

// Must name the same extra ids as OnCommand handles.
bool CSubscriptionReceivedDialog::HasHandler(int id) const {
  return id == kCheckAll || id == kCloseUnanswered || DialogBase::HasHandler(id);
}

bool CSubscriptionReceivedDialog::OnCommand(int id) {
  switch (id) {
    case kCheckAll:
      for (int row = 0; row < list_->GetItemCount(); ++row) SetChecked(row, true);
      return true;
    case kCloseUnanswered:
      // Ends the dialog directly instead of through OnCancel, which would deny the checked
      // requests. The result code is the same as after Deny.
      EndDialog(platform_ui::IDCANCEL);
      return true;
    default:
      return DialogBase::OnCommand(id);
  }
}
