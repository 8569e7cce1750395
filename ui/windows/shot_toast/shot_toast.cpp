#include "ui/windows/shot_toast/shot_toast.hpp"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtGui/QTextLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <utility>

#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/shot_controls/shaping.hpp"

namespace orvel_ui::windows {

namespace {

// The open toast when no application state records it (tests, early start).
QPointer<QWidget>& fallback_slot() {
  static QPointer<QWidget> slot;
  return slot;
}

QWidget* toast_window() {
  if (AppState* app = state::app_state_if_any()) return app->registry.registered(WindowSlot::ShotToast);
  return fallback_slot();
}

void set_toast_window(QWidget* window) {
  if (AppState* app = state::app_state_if_any()) {
    if (window != nullptr) {
      app->registry.open(WindowSlot::ShotToast, window);
    } else {
      app->registry.forget(WindowSlot::ShotToast);
    }
    return;
  }
  fallback_slot() = window;
}

struct WaitingToast {
  QString message;
  std::optional<ShotToastView::Action> action;
  QString path;
};

// The latest toast opened while a notice is up.
std::optional<WaitingToast>& waiting_behind_notice() {
  static std::optional<WaitingToast> toast;
  return toast;
}

ShotToastView* open_toast(std::unique_ptr<ShotToastView> toast);

}  // namespace

ShotToastView::ShotToastView(QString message, std::optional<Action> action, bool notice, QString path)
    : message_(std::move(message)), path_(std::move(path)), action_(std::move(action)), notice_(notice) {
  setObjectName(QStringLiteral("shot-toast"));
  // Clicks go through a toast with nothing to click, unless it names a path
  // whose tooltip may be wanted.
  if (!action_ && path_.isEmpty()) setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(message_);
  if (action_) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(action_->label);
  }
  // A notice is read, not glanced at: wider. Every toast is as tall as the
  // lines its whole message takes; two fit the pill's own height.
  const int width = notice_ || action_ ? kActionWidth : kWidth;
  setFixedSize(width, kHeight);
  const int lines = static_cast<int>(shown_lines().size());
  if (notice_ || lines > 2) {
    const int spacing = static_cast<int>(std::ceil(QFontMetricsF(text_font()).lineSpacing()));
    setFixedSize(width, std::max(kHeight, lines * spacing + 24));
  }
  QPointer<ShotToastView> self(this);
  close_after_ms_ = std::max(notice_   ? kNoticeCloseMs
                             : action_ ? kActionAutoCloseMs
                                       : kAutoCloseMs,
                             toast_reading_ms(message_));
  QTimer::singleShot(close_after_ms_, [self] {
    // A toast replaced earlier is gone by now and closes nothing.
    if (!self) return;
    const bool notice = self->is_notice();
    auto waiting = std::exchange(waiting_behind_notice(), std::nullopt);
    close_shot_toast();
    if (notice && waiting)
      open_toast(std::make_unique<ShotToastView>(waiting->message, waiting->action, false, waiting->path));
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
  if (QScreen* screen = pointer_screen()) {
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
  // A shortened message is whole in the tooltip.
  const QStringList lines = shown_lines();
  setToolTip(lines.join(QString()).remove(u' ') == QString(message_).remove(u' ') ? QString() : message_);
  update();
}

QFont ShotToastView::text_font() const {
  QFont f = font();
  f.setPixelSize(13);
  return f;
}

QRectF ShotToastView::text_rect() const {
  QRectF inner = QRectF(rect()).adjusted(16, 0, -16, 0);
  if (action_) {
    QFont bold = text_font();
    bold.setWeight(QFont::DemiBold);
    const double label_w = QFontMetricsF(bold).horizontalAdvance(action_->label);
    inner.setRight(inner.right() - label_w - 12);
  }
  return inner;
}

QStringList ShotToastView::shown_lines() const {
  return toast_lines(message_, text_font(), text_rect().width(), path_, kNoticeLines);
}

int toast_reading_ms(const QString& message) {
  // About seventeen characters a second, after a glance's worth that the
  // shortest toast has anyway.
  constexpr int kGlanced = 40;
  constexpr int kPerCharacterMs = 60;
  const auto extra = std::max<qsizetype>(0, message.size() - kGlanced);
  return static_cast<int>(
      std::min<qsizetype>(ShotToastView::kAutoCloseMs + extra * kPerCharacterMs, ShotToastView::kLongestMs));
}

// A self-timer pill counting down and the capture bars keep their place
// (and their chips stay readable): the toast sits just above them rather
// than over them.
void ShotToastView::step_aside() {
  AppState* app = state::app_state_if_any();
  if (app == nullptr) return;
  QWidget* w = window();
  const QPointer<QWidget> others[] = {app->registry.registered(WindowSlot::ShotCountdown),
                                      app->registry.registered(WindowSlot::CaptureBar),
                                      app->registry.registered(WindowSlot::RecordBar)};
  // A window opened a moment ago may not be where Qt believes yet: until the
  // window manager's word arrives it can stand at the screen's corner. Each
  // move Qt learns of later is looked at again.
  for (const QPointer<QWidget>& other : others) {
    if (!other || other->window() == w || watched_.contains(other->window())) continue;
    watched_.push_back(other->window());
    other->window()->installEventFilter(this);
  }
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

bool ShotToastView::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) &&
      watched_.contains(qobject_cast<QWidget*>(watched)))
    step_aside();
  return View::eventFilter(watched, event);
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
  const double radius = std::min<double>(pill.height(), kHeight) / 2;
  p.drawRoundedRect(pill, radius, radius);
  const QFont f = text_font();
  p.setFont(f);
  p.setPen(QColor(255, 255, 255, 230));
  const QRectF inner = text_rect();
  if (action_) {
    QFont bold = f;
    bold.setWeight(QFont::DemiBold);
    const double label_w = QFontMetricsF(bold).horizontalAdvance(action_->label);
    const QRectF label(pill.right() - 16 - label_w, inner.top(), label_w, inner.height());
    p.setFont(bold);
    p.setPen(QColor(0xB0, 0xA4, 0xFF));
    p.drawText(label, Qt::AlignVCenter | Qt::AlignRight, action_->label);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 230));
  }
  const QStringList lines = shown_lines();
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
  const double radius = std::min(height(), kHeight) / 2.0;
  pill.addRoundedRect(QRectF(rect()), radius, radius);
  shape_window_without_compositor(this, pill);
}

namespace {

// `message` in at most `max_lines` lines of `width` (broken at word
// boundaries where there are any), and whether all of it fits. The part of
// it at [path_at, path_at + path_size) is a path: no line ends inside it, so
// it begins a line when it does not fit after what comes before it, and a
// path longer than a line does not fit.
std::pair<QStringList, bool> fit_lines(const QString& message, const QFont& font, double width, int max_lines,
                                       qsizetype path_at = -1, qsizetype path_size = 0) {
  const QFontMetricsF fm(font);
  if (fm.horizontalAdvance(message) <= width) return {{message}, true};
  QStringList lines;
  QString rest = message;
  qsizetype offset = 0;  // where `rest` begins in `message`
  bool broken_path = false;
  while (lines.size() + 1 < max_lines && fm.horizontalAdvance(rest) > width) {
    QTextLayout layout(rest, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
      layout.endLayout();
      break;
    }
    line.setLineWidth(width);
    layout.endLayout();
    qsizetype cut = line.textStart() + line.textLength();
    const qsizetype in_path = path_at - offset;
    if (path_at >= 0 && cut > in_path && cut < in_path + path_size) {
      // The line would end inside the path: it ends before the path, or,
      // where the path begins the line, the path is too long for any.
      if (in_path > 0) {
        cut = in_path;
      } else {
        broken_path = true;
      }
    }
    QString head = rest.left(cut);
    while (head.endsWith(u' ')) head.chop(1);
    lines.push_back(head);
    rest = rest.mid(cut);
    offset += cut;
    while (rest.startsWith(u' ')) {
      rest.remove(0, 1);
      ++offset;
    }
    while (rest.endsWith(u' ')) rest.chop(1);
  }
  if (rest.isEmpty()) return {lines, !broken_path};
  // The end of a message (a folder's last names, an error) matters most:
  // what the last line cannot hold goes from its middle.
  const QString last = fm.elidedText(rest, Qt::ElideMiddle, width);
  lines.push_back(last);
  return {lines, last == rest && !broken_path};
}

}  // namespace

QStringList toast_lines(const QString& message, const QFont& font, double width, const QString& path,
                        int max_lines) {
  const qsizetype at = path.isEmpty() ? -1 : message.indexOf(path);
  auto [lines, whole] = fit_lines(message, font, width, max_lines, at, path.size());
  if (whole || at < 0) return lines;
  // The longest middle-shortened path with which the message fits.
  const QFontMetricsF fm(font);
  const double full = fm.horizontalAdvance(path);
  double lo = 0, hi = full;
  QStringList best;
  for (int step = 0; step < 16 && hi - lo > 1; ++step) {
    const double mid = (lo + hi) / 2;
    QString shortened = message;
    const QString short_path = fm.elidedText(path, Qt::ElideMiddle, mid);
    shortened.replace(at, path.size(), short_path);
    auto [tried, fits] = fit_lines(shortened, font, width, max_lines, at, short_path.size());
    if (fits) {
      lo = mid;
      best = tried;
    } else {
      hi = mid;
    }
  }
  return best.isEmpty() ? lines : best;
}

ShotToastView* current_shot_toast() { return view_in<ShotToastView>(toast_window()); }

void close_shot_toast() {
  if (QWidget* open = toast_window()) {
    QWidget* w = open->window();
    w->hide();
    w->close();
    w->deleteLater();
  }
  set_toast_window(nullptr);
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
  if (options.bounds && toast->height() != options.bounds->height()) {
    // A taller notice grows upwards from the toast's bottom edge.
    options.bounds->setTop(options.bounds->bottom() - toast->height() + 1);
  }
  auto* view = open_window(std::move(toast), options);
  if (view == nullptr) {
    std::fprintf(stderr, "could not open the screenshot toast: %s\n", last_window_error().c_str());
    return nullptr;
  }
  set_toast_window(view->window());
  view->sync();
  return view;
}

ShotToastView* open_or_wait(const QString& message, std::optional<ShotToastView::Action> action,
                            const QString& path = {}) {
  if (ShotToastView* open = current_shot_toast(); open && open->is_notice()) {
    waiting_behind_notice() = WaitingToast{message, std::move(action), path};
    return open;
  }
  return open_toast(std::make_unique<ShotToastView>(message, std::move(action), false, path));
}

}  // namespace

ShotToastView* open_shot_toast(const QString& message) { return open_or_wait(message, std::nullopt); }

ShotToastView* open_shot_toast(const QString& message, ShotToastView::Action action) {
  return open_or_wait(message, std::move(action));
}

QString folder_for_people(const std::filesystem::path& folder) {
  QString text = QString::fromStdString(folder.string());
  const QString home = QDir::homePath();
  if (!home.isEmpty() && home != "/" && (text == home || text.startsWith(home + "/")))
    text = "~" + text.mid(home.size());
  return text;
}

std::string write_failure_words(std::error_code io, const std::string& otherwise) {
  if (io == std::errc::no_space_on_device || io.value() == EDQUOT)
    return i18n::lookup("shot-error-disk-full");
  if (io) return io.message();
  return otherwise;
}

ShotToastView* open_shot_toast_with_path(const QString& message, const QString& path,
                                         std::optional<ShotToastView::Action> action) {
  return open_or_wait(message, std::move(action), path);
}

ShotToastView* open_shot_notice(const QString& message) {
  return open_toast(std::make_unique<ShotToastView>(message, std::nullopt, true));
}

}  // namespace orvel_ui::windows
