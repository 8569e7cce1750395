#include "ui/windows/shot_toast/shot_toast.hpp"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtGui/QTextLayout>
#include <optional>
#include <utility>

#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/window/window_helpers.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/shot/shaping.hpp"

namespace orvel_ui::windows {

namespace {

// The open toast when no application state records it (tests, early start).
QPointer<QWidget>& fallback_slot() {
  static QPointer<QWidget> slot;
  return slot;
}

QPointer<QWidget>& toast_slot() {
  if (AppState* app = state::app_state_if_any()) return app->shot_toast_window;
  return fallback_slot();
}

struct WaitingToast {
  QString message;
  std::optional<ShotToastView::Action> action;
};

// The latest toast opened while a notice is up.
std::optional<WaitingToast>& waiting_behind_notice() {
  static std::optional<WaitingToast> toast;
  return toast;
}

ShotToastView* open_toast(std::unique_ptr<ShotToastView> toast);

}  // namespace

ShotToastView::ShotToastView(QString message, std::optional<Action> action, bool notice)
    : message_(std::move(message)), action_(std::move(action)), notice_(notice) {
  setObjectName(QStringLiteral("shot-toast"));
  if (!action_) setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(message_);
  if (action_) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(action_->label);
  }
  setFixedSize(action_ ? kActionWidth : kWidth, kHeight);
  QPointer<ShotToastView> self(this);
  const int close_after_ms = notice_ ? kNoticeCloseMs : action_ ? kActionAutoCloseMs : kAutoCloseMs;
  QTimer::singleShot(close_after_ms, [self] {
    // A toast replaced earlier is gone by now and closes nothing.
    if (!self) return;
    const bool notice = self->is_notice();
    auto waiting = std::exchange(waiting_behind_notice(), std::nullopt);
    close_shot_toast();
    if (notice && waiting) open_toast(std::make_unique<ShotToastView>(waiting->message, waiting->action));
  });
}

WindowOptions ShotToastView::window_options() {
  WindowOptions o;
  o.title = QStringLiteral("Orvel Shot Toast");
  o.title_bar = false;
  o.kind = WindowKind::PopUp;
  o.focus = false;
  o.show = true;
  o.movable = false;
  o.background = WindowBackground::Transparent;
  o.level = WindowLevel::Overlay;
  o.capture = CaptureVisibility::WhileRecording;
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect d = screen->geometry();
    o.display = screen;
    o.bounds = QRect(d.x() + (d.width() - kWidth) / 2, d.y() + d.height() - kHeight - 96, kWidth, kHeight);
  } else {
    o.bounds = QRect(780, 940, kWidth, kHeight);
  }
  return o;
}

void ShotToastView::sync() {
  if (!placed_ && window()->isWindow() && window() != this) {
    placed_ = true;
    native::place_toast_window(window());
    step_aside();
  }
  shape_to_pill();
  update();
}

// A self-timer pill counting down and the capture bars keep their place
// (and their chips stay readable): the toast sits just above them rather
// than over them.
void ShotToastView::step_aside() {
  AppState* app = state::app_state_if_any();
  if (app == nullptr) return;
  QWidget* w = window();
  const QPointer<QWidget> others[] = {app->shot_countdown_window, app->capture_bar_window,
                                      app->record_bar_window};
  // Moving above one may land the toast on another; each move only goes up.
  for (size_t round = 0; round < std::size(others); ++round) {
    bool moved = false;
    for (const QPointer<QWidget>& other : others) {
      if (!other || !other->window()->isVisible() || other->window() == w) continue;
      const QRect below = other->window()->frameGeometry();
      if (!w->frameGeometry().intersects(below)) continue;
      w->move(w->x(), below.top() - kCountdownGap - (w->frameGeometry().height()));
      moved = true;
    }
    if (!moved) break;
  }
}

void ShotToastView::mouseReleaseEvent(QMouseEvent* event) {
  if (!action_ || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // The toast goes first: the action may open another toast.
  std::function<void()> run = action_->run;
  close_shot_toast();
  if (run) run();
}

void ShotToastView::showEvent(QShowEvent* event) {
  View::showEvent(event);
  sync();
}

void ShotToastView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto appearance = theme::system_appearance();
  const bool dark = appearance == theme::Appearance::Dark || appearance == theme::Appearance::VibrantDark;
  p.setPen(Qt::NoPen);
  p.setBrush(dark ? QColor(0x2C, 0x2C, 0x2E, 230) : QColor(0x1D, 0x1D, 0x1F, 230));
  const QRectF pill = rect();
  p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  QFont f = font();
  f.setPixelSize(13);
  p.setFont(f);
  p.setPen(QColor(255, 255, 255, 230));
  QRectF inner = pill.adjusted(16, 0, -16, 0);
  if (action_) {
    QFont bold = f;
    bold.setWeight(QFont::DemiBold);
    const double label_w = QFontMetricsF(bold).horizontalAdvance(action_->label);
    const QRectF label(inner.right() - label_w, inner.top(), label_w, inner.height());
    p.setFont(bold);
    p.setPen(QColor(0xB0, 0xA4, 0xFF));
    p.drawText(label, Qt::AlignVCenter | Qt::AlignRight, action_->label);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 230));
    inner.setRight(label.left() - 12);
  }
  const QStringList lines = toast_lines(message_, f, inner.width());
  const QFontMetricsF fm(f);
  const double block = fm.lineSpacing() * lines.size();
  double y = inner.top() + (inner.height() - block) / 2;
  for (const QString& line : lines) {
    p.drawText(QRectF(inner.left(), y, inner.width(), fm.lineSpacing()), Qt::AlignVCenter | Qt::AlignLeft,
               line);
    y += fm.lineSpacing();
  }
}

void ShotToastView::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  shape_to_pill();
}

// Without a compositor the window itself takes the pill's outline, so its
// corners show the desktop rather than the window colour.
void ShotToastView::shape_to_pill() {
  QPainterPath pill;
  pill.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  shape_window_without_compositor(this, pill);
}

// A message wider than the pill breaks into two lines (at word boundaries
// where there are any); what a second line cannot hold ends in an ellipsis.
QStringList toast_lines(const QString& message, const QFont& font, double width) {
  const QFontMetricsF fm(font);
  if (fm.horizontalAdvance(message) <= width) return {message};
  QTextLayout layout(message, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine first = layout.createLine();
  if (!first.isValid()) {
    layout.endLayout();
    return {message};
  }
  first.setLineWidth(width);
  layout.endLayout();
  const int cut = first.textStart() + first.textLength();
  QString head = message.left(cut);
  QString rest = message.mid(cut).trimmed();
  while (head.endsWith(u' ')) head.chop(1);
  if (rest.isEmpty()) return {head};
  return {head, fm.elidedText(rest, Qt::ElideRight, width)};
}

ShotToastView* current_shot_toast() { return view_in<ShotToastView>(toast_slot().data()); }

void close_shot_toast() {
  QPointer<QWidget>& slot = toast_slot();
  if (slot) {
    QWidget* w = slot->window();
    w->hide();
    w->close();
    w->deleteLater();
  }
  slot.clear();
  waiting_behind_notice().reset();
}

namespace {

ShotToastView* open_toast(std::unique_ptr<ShotToastView> toast) {
  close_shot_toast();
  WindowOptions options = ShotToastView::window_options();
  if (options.bounds && toast->width() != options.bounds->width()) {
    options.bounds->adjust(-(toast->width() - options.bounds->width()) / 2, 0, 0, 0);
    options.bounds->setWidth(toast->width());
  }
  auto* view = open_window(std::move(toast), options);
  if (view == nullptr) {
    std::fprintf(stderr, "could not open the screenshot toast: %s\n", last_window_error().c_str());
    return nullptr;
  }
  toast_slot() = view->window();
  view->sync();
  return view;
}

ShotToastView* open_or_wait(const QString& message, std::optional<ShotToastView::Action> action) {
  if (ShotToastView* open = current_shot_toast(); open && open->is_notice()) {
    waiting_behind_notice() = WaitingToast{message, std::move(action)};
    return open;
  }
  return open_toast(std::make_unique<ShotToastView>(message, std::move(action)));
}

}  // namespace

ShotToastView* open_shot_toast(const QString& message) { return open_or_wait(message, std::nullopt); }

ShotToastView* open_shot_toast(const QString& message, ShotToastView::Action action) {
  return open_or_wait(message, std::move(action));
}

ShotToastView* open_shot_notice(const QString& message) {
  return open_toast(std::make_unique<ShotToastView>(message, std::nullopt, true));
}

}  // namespace orvel_ui::windows
