// One page of the legacy accounts dialog: the user id, password, disable
// switch and gateway of one legacy network, edited in the page's fields and
// written into the hub's record only when the dialog is confirmed.
#ifndef QUORVANE_UI_LEGACY_ACCOUNT_DIALOG_H_
#define QUORVANE_UI_LEGACY_ACCOUNT_DIALOG_H_

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <cstdint>

#include "app/hub_records.h"
#include "platform/ui/page_base.h"

struct HubServices;

class CLegacyAccountDialog : public platform_ui::PageBase {
  Q_OBJECT

 public:
  static constexpr int kUserField = 1042;
  static constexpr int kPasswordField = 1043;
  static constexpr int kDisable = 1005;
  static constexpr int kPrompt = 1047;
  static constexpr int kEditTransport = 1053;
  static constexpr int kTransportLabel = 1054;
  static constexpr int kTransportField = 1055;

  // |network| 0 MSN, 1 AIM, 2 ICQ, 3 Yahoo!.
  CLegacyAccountDialog(const HubServices* hub, int32_t network, QWidget* parent);

  // Writes the fields into the hub's record of the network.
  void Save();
  // The network's name as its tab shows it.
  static QString NetworkName(int32_t network);

  int32_t network() const { return network_; }
  QLineEdit* user_field() const { return user_; }
  QLineEdit* password_field() const { return password_; }
  QCheckBox* disable_box() const { return disable_; }
  QLineEdit* transport_field() const { return transport_; }
  QPushButton* edit_button() const { return edit_; }
  QLabel* prompt_label() const { return prompt_; }
  QLabel* transport_label() const { return transport_label_; }
  QLabel* user_label() const { return user_label_; }

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

 protected:
  void OnInitPage() override;

 private:
  void OnEditTransport();

  const HubServices* hub_;
  int32_t network_;
  LegacyAccountInfoStrt* record_;
  QLineEdit* user_;
  QLineEdit* password_;
  QCheckBox* disable_;
  QLabel* prompt_;
  QLabel* transport_label_;
  QLabel* user_label_;
  QLineEdit* transport_;
  QPushButton* edit_;
};

#endif  // QUORVANE_UI_LEGACY_ACCOUNT_DIALOG_H_
