// The editor of the pre-defined messages (the ready-made chat lines of the
// main window's menu) and the one-line editor it opens for a new or changed
// line. The list is the main window's own; it is saved on "Done" after a
// change.
#ifndef QUORVANE_UI_PDM_LIST_DIALOG_H_
#define QUORVANE_UI_PDM_LIST_DIALOG_H_

#include <QLineEdit>
#include <QListWidget>
#include <QStringList>

#include <cstdint>

#include "platform/ui/dialog_base.h"

struct HubServices;

class CEditPdmDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kText = 1000;

  // |index| -1 adds a line; otherwise the line at |index| is changed.
  CEditPdmDialog(QStringList* list, int32_t index);

  QLineEdit* text_field() const { return text_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  QStringList* list_;
  int32_t index_;
  QLineEdit* text_;
};

class CPdmListDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kList = 1029;
  static constexpr int kNew = 32822;
  static constexpr int kEdit = 32823;
  static constexpr int kDelete = 32824;
  static constexpr int kDone = 32826;

  // |list| is the main window's list of pre-defined messages.
  CPdmListDialog(const HubServices* hub, QStringList* list);

  QListWidget* list_box() const { return box_; }
  bool changed() const { return changed_; }

  bool OnCommand(int id) override;
  bool HasHandler(int id) const override;
  // The lines are changed in the main window's list as they are edited:
  // leaving with Escape keeps them, so it saves them as Done does.
  int EscapeCommand() const override { return kDone; }

 protected:
  bool OnInitDialog() override;

 private:
  void Fill();

  const HubServices* hub_;
  bool changed_ = false;
  QStringList* list_;
  QListWidget* box_;
};

#endif  // QUORVANE_UI_PDM_LIST_DIALOG_H_
