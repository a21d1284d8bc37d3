// Buddy rows, drawn by hand.
#include "ui/buddy_row_delegate.h"

#include <QPainter>

#include <algorithm>

#include "app/account_images.h"
#include "app/buddy.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "platform/ui/contrast.h"
#include "ui/buddy_list_dialog.h"
#include "ui/ui_resources.h"

namespace {

// Where the mark of a buddy's own shared folder sits over the status icon.
constexpr QPoint kMarkOffset(8, 7);

// Draws |line| single-line and cut to |box|; the part matching |filter|
// (compared in upper case) is drawn again in the swapped colours.
void DrawLineWithMatch(QPainter* painter, const QFontMetrics& metrics, const QRect& box, Qt::Alignment align,
                       const QString& line, const QString& filter, const QColor& match_back,
                       const QColor& match_text) {
  const QString shown = metrics.elidedText(line, Qt::ElideRight, box.width());
  painter->drawText(box, align | Qt::TextSingleLine, shown);
  if (filter.isEmpty()) return;
  const int at = shown.toUpper().indexOf(filter.toUpper());
  if (at < 0) return;
  // Only what is shown in full is marked; an ellipsis may cut the match.
  const int length = std::min<int>(filter.size(), static_cast<int>(shown.size()) - at);
  const QString match = shown.mid(at, length);
  const int left = box.left() + metrics.horizontalAdvance(shown.left(at));
  const int top = (align & Qt::AlignBottom) ? box.bottom() + 1 - metrics.height() : box.top();
  const QRect mark(left, top, metrics.horizontalAdvance(match), metrics.height());
  painter->fillRect(mark.intersected(box), match_back);
  painter->save();
  painter->setPen(match_text);
  painter->setClipRect(box);
  painter->drawText(mark, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, match);
  painter->restore();
}

}  // namespace

BuddyRowDelegate::BuddyRowDelegate(const HubServices* hub, CBuddyListDialog* page)
    : QStyledItemDelegate(page), hub_(hub), page_(page) {}

QSize BuddyRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const int lines = hub_->preferences->compact_buddy_list() ? 1 : 2;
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
  // The desktop's own highlight may be too light for its highlight text.
  const QColor highlight_text = palette.highlightedText().color();
  const QColor highlight = platform_ui::ReadableBackground(palette.highlight().color(), highlight_text);
  const QColor plain_text = palette.buttonText().color();
  const QColor plain = platform_ui::ReadableBackground(palette.base().color(), plain_text);
  const QColor back = highlighted ? highlight : plain;
  const QColor text_colour = highlighted ? highlight_text : plain_text;
  painter->save();
  painter->fillRect(option.rect, back);
  const QRect row = option.rect;
  if (highlighted) {
    // The icons are drawn for the plain background: on the highlight some
    // (the call's dark handset) would all but vanish.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(plain);
    painter->drawRoundedRect(QRectF(QRect(row.topLeft(), StatusImageList().ImageSize())), 3, 3);
    painter->restore();
  }
  StatusImageList().Draw(painter, BuddyIconIndex(*buddy), row.topLeft());
  if (buddy->HasSharedFolder()) MarkImageList().Draw(painter, 0, row.topLeft() + kMarkOffset);
  QRect text = row.adjusted(StatusImageList().ImageSize().width() + 3, 1, -2, 0);
  painter->setPen(text_colour);
  painter->setFont(option.font);
  const QFontMetrics& metrics = option.fontMetrics;
  const QString status = buddy->GetStatusText();
  const QString& filter = page_->search_text();
  // The match is shown in the other row kind's colours.
  const QColor match_back = highlighted ? plain : highlight;
  const QColor match_text = highlighted ? plain_text : highlight_text;
  // Names and status texts come from the network: drawn as plain text.
  if (hub_->preferences->compact_buddy_list()) {
    const QString line = buddy->GetDisplayName() + QStringLiteral(" (") + status + QStringLiteral(")");
    DrawLineWithMatch(painter, metrics, text, Qt::AlignLeft | Qt::AlignTop, line, filter, match_back, match_text);
  } else {
    DrawLineWithMatch(painter, metrics, text, Qt::AlignLeft | Qt::AlignTop, buddy->GetDisplayName(), filter,
                      match_back, match_text);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                      metrics.elidedText(status, Qt::ElideRight, text.width()));
  }
  if ((option.state & QStyle::State_HasFocus) && highlighted) {
    painter->setPen(QPen(text_colour, 1, Qt::DotLine));
    painter->drawRect(row.adjusted(0, 0, -1, -1));
  }
  painter->restore();
}
