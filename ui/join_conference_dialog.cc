// "Join room".
#include "ui/join_conference_dialog.h"

#include "app/hub_rooms.h"
#include "app/hub_services.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Ids of the captions, used only in this file to pair each AddLabel call with its template row.
// The field ids come from RoomEntryDialog.
constexpr int kRoomLabel = 2001;
constexpr int kServiceLabel = 2002;
constexpr int kNicknameLabel = 2003;

// Each row is a control id with its left, top, width and height. The room field ends at 4 + 108 =
// 112, and Browse starts 4 further on at 116 and ends at 156, level with the right edge of the
// full-width fields (4 + 152).
constexpr ControlTemplate kPortrait10060[] = {
    {kRoomLabel, {4, 4, 150, 10}},
    {RoomEntryDialog::kRoomName, {4, 15, 108, 13}},
    {CJoinConferenceDialog::kBrowse, {116, 15, 40, 13}},
    {kServiceLabel, {4, 34, 150, 10}},
    {RoomEntryDialog::kServiceAddress, {4, 45, 152, 13}},
    {RoomEntryDialog::kExample, {4, 59, 152, 10}},
    {kNicknameLabel, {4, 76, 150, 10}},
    {RoomEntryDialog::kNickname, {4, 87, 152, 13}},
};
constexpr ControlTemplate kSquare10059[] = {
    {kRoomLabel, {4, 2, 150, 10}},
    {RoomEntryDialog::kRoomName, {4, 12, 108, 13}},
    {CJoinConferenceDialog::kBrowse, {116, 12, 40, 13}},
    {kServiceLabel, {4, 28, 150, 10}},
    {RoomEntryDialog::kServiceAddress, {4, 38, 152, 13}},
    {RoomEntryDialog::kExample, {4, 52, 152, 10}},
    {kNicknameLabel, {4, 66, 150, 10}},
    {RoomEntryDialog::kNickname, {4, 76, 152, 13}},
};
// Here the captions stand to the left of the fields instead of above them, each 2 units lower than
// its field (6 against 4, 25 against 23) so that the text lines up with what is typed.
constexpr ControlTemplate kLandscape10058[] = {
    {kRoomLabel, {4, 6, 64, 10}},
    {RoomEntryDialog::kRoomName, {70, 4, 96, 13}},
    {CJoinConferenceDialog::kBrowse, {170, 4, 40, 13}},
    {kServiceLabel, {4, 25, 64, 10}},
    {RoomEntryDialog::kServiceAddress, {70, 23, 140, 13}},
    {RoomEntryDialog::kExample, {70, 38, 140, 10}},
    {kNicknameLabel, {4, 54, 64, 10}},
    {RoomEntryDialog::kNickname, {70, 52, 140, 13}},
};
constexpr WindowTemplate kTemplate10060{10060, 160, 164, kPortrait10060};
constexpr WindowTemplate kTemplate10059{10059, 160, 115, kSquare10059};
constexpr WindowTemplate kTemplate10058{10058, 214, 115, kLandscape10058};

}  // namespace

// The templates go in as portrait, landscape, square, which is not the order they are defined in
// above. Swapping the last two would still compile but lay the controls out for the wrong shape.
CJoinConferenceDialog::CJoinConferenceDialog(const HubServices* hub)
    : RoomEntryDialog(hub, platform_ui::OrientationTemplates{&kTemplate10060, &kTemplate10058,
                                                             &kTemplate10059}) {
  AddLabel(kRoomLabel, QStringLiteral("Room name:"));
  AddLabel(kServiceLabel, QStringLiteral("Service address:"));
  AddLabel(kNicknameLabel, QStringLiteral("Nick name"));
  browse_ = new QPushButton(QStringLiteral("Browse"), this);
  // Keeps Browse from becoming the button that Enter presses, since Enter in this dialog is meant
  // to join.
  browse_->setAutoDefault(false);
  controls().Add(kBrowse, browse_);
  // The calls form a chain, each starting from the widget the one before ended on, so Tab goes
  // from room to Browse to service to nickname.
  setTabOrder(room_field(), browse_);
  setTabOrder(browse_, service_field());
  setTabOrder(service_field(), nickname_field());
  // A click takes the same path as the command id, so OnCommand is the one place that starts a
  // browse.
  connect(browse_, &QPushButton::clicked, this, [this] { OnCommand(kBrowse); });
}

// Undoes the OpenJoinDialog call of OnInitDialog, so that the hub is told before this object is
// gone. It also runs for a dialog that was never initialized.
CJoinConferenceDialog::~CJoinConferenceDialog() { hub()->rooms->CloseJoinDialog(this); }

bool CJoinConferenceDialog::OnInitDialog() {
  // Answers to a browse find the dialog through the hub while it exists.
  hub()->rooms->OpenJoinDialog(this);
  return RoomEntryDialog::OnInitDialog();
}

bool CJoinConferenceDialog::HasHandler(int id) const { return id == kBrowse || RoomEntryDialog::HasHandler(id); }

bool CJoinConferenceDialog::OnCommand(int id) {
  if (id == kBrowse) {
    OnBrowse();
    return true;
  }
  return RoomEntryDialog::OnCommand(id);
}

// browse_dialog_ is set only while OnBrowse is inside DoModal. An answer that comes after the list
// was closed finds null and is dropped.
void CJoinConferenceDialog::EndRoomList(bool failed, const std::string& error_text) {
  if (browse_dialog_) browse_dialog_->EndRoomList(failed, error_text);
}

void CJoinConferenceDialog::AddRoom(const buzz::Jid& room, const std::string& name) {
  if (browse_dialog_) browse_dialog_->AddRoom(room, name);
}

void CJoinConferenceDialog::OnBrowse() {
  // A second browse during the first would replace browse_dialog_ and destroy a dialog whose
  // DoModal is still running.
  if (browse_dialog_) return;
  // Takes over what is typed in the fields first, so that service_address() below is the address
  // now on screen.
  UpdateData(true);
  browse_dialog_ = std::make_unique<CBrowseRoomDialog>(hub(), service_address());
  // The choice is read before the reset below destroys the dialog that holds it. On Cancel the
  // room field keeps its text.
  if (browse_dialog_->DoModal() == platform_ui::IDOK) room_field()->setText(browse_dialog_->chosen_room());
  browse_dialog_.reset();
  // The other fields keep what was typed; the room field took the choice.
  UpdateData(true);
  // The keyboard goes back to the room field, where Enter joins.
  room_field()->setFocus(Qt::OtherFocusReason);
}
