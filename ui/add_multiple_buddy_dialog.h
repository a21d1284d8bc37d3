// "Add Buddy" while a legacy gateway is online: the XMPP accounts and the
// online legacy networks in a list, and the buddy's id, added on the network
// of the chosen row (a legacy id through its gateway).
#ifndef QUORVANE_UI_ADD_MULTIPLE_BUDDY_DIALOG_H_
#define QUORVANE_UI_ADD_MULTIPLE_BUDDY_DIALOG_H_

#include <QLineEdit>
#include <QString>

#include "platform/ui/dialog_base.h"
#include "platform/ui/list_ctrl.h"

#include <string>

class CJabber;
struct HubServices;

class CAddMultipleBuddyDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kBuddyId = 1011;
  static constexpr int kNetworkList = 1017;
  // Item data of a row that stands for an XMPP account; legacy rows carry
  // their network index.
  static constexpr int kXmppTag = 5;

  static constexpr char kNoAccountMessage[] = "Select the account to which you want to add a buddy.";
  static constexpr char kEmptyIdMessage[] = "Please enter a valid buddyId.";
  // The refusal of |typed| when it makes no buddy's address.
  static QString NotAnAddressMessage(const QString& typed);
  // Whether |jid| is a buddy of |account| already; then the user is told so
  // (a roster add of a listed buddy changes nothing anyone could see).
  static bool TellIfListed(const HubServices* hub, const CJabber* account, const std::string& jid);

  explicit CAddMultipleBuddyDialog(const HubServices* hub);

  QLineEdit* id_field() const { return id_; }
  platform_ui::ListCtrl* network_list() const { return list_; }

  bool OnCommand(int id) override;
  bool HasHandler(int id) const override;
  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(bool save) override;
  // "Done": closes without adding.
  void OnOK() override;

 private:
  void FillList();
  void OnAdd();

  const HubServices* hub_;
  QLineEdit* id_;
  platform_ui::ListCtrl* list_;
  QString buddy_id_;
};

#endif  // QUORVANE_UI_ADD_MULTIPLE_BUDDY_DIALOG_H_
