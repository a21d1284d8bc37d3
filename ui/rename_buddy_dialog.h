// Gives a buddy a local display name, kept in the settings for the buddy's
// account and address; the server's roster is not changed.
#ifndef QUORVANE_UI_RENAME_BUDDY_DIALOG_H_
#define QUORVANE_UI_RENAME_BUDDY_DIALOG_H_

#include <QLineEdit>

#include <cstdint>

#include "platform/ui/dialog_base.h"

class CBuddy;
struct HubServices;

class CRenameBuddyDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kOldName = 1025;
  static constexpr int kNewName = 1000;

  CRenameBuddyDialog(const HubServices* hub, CBuddy* buddy);

  QLineEdit* old_name_field() const { return old_name_; }
  QLineEdit* new_name_field() const { return new_name_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void changeEvent(QEvent* event) override;

 private:
  void Place();

  const HubServices* hub_;
  // Held by id: a buddy deleted while the dialog runs is simply gone.
  int32_t buddy_id_;
  QLineEdit* old_name_;
  QLineEdit* new_name_;
};

#endif  // QUORVANE_UI_RENAME_BUDDY_DIALOG_H_
