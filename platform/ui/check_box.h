// A check box whose label wraps onto further lines within its rectangle (the
// handheld's multi-line check box), drawn as plain text: no mnemonic, no
// markup.
#ifndef QUORVANE_PLATFORM_UI_CHECK_BOX_H_
#define QUORVANE_PLATFORM_UI_CHECK_BOX_H_

#include <QCheckBox>

namespace platform_ui {

class CheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit CheckBox(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // Whether the wrapped label fits the box's rectangle (nothing is cut).
  bool TextFits() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  QRect IndicatorRect() const;
  QRect TextRect() const;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_CHECK_BOX_H_
