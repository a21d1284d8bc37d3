// "File Transfer" page.
#include "ui/file_pref_dialog.h"

#include <QLabel>

#include "app/hub_commands.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "app/preference_changes.h"
#include "app/text_conversion.h"
#include "net/base/filesystem.h"
#include "platform/ui/message_box.h"
#include "ui/file_select_dialog.h"
#include "ui/pending_dialogs.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// The captions never change after construction, so their ids stay private to this file, unlike
// those of the fields and buttons.
constexpr int kReceivedLabel = 2301;
constexpr int kSharedLabel = 2302;
using P = CFilePrefDialog;

// Upright layout: each folder field has its button below it, flush right, since 82 + 70 and 4 +
// 148 both end at 152.
constexpr ControlTemplate kPortrait10051[] = {
    {P::kDisable, {4, 4, 148, 12}},          {kReceivedLabel, {4, 20, 148, 10}},
    {P::kReceivedFolder, {4, 31, 148, 13}},  {P::kSetPath, {82, 47, 70, 14}},
    {kSharedLabel, {4, 66, 148, 10}},        {P::kSharedFolder, {4, 77, 148, 13}},
    {P::kSetShareFolder, {82, 93, 70, 14}},
};
// The same arrangement with tighter gaps, ending at 84 + 14 = 98 of 100 units.
constexpr ControlTemplate kSquare10050[] = {
    {P::kDisable, {4, 2, 148, 12}},          {kReceivedLabel, {4, 16, 148, 10}},
    {P::kReceivedFolder, {4, 27, 148, 13}},  {P::kSetPath, {82, 42, 70, 14}},
    {kSharedLabel, {4, 58, 148, 10}},        {P::kSharedFolder, {4, 69, 148, 13}},
    {P::kSetShareFolder, {82, 84, 70, 14}},
};
// Here the buttons move beside the fields, which shrink to 128 units: a field ends at 132 and its
// button starts at 134.
constexpr ControlTemplate kLandscape10049[] = {
    {P::kDisable, {4, 2, 200, 12}},          {kReceivedLabel, {4, 16, 200, 10}},
    {P::kReceivedFolder, {4, 27, 128, 13}},  {P::kSetPath, {134, 26, 70, 14}},
    {kSharedLabel, {4, 46, 200, 10}},        {P::kSharedFolder, {4, 57, 128, 13}},
    {P::kSetShareFolder, {134, 56, 70, 14}},
};
constexpr WindowTemplate kTemplate10051{10051, 156, 150, kPortrait10051};
constexpr WindowTemplate kTemplate10050{10050, 156, 100, kSquare10050};
constexpr WindowTemplate kTemplate10049{10049, 208, 100, kLandscape10049};

}  // namespace

// Builds the controls only; the values come with Load. Templates are passed as portrait,
// landscape, square.
CFilePrefDialog::CFilePrefDialog(const HubServices* hub, QWidget* parent)
    : CPrefPage(
          hub, platform_ui::OrientationTemplates{&kTemplate10051, &kTemplate10049, &kTemplate10050},
          parent) {
  disable_ = new platform_ui::CheckBox(QStringLiteral("Disable File Transfer"), this);
  auto* received_label = new QLabel(QStringLiteral("Incoming files are saved at:"), this);
  auto* shared_label = new QLabel(QStringLiteral("Shared Folder:"), this);
  received_label->setTextFormat(Qt::PlainText);
  shared_label->setTextFormat(Qt::PlainText);
  received_folder_ = new QLineEdit(this);
  // Both folder fields are read-only, so a path gets in only through Load or one of the two
  // buttons.
  received_folder_->setReadOnly(true);
  shared_folder_ = new QLineEdit(this);
  shared_folder_->setReadOnly(true);
  set_path_ = new QPushButton(QStringLiteral("Set path"), this);
  set_share_folder_ = new QPushButton(QStringLiteral("Set share folder"), this);
  controls().Add(kDisable, disable_);
  controls().Add(kReceivedLabel, received_label);
  controls().Add(kReceivedFolder, received_folder_);
  controls().Add(kSetPath, set_path_);
  controls().Add(kSharedLabel, shared_label);
  controls().Add(kSharedFolder, shared_folder_);
  controls().Add(kSetShareFolder, set_share_folder_);
  // The lambda drops the checked flag that clicked sends, which the handler has no use for.
  connect(set_path_, &QPushButton::clicked, this, [this] { OnSetPath(); });
  connect(set_share_folder_, &QPushButton::clicked, this, [this] { OnSetShareFolder(); });
}

// Fills the page from the stored preferences and so overwrites a folder or a tick that Apply has
// not yet saved.
void CFilePrefDialog::Load() {
  // The folder received files go to, whether chosen or the download folder
  // that stands in; shown only: nothing is stored until the user sets one.
  received_folder_->setText(Utf8ToCString(hub_->preferences->received_files_folder()));
  // Already a QString, unlike the received folder above, which is converted from UTF-8.
  shared_folder_->setText(hub_->preferences->global_file_share_path());
  // A long folder shows from its start.
  received_folder_->setCursorPosition(0);
  shared_folder_->setCursorPosition(0);
  disable_->setChecked(hub_->preferences->file_transfer_disabled());
}

// Saves the switch and the shared folder in one call. The received folder is left out because
// OnSetPath has stored it already.
void CFilePrefDialog::Apply() {
  hub_->preference_changes->SetGlobalFileSharePath(disable_->isChecked(), shared_folder_->text());
}

// Opens the chooser at the folder shown. Cancel gives no value and changes nothing.
void CFilePrefDialog::OnSetPath() {
  std::optional<FileSelection> chosen =
      CFileSelectDialog::Run(window(), CFileSelectDialog::kSelectFolder, received_folder_->text());
  // Nothing selected in the tree chooses no folder.
  if (!chosen || chosen->folder.isEmpty()) return;
  // Applied at once: a later Cancel of the preferences keeps it.
  hub_->preferences->SetReceivedFilesPath(chosen->folder);
  // Only this field is updated: calling Load instead would throw away an unsaved tick or shared
  // folder.
  received_folder_->setText(chosen->folder);
  received_folder_->setCursorPosition(0);
}

// Puts the chosen folder in the field and stores nothing; Apply does that later.
void CFilePrefDialog::OnSetShareFolder() {
  // Asks for the state in force, not for the tick on this page, so a tick that is not yet applied
  // does not open the way to a new folder.
  if (hub_->commands->IsFileShareOn()) {
    platform_ui::AfxMessageBox(QStringLiteral("Please disable file sharing to change the shared folder"));
    return;
  }
  QString folder;
  // On false the field keeps its old path and |folder| is not used.
  if (!pending_dialogs::ChooseShareFolder(window(), shared_folder_->text(), &folder)) return;
  shared_folder_->setText(folder);
  shared_folder_->setCursorPosition(0);
}
