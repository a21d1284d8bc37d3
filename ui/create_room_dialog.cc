// "Create room".
#include "ui/create_room_dialog.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// The constructor adds the captions under these ids and the three layouts below place them by the
// same ids.
constexpr int kServiceLabel = 2001;
constexpr int kRoomLabel = 2002;
constexpr int kNicknameLabel = 2003;

// Upright layout, one column with each caption above its field. Rectangles are x, y, width, height
// in dialog units: a field at x 4 and 152 wide ends at 156 in a window of 160.
constexpr ControlTemplate kPortrait10057[] = {
    {kServiceLabel, {4, 4, 150, 10}},
    {RoomEntryDialog::kServiceAddress, {4, 15, 152, 13}},
    {RoomEntryDialog::kExample, {4, 29, 152, 10}},
    {kRoomLabel, {4, 46, 150, 10}},
    {RoomEntryDialog::kRoomName, {4, 57, 152, 13}},
    {kNicknameLabel, {4, 76, 150, 10}},
    {RoomEntryDialog::kNickname, {4, 87, 152, 13}},
};
// The same column squeezed into 115 units of height; its last field ends at 76 + 13 = 89.
constexpr ControlTemplate kSquare10056[] = {
    {kServiceLabel, {4, 2, 150, 10}},
    {RoomEntryDialog::kServiceAddress, {4, 12, 152, 13}},
    {RoomEntryDialog::kExample, {4, 26, 152, 10}},
    {kRoomLabel, {4, 40, 150, 10}},
    {RoomEntryDialog::kRoomName, {4, 50, 152, 13}},
    {kNicknameLabel, {4, 66, 150, 10}},
    {RoomEntryDialog::kNickname, {4, 76, 152, 13}},
};
// Wide layout with the captions beside the fields, each 2 units lower than its field: 6 against 4,
// 35 against 33, 54 against 52.
constexpr ControlTemplate kLandscape10055[] = {
    {kServiceLabel, {4, 6, 64, 10}},
    {RoomEntryDialog::kServiceAddress, {70, 4, 140, 13}},
    {RoomEntryDialog::kExample, {70, 19, 140, 10}},
    {kRoomLabel, {4, 35, 64, 10}},
    {RoomEntryDialog::kRoomName, {70, 33, 140, 13}},
    {kNicknameLabel, {4, 54, 64, 10}},
    {RoomEntryDialog::kNickname, {70, 52, 140, 13}},
};
constexpr WindowTemplate kTemplate10057{10057, 160, 164, kPortrait10057};
constexpr WindowTemplate kTemplate10056{10056, 160, 115, kSquare10056};
constexpr WindowTemplate kTemplate10055{10055, 214, 115, kLandscape10055};

}  // namespace

// The templates are passed in the order portrait, landscape, square, which is not the order of
// their numbers.
CCreateRoomDialog::CCreateRoomDialog(const HubServices* hub)
    : RoomEntryDialog(hub, platform_ui::OrientationTemplates{&kTemplate10057, &kTemplate10055,
                                                             &kTemplate10056}) {
  AddLabel(kServiceLabel, QStringLiteral("Service address:"));
  AddLabel(kRoomLabel, QStringLiteral("Room name:"));
  AddLabel(kNicknameLabel, QStringLiteral("Nick name"));
  // Each call starts from the field where the one before ended, so Tab goes from service to room
  // to nickname; swapping the calls could break the chain.
  setTabOrder(service_field(), room_field());
  setTabOrder(room_field(), nickname_field());
}
