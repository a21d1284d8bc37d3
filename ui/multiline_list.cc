// Conversation view.
#include "ui/multiline_list.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/message.h"

namespace {

constexpr int kMargin = 2;
constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

QColor ItemColour(const CMessage& item) {
  switch (item.message_type) {
    case CMessage::kSent:
      return QColor(0, 0, 160);
    case CMessage::kStatus:
      return QColor(128, 128, 128);
    default:
      return QColor(0, 0, 0);
  }
}

}  // namespace

CMultilineList::CMultilineList(CBuddyCollection* buddies, QWidget* parent)
    : QAbstractScrollArea(parent), buddies_(buddies) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPalette white = viewport()->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::Base, Qt::white);
  viewport()->setPalette(white);
  viewport()->setAutoFillBackground(true);
}

const std::vector<const CMessage*> CMultilineList::Items() const {
  std::vector<const CMessage*> items;
  if (!buddies_ || buddy_id_ == kNoBuddy) return items;
  CBuddy* buddy = buddies_->FindById(buddy_id_);
  if (!buddy) return items;
  for (const auto& held : buddy->GetHistory()) items.push_back(held.get());
  return items;
}

void CMultilineList::SetMessages(int32_t buddy_id) {
  buddy_id_ = buddy_id;
  measured_width_ = -1;
  tops_.clear();
  ScrollToLatest();
}

int32_t CMultilineList::GetTextWidth() const {
  return std::max(1, viewport()->width() - 2 * kMargin);
}

int CMultilineList::ItemHeight(const CMessage& item) const {
  // Plain text: the layout never reads markup.
  const QRect bound = fontMetrics().boundingRect(QRect(0, 0, GetTextWidth(), 1 << 24), kFlags,
                                                 item.text);
  return std::max(bound.height(), fontMetrics().height()) + kMargin;
}

void CMultilineList::Measure() {
  const auto items = Items();
  const int width = GetTextWidth();
  // Items measured before at this width keep their tops; only new ones are
  // measured, so a growing conversation costs one item per line received.
  if (width != measured_width_ || tops_.size() > items.size() + 1 || tops_.empty()) {
    tops_.assign(1, 0);
    measured_width_ = width;
  }
  for (size_t i = tops_.size() - 1; i < items.size(); ++i) {
    tops_.push_back(tops_.back() + ItemHeight(*items[i]));
  }
  const int total = tops_.back();
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(fontMetrics().height());
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
}

void CMultilineList::ScrollToLatest() {
  Measure();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  viewport()->update();
}

bool CMultilineList::IsScrolledToEnd() const {
  return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

std::vector<QString> CMultilineList::ItemTexts() const {
  std::vector<QString> texts;
  for (const CMessage* item : Items()) texts.push_back(item->text);
  return texts;
}

void CMultilineList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const bool at_end = IsScrolledToEnd();
  Measure();
  if (at_end) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CMultilineList::paintEvent(QPaintEvent*) {
  const auto items = Items();
  if (tops_.size() != items.size() + 1 || measured_width_ != GetTextWidth()) Measure();
  QPainter painter(viewport());
  const int offset = verticalScrollBar()->value();
  const int bottom = offset + viewport()->height();
  // The first item in view, by binary search over the tops.
  auto first = std::upper_bound(tops_.begin(), tops_.end(), offset);
  size_t index = first == tops_.begin() ? 0 : static_cast<size_t>(first - tops_.begin() - 1);
  for (; index < items.size() && tops_[index] < bottom; ++index) {
    const CMessage& item = *items[index];
    painter.setPen(ItemColour(item));
    const QRect rect(kMargin, tops_[index] - offset, GetTextWidth(),
                     tops_[index + 1] - tops_[index]);
    painter.drawText(rect, kFlags, item.text);
  }
}
