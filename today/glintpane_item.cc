// Drawing, refresh queries and activation of the status item.
#include "today/glintpane_item.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>

#include "today/glintpane_shared_data.h"

// Outside any namespace, as Qt wants: registers the item's icons, which a
// static library does not do by itself.
static void RegisterGlintpaneResources() { Q_INIT_RESOURCE(glintpane); }

namespace {

// Resource names of the icons; the numbers are the icons' resource ids.
constexpr char kIconOnline[] = ":/glintpane/26007.png";
constexpr char kIconAway[] = ":/glintpane/26008.png";
constexpr char kIconOffline[] = ":/glintpane/26009.png";
constexpr char kIconBusy[] = ":/glintpane/26010.png";
constexpr char kIconProgram[] = ":/glintpane/26011.png";

bool PrimaryLanguageIsCjk() {
  // The user's locale chooses: it is the one the user reads in.
  switch (QLocale().language()) {
    case QLocale::Chinese:
    case QLocale::Japanese:
    case QLocale::Korean:
      return true;
    default:
      return false;
  }
}

}  // namespace

int ScaleDesign(int value, int density) {
  const int magnitude = (std::abs(value) * density + 48) / 96;
  return value < 0 ? -magnitude : magnitude;
}

GlintpaneFontChoice ChooseItemFont(int density_y, bool cjk) {
  const double per_inch = cjk ? 1.0 / 9.0 : 1.0 / 8.0;
  return {static_cast<int>(density_y * per_inch + 0.5), cjk ? QFont::Bold : QFont::Normal};
}

GlintpaneItem::GlintpaneItem(QWidget* parent, GlintpaneSharedData* shared, GlintpaneDensity density)
    : QWidget(parent), shared_(shared), density_(density) {
  RegisterGlintpaneResources();
  if (density_.x <= 0) density_.x = logicalDpiX();
  if (density_.y <= 0) density_.y = logicalDpiY();
  setObjectName(QStringLiteral("GlintpaneScreen"));
  // The Today screen's own background shows through.
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

GlintpaneItem::~GlintpaneItem() {
  if (activation_thread_.joinable()) activation_thread_.join();
}

bool GlintpaneItem::LookFor(int32_t status, QString* text, const char** icon) {
  switch (status) {
    case GlintpaneSharedData::kOffline:
      *text = QStringLiteral("Offline");
      *icon = kIconOffline;
      return true;
    case GlintpaneSharedData::kOnline:
      *text = QStringLiteral("Online");
      *icon = kIconOnline;
      return true;
    case GlintpaneSharedData::kBusy:
      *text = QStringLiteral("Busy");
      *icon = kIconBusy;
      return true;
    case GlintpaneSharedData::kAway:
      *text = QStringLiteral("Away");
      *icon = kIconAway;
      return true;
    case GlintpaneSharedData::kNotRunning:
      *text = QString::fromLatin1(kProductName);
      *icon = kIconProgram;
      return true;
    default:
      return false;
  }
}

QPixmap GlintpaneItem::Icon(const char* name) const { return QPixmap(QString::fromLatin1(name)); }

bool GlintpaneItem::QueryRefreshCache(TodayListItem* item) {
  // Never waits for an activation: the next query reaps instead.
  if (std::unique_lock<std::mutex> lock(activation_mutex_, std::try_to_lock); lock.owns_lock()) {
    activation_.ReapStarted();
  }
  if (!item) return false;
  bool answer = false;
  if (item->cyp == 0) {
    item->cyp = ScaleY(20);
    answer = true;
  }
  if (shared_->TakeRefresh()) answer = true;
  return answer;
}

void GlintpaneItem::Activate() {
  if (activating_.exchange(true)) return;
  // The previous activation has ended (it cleared the flag as its last act).
  if (activation_thread_.joinable()) activation_thread_.join();
  activation_thread_ = std::thread([this] {
    MessengerActivation::Result result;
    {
      std::lock_guard<std::mutex> lock(activation_mutex_);
      result = activation_.Activate();
    }
    const bool gone = result == MessengerActivation::Result::kSettingsGone;
    // The Today screen draws the item again at its next query.
    if (settings_gone_.exchange(gone) != gone) shared_->RequestRefresh();
    activating_.store(false);
  });
}

bool GlintpaneItem::event(QEvent* event) {
  if (event->type() != kTodayMessageEvent) return QWidget::event(event);
  auto* message = static_cast<TodayMessageEvent*>(event);
  switch (message->message) {
    case WM_TODAYCUSTOM_QUERYREFRESHCACHE:
      message->result = QueryRefreshCache(message->item) ? 1 : 0;
      break;
    case WM_TODAYCUSTOM_ACTION:
      Activate();
      message->result = 0;
      break;
    default:  // the cache holds nothing to clear
      message->result = 0;
      break;
  }
  return true;
}

void GlintpaneItem::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Activate();
  }
  event->accept();
}

void GlintpaneItem::paintEvent(QPaintEvent*) {
  QString text;
  const char* icon = nullptr;
  // Each value is read once, so one drawing never mixes two states.
  const int32_t status = shared_->status();
  const int32_t unread = shared_->unread();
  if (!LookFor(status, &text, &icon)) return;
  if (status == GlintpaneSharedData::kNotRunning && settings_gone_.load()) {
    text = QString::fromLatin1(kSettingsGoneText);
  }

  QPainter painter(this);
  const GlintpaneFontChoice choice = ChooseItemFont(density_.y, PrimaryLanguageIsCjk());
  QFont font = QApplication::font();
  font.setPixelSize(choice.pixel_height);
  font.setWeight(static_cast<QFont::Weight>(choice.weight));
  painter.setFont(font);
  // The Today screen's text colour.
  const QWidget* screen = parentWidget();
  painter.setPen((screen ? screen : this)->palette().color(QPalette::WindowText));

  const QRect client = rect();
  painter.drawPixmap(ScaleX(2), ScaleY(3), Icon(icon));
  const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  QRect text_rect(QPoint(ScaleX(28), client.top()), client.bottomRight());
  const int right = painter.boundingRect(text_rect, flags, text).right() + 1;
  painter.drawText(text_rect, flags, text);
  if (unread == 0) return;
  painter.drawPixmap(right + ScaleX(5), ScaleY(3), Icon(kIconProgram));
  QRect unread_rect(QPoint(right + ScaleX(25), client.top()), client.bottomRight());
  painter.drawText(unread_rect, flags, QString::fromLatin1(kUnreadText));
}
