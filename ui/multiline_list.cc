// Conversation view.
#include "ui/multiline_list.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_appearance.h"
#include "app/message.h"
#include "platform/ui/color_ref.h"
#include "platform/ui/virtual_keys.h"
#include "ui/chat_fonts.h"
#include "ui/link_opener.h"

namespace {

using platform_ui::COLORREF;
using platform_ui::FromQColor;
using platform_ui::ToQColor;

// Draws items into the back buffer and counts what it drew.
class BufferPainter : public MessagePainter {
 public:
  // The palette is read once per painter. PaintItems makes a new painter for each paint, so a
  // changed palette shows at the next one. The QPainter and the emoticon list are borrowed and
  // must outlive this object.
  BufferPainter(QPainter* painter, const QRect& clip, const platform_ui::ImageList* emoticons)
      : painter_(painter), clip_(clip), emoticons_(emoticons) {
    const QPalette palette = QApplication::palette();
    highlight_ = FromQColor(palette.color(QPalette::Highlight));
    highlight_text_ = FromQColor(palette.color(QPalette::HighlightedText));
    window_text_ = FromQColor(palette.color(QPalette::WindowText));
  }

  void FillRect(int x, int y, int width, int height, uint32_t colour) override {
    painter_->fillRect(QRect(x, y, width, height), ToQColor(colour));
  }
  void DrawText(const QString& text, int x, int y, int width, int height, uint32_t colour) override {
    CountLine(y);
    painter_->setPen(ToQColor(colour));
    // Plain text on one line: no mnemonic prefix, never markup.
    painter_->drawText(QRect(x, y, width, height), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       text);
  }
  void DrawEmoticon(int number, int x, int y) override {
    CountLine(y);
    if (emoticons_) emoticons_->Draw(painter_, number, QPoint(x, y));
  }
  uint32_t HighlightColour() const override { return highlight_; }
  uint32_t HighlightTextColour() const override { return highlight_text_; }
  uint32_t WindowTextColour() const override { return window_text_; }
  int ClipTop() const override { return clip_.top(); }
  int ClipBottom() const override { return clip_.bottom(); }

  int lines() const { return lines_; }

 private:
  // Counts changes of y, not calls, so the pieces of one text line count once as long as they
  // share a y and are drawn in a row: y values 10, 10, 24 give 2.
  void CountLine(int y) {
    if (y != last_y_) ++lines_;
    last_y_ = y;
  }

  QPainter* painter_;
  QRect clip_;
  const platform_ui::ImageList* emoticons_;
  COLORREF highlight_;
  COLORREF highlight_text_;
  COLORREF window_text_;
  int lines_ = 0;
  // Far above any real position. An item scrolled partly out of view is drawn at a negative y, so
  // -1 could match a real line and leave it uncounted.
  int last_y_ = -1 << 30;
};

}  // namespace

CMultilineList::CMultilineList(CBuddyCollection* buddies, QWidget* parent)
    : QWidget(parent), buddies_(buddies) {
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background, so paintEvent must cover every pixel that the scroll bar
  // does not.
  setAttribute(Qt::WA_OpaquePaintEvent);
  bar_ = new QScrollBar(Qt::Vertical, this);
  bar_->setObjectName(QStringLiteral("scroll-bar-102"));
  bar_->hide();
  bar_->setEnabled(false);
  bar_->setFocusPolicy(Qt::NoFocus);
  connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
    // UpdateScrollBar sets the bar with its signals blocked, so this runs for moves made on the
    // bar itself. The value needs no clamping, since the bar's range already ends at total minus
    // view.
    if (value == scroll_) return;
    scroll_ = value;
    update();
  });
  platform_ui::InstallKeyHook();
  // Items are measured in the chat font: it must exist before the first
  // layout.
  ChatFont();
  PositionScrollBar();
}

CBuddy* CMultilineList::Buddy() const {
  if (!buddies_ || buddy_id_ == kNoBuddy) return nullptr;
  return buddies_->FindById(buddy_id_);
}

size_t CMultilineList::ItemCount() const {
  CBuddy* buddy = Buddy();
  return buddy ? buddy->GetHistory().size() : 0;
}

CMessage* CMultilineList::Item(size_t index) const {
  CBuddy* buddy = Buddy();
  if (!buddy || index >= buddy->GetHistory().size()) return nullptr;
  return buddy->GetHistory()[index].get();
}

void CMultilineList::SetMessages(int32_t buddy_id) {
  buddy_id_ = buddy_id;
  // Measuring comes first because GetTotalHeight reads tops_. With a total of 900 and a view of
  // 300 the list opens at 600, the very bottom, even when the last item is taller than the view;
  // ScrollToLatest differs there.
  Measure();
  const int32_t total = GetTotalHeight();
  const int32_t view = GetTextRect().height();
  scroll_ = total > view ? total - view : 0;
  UpdateScrollBar();
  update();
}

int32_t CMultilineList::GetTextWidth() const {
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The bar's width is always taken off, so showing or hiding the bar never changes the layout
  // width and cannot set off another layout. The floor of 1 keeps the width positive in a very
  // narrow widget.
  return std::max(1, width() - bar - 4);
}

int32_t CMultilineList::GetTotalHeight() const { return tops_.empty() ? 0 : tops_.back(); }

QRect CMultilineList::GetTextRect() const {
  QRect rect = this->rect();
  // isHidden() rather than isVisible(): a bar that was told to show counts here even while the
  // list itself is not on screen yet.
  if (!bar_->isHidden()) rect.setRight(rect.right() - bar_->width());
  return rect;
}

void CMultilineList::Measure() {
  const size_t count = ItemCount();
  const int32_t width = GetTextWidth();
  // tops_ always gets one entry more than there are items. Heights 40, 60 and 20 give 0, 40, 100,
  // 120, so item i spans tops_[i] to tops_[i + 1] and an empty list still holds the leading 0.
  tops_.assign(1, 0);
  tops_.reserve(count + 1);
  for (size_t i = 0; i < count; ++i) {
    CMessage* item = Item(i);
    // An item laid out for another width (or not yet) is laid out for this
    // one; the rest keep the layout they have.
    if (item->message_width != width || item->height == 0 ||
        item->layout_generation != ChatAppearance::Get().generation)
      item->SetWidth(width);
    tops_.push_back(tops_.back() + item->height);
  }
  // paintEvent compares these two with the current width and generation to tell whether tops_ is
  // stale.
  measured_width_ = width;
  measured_generation_ = ChatAppearance::Get().generation;
}

void CMultilineList::ScrollToLatest() {
  Measure();
  const size_t count = ItemCount();
  if (count == 0) {
    SetScroll(0);
    UpdateScrollBar();
    update();
    return;
  }
  const int32_t total = GetTotalHeight();
  const int32_t view = GetTextRect().height();
  if (total > view) {
    const int32_t last = tops_[count] - tops_[count - 1];
    // With a total of 1000 and a view of 300, a last item of 80 gives 700, the end of the content.
    // A last item of 500 gives 500, which is its own top.
    SetScroll(total - std::max(last, view));
  } else {
    SetScroll(0);
  }
  UpdateScrollBar();
  update();
}

bool CMultilineList::IsScrolledToEnd() const {
  const int32_t total = GetTotalHeight();
  const int32_t view = GetTextRect().height();
  if (view >= total) return true;
  // Less than one line short of the end still counts as the end. With a total of 1000, a view of
  // 300 and lines of 16, any position from 685 on qualifies.
  return scroll_ > total - view - ChatAppearance::Get().line_height;
}

void CMultilineList::SetScroll(int32_t position) {
  const int32_t total = GetTotalHeight();
  const int32_t view = GetTextRect().height();
  // The inner max keeps the upper bound from falling below 0 when the content is shorter than the
  // view; std::clamp is undefined for reversed bounds. Callers update the bar and repaint
  // themselves.
  scroll_ = std::clamp(position, 0, std::max(0, total - view));
}

void CMultilineList::ScrollLineUp() {
  SetScroll(scroll_ - ChatAppearance::Get().line_height);
  UpdateScrollBar();
  update();
}

void CMultilineList::ScrollLineDown() {
  const int32_t total = GetTotalHeight();
  const int32_t view = GetTextRect().height();
  const int32_t line = ChatAppearance::Get().line_height;
  // Stops exactly at the last pixel of the content.
  if (scroll_ + view + line <= total)
    scroll_ += line;
  else if (scroll_ + view < total)
    scroll_ = total - view;
  UpdateScrollBar();
  update();
}

void CMultilineList::PositionScrollBar() {
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  bar_->setGeometry(width() - bar, 0, bar, height());
}

void CMultilineList::UpdateScrollBar() {
  const int32_t total = GetTotalHeight();
  const int32_t view = height();
  // Without the blocker, setRange could pull the bar's old value into the new range and emit
  // valueChanged, and the handler would overwrite scroll_ before setValue below reads it.
  QSignalBlocker quiet(bar_);
  if (view < total) {
    bar_->setEnabled(true);
    bar_->show();
    bar_->setRange(0, total - view);
    bar_->setPageStep(view);
    bar_->setSingleStep(ChatAppearance::Get().line_height);
    bar_->setValue(scroll_);
  } else if (bar_->isEnabled() || bar_->isVisible()) {
    bar_->setEnabled(false);
    bar_->hide();
  }
}

std::vector<QString> CMultilineList::ItemTexts() const {
  std::vector<QString> texts;
  for (size_t i = 0; i < ItemCount(); ++i) texts.push_back(Item(i)->text);
  return texts;
}

void CMultilineList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PositionScrollBar();
  ItemsChanged();
}

void CMultilineList::ItemsChanged() {
  // Asked before Measure(), while tops_ still holds the old heights; afterwards a grown last item
  // would make a list at its end look scrolled away from it. A list not at its end keeps its
  // position, clamped to the new total.
  const bool at_end = IsScrolledToEnd();
  Measure();
  if (at_end)
    ScrollToLatest();
  else
    SetScroll(scroll_);
  UpdateScrollBar();
  update();
}

bool CMultilineList::PrepareBackBuffer(bool force) {
  const QSize size = this->size();
  // A widget without area has nothing to paint on, and a QPainter cannot open a null pixmap, so
  // paintEvent stops on false.
  if (size.isEmpty()) return false;
  if (back_.isNull() || back_.size() != size || force) {
    back_ = QPixmap(size);
    ++back_buffer_builds_;
  }
  return !back_.isNull();
}

void CMultilineList::paintEvent(QPaintEvent*) {
  ChatAppearance& look = ChatAppearance::Get();
  // Items laid out anew elsewhere (another chat font) change their heights.
  if (tops_.size() != ItemCount() + 1 || measured_width_ != GetTextWidth() ||
      measured_generation_ != look.generation || look.fonts_changed)
    Measure();
  if (!PrepareBackBuffer(look.fonts_changed)) return;
  // Cleared only once the buffer has been rebuilt. If PrepareBackBuffer fails, the flag stays set
  // and the next paint tries again.
  look.fonts_changed = false;
  const QRect rect = GetTextRect();
  {
    // The inner scope ends this painter before back_ is drawn into the window.
    QPainter buffer(&back_);
    buffer.setFont(ChatFont());
    PaintItems(buffer, rect);
  }
  QPainter window(this);
  window.drawPixmap(rect.topLeft(), back_, rect);
  if (hasFocus()) {
    window.setPen(palette().color(QPalette::Highlight));
    window.setBrush(Qt::NoBrush);
    // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width and
    // height, so the frame is shrunk to keep its right and bottom edges inside the widget.
    window.drawRect(this->rect().adjusted(0, 0, -1, -1));
  }
}

void CMultilineList::PaintItems(QPainter& painter, const QRect& rect) {
  const ChatAppearance& look = ChatAppearance::Get();
  painter.fillRect(rect, palette().color(QPalette::Base));
  BufferPainter items(&painter, rect, emoticons_);
  items_drawn_ = 0;
  const size_t count = ItemCount();
  // The first item whose bottom lies below the scroll position.
  auto first = std::upper_bound(tops_.begin() + 1, tops_.end(), scroll_);
  // The search skips the leading 0 and finds a bottom edge, so one is taken off to get the item.
  // With tops_ 0, 40, 100, 120 and scroll_ 40 it finds 100 and starts at item 1. tops_ must not be
  // empty here; paintEvent measures first.
  size_t index = static_cast<size_t>(first - tops_.begin() - 1);
  const int32_t text_width = GetTextWidth();
  for (; index < count; ++index) {
    // Negative for an item that begins above the view: a top of 40 with scroll_ at 50 gives -10.
    const int y = rect.top() - scroll_ + tops_[index];
    if (y > rect.bottom()) break;
    CMessage* item = Item(index);
    const COLORREF band = item->message_type != CMessage::kReceived ? look.my_background
                                                                    : look.your_background;
    // The band fills the whole text rectangle, while the item's text keeps to the narrower layout
    // width.
    painter.fillRect(QRect(rect.left(), y, rect.width(), item->height), ToQColor(band));
    item->Draw(items, y, text_width);
    ++items_drawn_;
  }
  lines_drawn_ = items.lines();
}

void CMultilineList::wheelEvent(QWheelEvent* event) {
  if (event->angleDelta().y() < 0)
    ScrollLineDown();
  else
    ScrollLineUp();
  event->accept();
}

// The outputs are written only when an item is found, so callers set their own defaults.
CMessage* CMultilineList::FindSelectedItem(int* index, bool* in_view) const {
  const int32_t view = GetTextRect().height();
  for (size_t i = 0; i < ItemCount(); ++i) {
    CMessage* item = Item(i);
    if (!item->HasSelection()) continue;
    if (index) *index = static_cast<int>(i);
    if (in_view) {
      // Only the bottom edge decides whether the item is in view. With scroll_ at 0 and a view of
      // 80, an item ending at 100 is not in view even though its top shows.
      const int32_t bottom = i + 1 < tops_.size() ? tops_[i + 1] : 0;
      *in_view = bottom >= scroll_ && bottom <= scroll_ + view;
    }
    return item;
  }
  return nullptr;
}

CMessage* CMultilineList::SelectAt(const QPoint& point) {
  // Done before any hit test, so a tap on empty space still drops the old selection.
  if (CMessage* selected = FindSelectedItem()) selected->ClearSelection();
  const QRect rect = GetTextRect();
  if (!rect.contains(point)) return nullptr;
  // From widget to content coordinates: scroll_ 50 and a tap at y 10 give 60. With tops_ 0, 40,
  // 100 that is item 1, 20 pixels below its top.
  const int32_t content_y = scroll_ - rect.top() + point.y();
  auto after = std::upper_bound(tops_.begin() + 1, tops_.end(), content_y);
  if (after == tops_.end()) return nullptr;
  const size_t index = static_cast<size_t>(after - tops_.begin() - 1);
  CMessage* item = Item(index);
  // tops_ may still describe a history whose buddy is gone, so an index found in it need not have
  // an item.
  if (!item) return nullptr;
  item->SelectAt(point.x(), content_y - tops_[index]);
  // Returned whatever the item's own SelectAt found at the point.
  return item;
}

void CMultilineList::ActivateItem(CMessage* item) {
  // The cast gives both arms of the conditional the same type, MessageActions&.
  item->Activate(actions_ ? *actions_ : static_cast<MessageActions&>(LinkOpener::Get()));
}

void CMultilineList::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  // The first two pixels are the band's margin: a tap there selects nothing.
  if (event->position().x() > 2) {
    SelectAt(event->position().toPoint());
    update();
  }
  QWidget::mousePressEvent(event);
}

void CMultilineList::mouseDoubleClickEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->position().x() > 2) {
    // Selects afresh, so what gets activated is what lies under this tap and not an earlier
    // selection.
    if (CMessage* item = SelectAt(event->position().toPoint())) {
      update();
      ActivateItem(item);
    }
  }
  QWidget::mouseDoubleClickEvent(event);
}

void CMultilineList::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void CMultilineList::focusOutEvent(QFocusEvent* event) {
  // A selection lasts only while the list has the focus.
  if (CMessage* selected = FindSelectedItem()) selected->ClearSelection();
  QWidget::focusOutEvent(event);
  update();
}

// An item whose bottom just touches scroll_ still counts, the same limit FindSelectedItem uses for
// in_view. Returns -1 for an empty list.
int CMultilineList::FirstVisibleItem() const {
  for (size_t i = 0; i < ItemCount(); ++i)
    if (tops_[i + 1] >= scroll_) return static_cast<int>(i);
  return -1;
}

// Gives the last item whose bottom fits in the view, so the result can be one less than
// FirstVisibleItem(). A single item of 500 in a view of 300 gives -1 at scroll position 0.
int CMultilineList::LastVisibleItem() const {
  const int32_t bottom = scroll_ + GetTextRect().height();
  const size_t count = ItemCount();
  for (size_t i = 0; i < count; ++i)
    if (tops_[i + 1] > bottom) return static_cast<int>(i) - 1;
  return static_cast<int>(count) - 1;
}

void CMultilineList::EnsureLineVisible(int index, int line, bool down) {
  CMessage* item = Item(static_cast<size_t>(index));
  if (!item) return;
  int top = 0;
  int line_height = 0;
  item->GetLineSpan(line, &top, &line_height);
  const int32_t y = tops_[static_cast<size_t>(index)] + top;
  const int32_t view = GetTextRect().height();
  // An item taller than the view is left where it is, whichever line was selected.
  if (item->height > view) return;
  for (;;) {
    if (y >= scroll_ && y + line_height <= scroll_ + view) return;
    const int32_t before = scroll_;
    if (down) {
      if (IsScrolledToEnd()) return;
      ScrollLineDown();
    } else {
      if (scroll_ <= 0) return;
      ScrollLineUp();
    }
    // A step that moves nothing would repeat forever, so it ends the loop.
    if (scroll_ == before) return;
  }
}

bool CMultilineList::SelectPreviousLink(int first_visible, int selected) {
  CMessage* item = Item(static_cast<size_t>(selected));
  int line = 0;
  int k = 0;
  int count = 0;
  item->GetSelectionInfo(&line, &k, &count);
  // k counts from 1, so only from 2 on is there an earlier link in the same item. Otherwise the
  // search goes up item by item to the first visible one.
  if (k >= 2 && item->SelectPrevious(&line)) {
    EnsureLineVisible(selected, line, false);
    return true;
  }
  for (int i = selected - 1; i >= first_visible && i >= 0; --i) {
    CMessage* other = Item(static_cast<size_t>(i));
    if (other->SelectPrevious(&line)) {
      // The old selection goes only after another item has taken one. When the search fails it
      // stays, and the caller scrolls instead.
      item->ClearSelection();
      EnsureLineVisible(i, line, false);
      return true;
    }
  }
  return false;
}

bool CMultilineList::SelectNextLink(int selected, int last_visible) {
  CMessage* item = Item(static_cast<size_t>(selected));
  int line = 0;
  int k = 0;
  int count = 0;
  item->GetSelectionInfo(&line, &k, &count);
  // The mirror of SelectPreviousLink: another link follows in this item only while k is below
  // count.
  if (k < count && item->SelectNext(&line)) {
    EnsureLineVisible(selected, line, true);
    return true;
  }
  for (int i = selected + 1; i <= last_visible; ++i) {
    CMessage* other = Item(static_cast<size_t>(i));
    if (other->SelectNext(&line)) {
      item->ClearSelection();
      EnsureLineVisible(i, line, true);
      return true;
    }
  }
  return false;
}

bool CMultilineList::SelectLastVisibleLink(int first_visible, int last_visible) {
  int line = 0;
  for (int i = last_visible; i >= first_visible && i >= 0; --i) {
    if (Item(static_cast<size_t>(i))->SelectPrevious(&line)) {
      EnsureLineVisible(i, line, false);
      return true;
    }
  }
  return false;
}

bool CMultilineList::SelectFirstVisibleLink(int first_visible, int last_visible) {
  int line = 0;
  for (int i = std::max(first_visible, 0); i <= last_visible; ++i) {
    if (Item(static_cast<size_t>(i))->SelectNext(&line)) {
      EnsureLineVisible(i, line, true);
      return true;
    }
  }
  return false;
}

bool CMultilineList::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (!key.down || key.target != this) return false;
  // The history may have gained or lost items since the last paint, and the calls below index
  // tops_ by the current item count.
  if (tops_.size() != ItemCount() + 1) Measure();
  const int first = FirstVisibleItem();
  const int last = LastVisibleItem();
  int selected = -1;
  bool in_view = false;
  CMessage* item = FindSelectedItem(&selected, &in_view);
  switch (key.vk) {
    case platform_ui::VK_UP: {
      bool moved = false;
      // A selection scrolled out of view is dropped, so the search starts from what the user sees
      // and does not jump back to it.
      if (item && !in_view) {
        item->ClearSelection();
        item = nullptr;
      }
      if (!item)
        moved = last >= 0 && SelectLastVisibleLink(first, last);
      else
        moved = SelectPreviousLink(first, selected);
      if (moved) {
        update();
        return true;
      }
      // With no link to move to and nothing left to scroll, the key is reported as unhandled.
      if (IsScrolledToTop()) return false;
      ScrollLineUp();
      return true;
    }
    case platform_ui::VK_DOWN: {
      bool moved = false;
      if (item && !in_view) {
        item->ClearSelection();
        item = nullptr;
      }
      if (!item)
        moved = first >= 0 && SelectFirstVisibleLink(first, std::max(last, first));
      else
        moved = SelectNextLink(selected, std::max(last, selected));
      if (moved) {
        update();
        return true;
      }
      if (IsScrolledToEnd()) return false;
      ScrollLineDown();
      return true;
    }
    case platform_ui::VK_RETURN:
      if (!item) return false;
      // Enter never opens a link in an item that is out of view; it only clears the selection.
      if (in_view)
        ActivateItem(item);
      else
        item->ClearSelection();
      update();
      return true;
    default:
      return false;
  }
}
