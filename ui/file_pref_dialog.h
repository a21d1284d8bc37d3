// The "File Transfer" preferences page: file transfer on or off, the folder
// received files go to (changed at once by "Set path") and the folder shared
// with every buddy (changed with the dialog's OK, and never while sharing
// is on).
#ifndef QUORVANE_UI_FILE_PREF_DIALOG_H_
#define QUORVANE_UI_FILE_PREF_DIALOG_H_

#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/check_box.h"
#include "ui/pref_page.h"

class CFilePrefDialog : public CPrefPage {
  Q_OBJECT

 public:
  static constexpr int kDisable = 1035;
  static constexpr int kReceivedFolder = 1048;
  static constexpr int kSetPath = 1049;
  static constexpr int kSharedFolder = 1052;
  static constexpr int kSetShareFolder = 1053;

  CFilePrefDialog(const HubServices* hub, QWidget* parent);

  void Load() override;
  void Apply() override;
  QWidget* FirstField() const override { return disable_; }

  // The two buttons.
  void OnSetPath();
  void OnSetShareFolder();

  platform_ui::CheckBox* disable() const { return disable_; }
  QLineEdit* received_folder() const { return received_folder_; }
  QLineEdit* shared_folder() const { return shared_folder_; }
  QPushButton* set_path() const { return set_path_; }
  QPushButton* set_share_folder() const { return set_share_folder_; }

 private:
  platform_ui::CheckBox* disable_;
  QLineEdit* received_folder_;
  QLineEdit* shared_folder_;
  QPushButton* set_path_;
  QPushButton* set_share_folder_;
};

#endif  // QUORVANE_UI_FILE_PREF_DIALOG_H_
