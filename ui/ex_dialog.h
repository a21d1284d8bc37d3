// The dialog base that paints a title band across the top of its client
// area (the file-selection dialog builds on it), and its painter.
#ifndef QUORVANE_UI_EX_DIALOG_H_
#define QUORVANE_UI_EX_DIALOG_H_

#include <QFont>
#include <QString>

#include "platform/ui/dc.h"
#include "platform/ui/dialog_base.h"

// Paints the band: the title in bold and a black line under it.
class CExDlgEngine {
 public:
  CExDlgEngine();
  virtual ~CExDlgEngine() = default;

  int header_height() const { return header_height_; }
  const QFont& font() const { return font_; }
  // Draws |title| into the band of a client area |client_width| wide; an
  // empty title draws nothing.
  void PaintHeader(platform_ui::Dc* dc, const QString& title, int client_width) const;

 private:
  int header_height_;
  QFont font_;
};

class CExDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  // Template 130, no parent.
  CExDialog();
  ~CExDialog() override;

  const QString& title() const { return title_; }
  const CExDlgEngine& engine() const { return engine_; }

 protected:
  // Called with the paint context after the band; draws nothing here.
  virtual void PaintExtra(platform_ui::Dc* dc) { (void)dc; }
  void paintEvent(QPaintEvent* event) override;

  QString title_;

 private:
  CExDlgEngine engine_;
};

#endif  // QUORVANE_UI_EX_DIALOG_H_
