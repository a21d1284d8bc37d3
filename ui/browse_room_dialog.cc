// Room list of a conference service.
#include "ui/browse_room_dialog.h"

#include "app/account_directory.h"
#include "app/buddy_collection.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/text_conversion.h"
#include "platform/ui/item_cursor.h"
#include "platform/ui/message_box.h"
#include "ui/menu_resources.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Lists a conference service's rooms as they arrive and keeps the one the user picks. OnInitDialog
// sends the query through the first account, AddRoom takes in one room at a time and EndRoomList
// closes the listing. The row text is the room's bare JID, and it is parsed back into a JID to
// find the room's name and to check whether the room is already joined.
constexpr ControlTemplate kPortrait10063[] = {
    {CBrowseRoomDialog::kRetrieving, {4, 4, 152, 20}},
    {CBrowseRoomDialog::kRoomList, {4, 4, 152, 140}},
    {CBrowseRoomDialog::kRoomName, {4, 148, 152, 22}},
};
constexpr ControlTemplate kSquare10062[] = {
    {CBrowseRoomDialog::kRetrieving, {4, 4, 152, 20}},
    {CBrowseRoomDialog::kRoomList, {4, 4, 152, 86}},
    {CBrowseRoomDialog::kRoomName, {4, 93, 152, 22}},
};
constexpr ControlTemplate kLandscape10061[] = {
    {CBrowseRoomDialog::kRetrieving, {4, 4, 206, 20}},
    {CBrowseRoomDialog::kRoomList, {4, 4, 206, 86}},
    {CBrowseRoomDialog::kRoomName, {4, 93, 206, 22}},
};
constexpr WindowTemplate kTemplate10063{10063, 160, 180, kPortrait10063};
constexpr WindowTemplate kTemplate10062{10062, 160, 125, kSquare10062};
constexpr WindowTemplate kTemplate10061{10061, 214, 125, kLandscape10061};

QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Room names come from the service: never markup, never a mnemonic.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

CBrowseRoomDialog::CBrowseRoomDialog(const HubServices* hub, const QString& service_address)
    : DialogBase(
          platform_ui::OrientationTemplates{&kTemplate10063, &kTemplate10061, &kTemplate10062}),
      hub_(hub),
      service_address_(service_address) {
  setWindowIcon(ProgramIcon());
  list_ = new QListWidget(this);
  // Rows are inserted in sorted order while answers arrive, so a row number does not stay with a
  // room; the code works with items instead.
  list_->setSortingEnabled(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setTextElideMode(Qt::ElideRight);
  // The room under the keyboard's cursor is the one Enter picks.
  platform_ui::SelectRowOfCursor(list_);
  // The list and the waiting text share the top left corner in each template, so only one may
  // show. AddRoom swaps them when the first room comes in.
  list_->hide();
  retrieving_ = PlainLabel(QStringLiteral("Retrieving chatrooms from the server\u2026"), this);
  name_ = PlainLabel(QString(), this);
  name_->hide();
  controls().Add(kRoomList, list_);
  controls().Add(kRetrieving, retrieving_);
  controls().Add(kRoomName, name_);
  connect(list_, &QListWidget::currentRowChanged, this, [this](int) { OnSelectionChanged(); });
  // A double tap on a room picks it, as Enter does.
  connect(list_, &QListWidget::itemDoubleClicked, this,
          [this] { RunEnabledCommand(platform_ui::IDOK); });
}

bool CBrowseRoomDialog::OnInitDialog() {
  // The menu bar's result is what the method returns; the room query does not affect it.
  bool ok = CreateMenuBar(kMenuOkCancel);
  CJabber* first = hub_->accounts->GetFirstAccount();
  if (first) first->BrowseChatRooms(buzz::Jid(CStringToUtf8(service_address_)));
  return ok;
}

void CBrowseRoomDialog::AddRoom(const buzz::Jid& room, const std::string& name) {
  if (list_->count() == 0) {
    retrieving_->hide();
    list_->show();
    name_->show();
    // The list is the one control the keys act on: Down selects a room,
    // Enter picks it.
    list_->setFocus(Qt::OtherFocusReason);
  }
  // The key is the bare JID, the same form as the row text, so that OnSelectionChanged can find
  // it. The name is stored before the row exists and so is there by the time the row can be
  // selected. A repeated room takes the later name.
  room_names_[room.ToBare()] = name;
  const QString text = Utf8ToCString(room.ToBare().ToString());
  // The service may name a room twice (a retried query): one row each.
  if (list_->findItems(text, Qt::MatchExactly).isEmpty()) list_->addItem(text);
}

void CBrowseRoomDialog::EndRoomList(bool failed, const std::string& error_text) {
  if (failed) {
    QString text = QStringLiteral("The server could not list the chatrooms of ") + service_address_;
    // With an error text of "timeout" the sentence ends in ": timeout"; with none it ends in a
    // full stop.
    text += error_text.empty() ? QStringLiteral(".") : QStringLiteral(": ") + Utf8ToCString(error_text);
    retrieving_->setText(text);
  } else if (list_->count() == 0) {
    retrieving_->setText(QStringLiteral("No chatrooms were found on ") + service_address_ + QStringLiteral("."));
  }
}

// A Qt widget also counts as not visible while its window is not shown, so the result is empty
// before the dialog opens as well.
QString CBrowseRoomDialog::status_text() const { return retrieving_->isVisible() ? retrieving_->text() : QString(); }

void CBrowseRoomDialog::OnSelectionChanged() {
  QListWidgetItem* item = list_->currentItem();
  // Without a current row the name shown last stays.
  if (!item) return;
  const std::string& name = room_names_[buzz::Jid(CStringToUtf8(item->text()))];
  QString shown = Utf8ToCString(name);
  // A room without a name clears the label instead of leaving a bare "Name: ".
  if (!shown.isEmpty()) shown = QStringLiteral("Name: ") + shown;
  name_->setText(shown);
}

void CBrowseRoomDialog::OnOK() {
  QListWidgetItem* item = list_->currentItem();
  // A row can be current without being selected; OK then does nothing and the dialog stays open.
  if (!item || !item->isSelected()) return;
  if (hub_->buddies->FindByJid(buzz::Jid(CStringToUtf8(item->text())))) {
    platform_ui::AfxMessageBox(QString::fromLatin1(kAlreadyJoined));
    return;
  }
  // Set only once the room has passed the check above, and before the dialog ends, because the
  // caller reads it afterwards.
  chosen_room_ = item->text();
  EndDialog(platform_ui::IDOK);
}
