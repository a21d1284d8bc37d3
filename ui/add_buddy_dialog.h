// The small "Add Buddy" dialog for one account and no legacy gateway: the
// buddy's id, added to the roster of the first account with a subscription
// request.
#ifndef QUORVANE_UI_ADD_BUDDY_DIALOG_H_
#define QUORVANE_UI_ADD_BUDDY_DIALOG_H_

#include <QLineEdit>
#include <QString>

#include "platform/ui/dialog_base.h"

struct HubServices;

class CAddBuddyDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kBuddyId = 1000;

  explicit CAddBuddyDialog(const HubServices* hub);

  QLineEdit* id_field() const { return id_; }
  // After OK: the bare JID that was added.
  const QString& buddy_id() const { return buddy_id_; }
  // Sits at the bottom of the screen; again when the screen changes.
  void PlaceAtBottom();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(bool save) override;
  void OnOK() override;
  void OnSize() override;

 private:
  const HubServices* hub_;
  QLineEdit* id_;
  QString buddy_id_;
};

#endif  // QUORVANE_UI_ADD_BUDDY_DIALOG_H_
