// The list of addresses that asked to add the user to their rosters, each
// with a check box; the user allows or denies the checked ones. Requests that
// arrive while it is open join the top of the list.
#ifndef QUORVANE_UI_SUBSCRIPTION_RECEIVED_DIALOG_H_
#define QUORVANE_UI_SUBSCRIPTION_RECEIVED_DIALOG_H_

#include <vector>

#include "app/hub_windows.h"
#include "net/xmpp/jid.h"
#include "platform/ui/dialog_base.h"
#include "platform/ui/list_ctrl.h"

struct HubServices;

class CSubscriptionReceivedDialog : public platform_ui::DialogBase, public HubSubscriptionDialog {
  Q_OBJECT

 public:
  static constexpr int kRequestList = 1067;
  static constexpr int kCheckAll = 32849;
  static constexpr int kCloseUnanswered = 32850;

  CSubscriptionReceivedDialog(const buzz::Jid& first, const HubServices* hub);

  // HubSubscriptionDialog.
  int32_t RunModal() override { return DoModal(); }
  void AddRequest(const buzz::Jid& jid) override;

  platform_ui::ListCtrl* request_list() const { return list_; }
  bool IsChecked(int row) const;
  void SetChecked(int row, bool checked);
  // The JID of a row, as text.
  QString RowText(int row) const { return list_->GetItemText(row, 0); }

  bool OnCommand(int id) override;
  bool HasHandler(int id) const override;

 protected:
  bool OnInitDialog() override;
  // Allow and Deny: every IDCANCEL (Escape too) denies.
  void OnOK() override;
  void OnCancel() override;
  // Escape and the close button leave the requests unanswered.
  int EscapeCommand() const override { return kCloseUnanswered; }

 private:
  void InsertRow(size_t index);
  // Answers every checked row, last to first, and removes it; closes with
  // |code| once the list is empty.
  void AnswerChecked(bool allow, int code);

  const HubServices* hub_;
  std::vector<buzz::Jid> pending_;
  platform_ui::ListCtrl* list_;
};

#endif  // QUORVANE_UI_SUBSCRIPTION_RECEIVED_DIALOG_H_
