// Owner-drawn pop-ups.
#include "ui/owner_draw_menu.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include <algorithm>

#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/soft_key_bar.h"

namespace {

constexpr char kLabelProperty[] = "ownerDrawLabel";
constexpr char kIconProperty[] = "ownerDrawIcon";
constexpr char kDataProperty[] = "ownerDrawData";
// Room at an item's right for the mark of the one in force.
constexpr int kMarkWidth = 14;

// Sizes and paints the items; the menu's frame and separators stay the
// base style's.
class OwnerDrawStyle : public QProxyStyle {
 public:
  OwnerDrawStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    if (type == CT_MenuItem) {
      const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
      if (item && item->menuItemType != QStyleOptionMenuItem::Separator) {
        // At least 140 wide; wider when the label needs it, up to the
        // screen's width, so that our own labels are never cut.
        QString label = item->text;
        label.replace(QStringLiteral("&&"), QStringLiteral("&"));
        QSize fixed = OwnerDrawMenu::ItemSize();
        const int mark = item->checkType == QStyleOptionMenuItem::NotCheckable ? 0 : kMarkWidth;
        const int wanted = 20 + item->fontMetrics.horizontalAdvance(label) + 6 + mark;
        const int screen = platform_ui::DeviceScreen::Get().Size().width() - 8;
        fixed.setWidth(std::max(fixed.width(), std::min(wanted, screen)));
        return fixed;
      }
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item || item->menuItemType == QStyleOptionMenuItem::Separator) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    const auto* menu = qobject_cast<const OwnerDrawMenu*>(widget);
    const QAction* action = menu ? menu->actionAt(item->rect.center()) : nullptr;
    const QString label = action ? OwnerDrawMenu::LabelOf(action) : QString();
    const QPixmap icon = action ? action->property(kIconProperty).value<QPixmap>() : QPixmap();

    painter->save();
    const bool selected = item->state & State_Selected;
    painter->fillRect(item->rect, selected ? item->palette.highlight() : item->palette.window());
    painter->setPen(selected ? item->palette.highlightedText().color() : item->palette.text().color());
    if (!icon.isNull()) painter->drawPixmap(item->rect.left() + 2, item->rect.top() + 2, icon);
    QRect text_rect = item->rect.adjusted(20, 0, -2, 0);
    // The item that is in force now (the present status): a tick at the
    // right and its label in bold.
    if (action && action->isChecked()) {
      const QRect tick(item->rect.right() - kMarkWidth + 2, item->rect.center().y() - 4, 8, 8);
      QPen pen = painter->pen();
      pen.setWidth(2);
      painter->setPen(pen);
      painter->drawLine(tick.left(), tick.center().y(), tick.center().x() - 1, tick.bottom());
      painter->drawLine(tick.center().x() - 1, tick.bottom(), tick.right(), tick.top());
      QFont bold = painter->font();
      bold.setBold(true);
      painter->setFont(bold);
      text_rect.setRight(tick.left() - 3);
    }
    // Plain text: no mnemonic flag, one line, a tab drawn as a blank.
    QString shown = label;
    shown.replace(QLatin1Char('\t'), QLatin1Char(' '));
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shown = painter->fontMetrics().elidedText(shown, Qt::ElideRight, text_rect.width());
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter->restore();
  }
};

}  // namespace

OwnerDrawMenu::OwnerDrawMenu(QWidget* parent) : QMenu(parent), style_(std::make_unique<OwnerDrawStyle>()) {
  setStyle(style_.get());
  if (parent) setFont(parent->font());
}

OwnerDrawMenu::~OwnerDrawMenu() {
  // The style outlives every use by the menu's widgets.
  setStyle(nullptr);
}

QAction* OwnerDrawMenu::AddItem(int id, const QString& label, const QPixmap& icon, intptr_t data) {
  // The action's own text never shows; with every '&' doubled it also gives
  // the keyboard no mnemonic.
  QString escaped = label;
  escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
  escaped.replace(QLatin1Char('\t'), QLatin1Char(' '));
  QAction* action = addAction(escaped);
  action->setData(id);
  action->setProperty(kLabelProperty, label);
  action->setProperty(kIconProperty, icon);
  action->setProperty(kDataProperty, QVariant::fromValue<qlonglong>(data));
  return action;
}

void OwnerDrawMenu::MarkCurrent(QAction* item) {
  if (!item) return;
  item->setCheckable(true);
  item->setChecked(true);
  current_ = item;
}

int OwnerDrawMenu::IdOf(const QAction* action) { return action ? action->data().toInt() : 0; }

QString OwnerDrawMenu::LabelOf(const QAction* action) {
  return action ? action->property(kLabelProperty).toString() : QString();
}

intptr_t OwnerDrawMenu::DataOf(const QAction* action) {
  return action ? static_cast<intptr_t>(action->property(kDataProperty).toLongLong()) : 0;
}

QList<QAction*> OwnerDrawMenu::Items() const {
  QList<QAction*> items;
  for (QAction* action : actions()) {
    if (!action->isSeparator()) items.append(action);
  }
  return items;
}

QString OwnerDrawMenu::LabelAt(int position) const {
  const QList<QAction*> items = Items();
  if (position < 0 || position >= items.size()) return QString();
  return LabelOf(items[position]);
}

namespace {
OwnerDrawMenu::RunHook& Hook() {
  static OwnerDrawMenu::RunHook hook;
  return hook;
}
}  // namespace

void OwnerDrawMenu::SetRunHook(RunHook hook) { Hook() = std::move(hook); }

QAction* OwnerDrawMenu::Run(const QPoint& at) {
  if (Hook()) return Hook()(this, at);
  // The keyboard starts on the item marked current, so that Enter keeps it
  // and the arrows move from it.
  if (current_ && current_->isEnabled() && current_->isVisible()) {
    setActiveAction(current_);
    return exec(at);
  }
  return platform_ui::RunPopup(this, at);
}

QSize OwnerDrawMenu::ItemSize() { return QSize(platform_ui::Sx(140), platform_ui::Sy(18)); }
