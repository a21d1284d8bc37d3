// A yes-or-no question with a text of the core's own (an incoming call, a
// file offer) above "Ok" and "Cancel"; the core ends it with code 3 when
// what it asks about goes away first.
#ifndef QUORVANE_UI_MY_TEXT_DIALOG_H_
#define QUORVANE_UI_MY_TEXT_DIALOG_H_

#include <QLabel>
#include <QString>

#include <cstdint>

#include "app/hub_windows.h"
#include "platform/ui/dialog_base.h"

struct HubServices;

class CMyTextDialog : public platform_ui::DialogBase, public HubQuestionDialog {
  Q_OBJECT

 public:
  static constexpr int kText = 1015;
  static constexpr int32_t kEndedFromOutside = 3;

  // |flag| is 1 for a call question, 0 for an offer; the dialog does not
  // read it.
  CMyTextDialog(const HubServices* hub, const QString& text, int32_t flag);

  // HubQuestionDialog.
  int32_t RunModal() override { return DoModal(); }
  void End(int32_t code) override { EndDialog(code); }

  QLabel* text_label() const { return label_; }

 protected:
  // A question (a call, a file offer) is answered only by its soft keys:
  // Escape and the close button never decline it.
  int EscapeCommand() const override { return 0; }
  bool OnInitDialog() override;

 private:
  const HubServices* hub_;
  QString text_;
  int32_t flag_;
  QLabel* label_;
};

#endif  // QUORVANE_UI_MY_TEXT_DIALOG_H_
