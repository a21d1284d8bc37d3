// Buddy rows, drawn by hand.
#include "ui/buddy_row_delegate.h"

#include <QPainter>

#include <algorithm>

#include "app/buddy.h"
#include "app/main_app.h"
#include "ui/buddy_list_dialog.h"
#include "ui/ui_resources.h"

BuddyRowDelegate::BuddyRowDelegate(CMainApp* app, CBuddyListDialog* page)
    : QStyledItemDelegate(page), app_(app), page_(page) {}

QSize BuddyRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const int lines = app_->GetCompactBuddyList() ? 1 : 2;
  const int height = std::max(option.fontMetrics.height() * lines,
                              StatusImageList().ImageSize().height()) + 2;
  return QSize(option.rect.width(), height);
}

void BuddyRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  CBuddy* buddy = page_->BuddyOfRow(index.row());
  if (!buddy) return;
  const bool highlighted = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  painter->save();
  painter->fillRect(option.rect, highlighted ? palette.highlight() : palette.base());
  const QColor text_colour = highlighted ? palette.highlightedText().color() : palette.buttonText().color();
  const QRect row = option.rect;
  StatusImageList().Draw(painter, app_->GetBuddyIconIndex(buddy), row.topLeft());
  QRect text = row.adjusted(StatusImageList().ImageSize().width() + 3, 1, -2, 0);
  painter->setPen(text_colour);
  painter->setFont(option.font);
  const QFontMetrics& metrics = option.fontMetrics;
  const QString status = buddy->GetStatusText();
  // Names and status texts come from the network: drawn as plain text.
  if (app_->GetCompactBuddyList()) {
    const QString line = buddy->GetDisplayName() + QStringLiteral(" (") + status + QStringLiteral(")");
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      metrics.elidedText(line, Qt::ElideRight, text.width()));
  } else {
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      metrics.elidedText(buddy->GetDisplayName(), Qt::ElideRight, text.width()));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                      metrics.elidedText(status, Qt::ElideRight, text.width()));
  }
  if ((option.state & QStyle::State_HasFocus) && highlighted) {
    painter->setPen(QPen(text_colour, 1, Qt::DotLine));
    painter->drawRect(row.adjusted(0, 0, -1, -1));
  }
  painter->restore();
}
