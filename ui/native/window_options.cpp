#include "ui/native/window_options.hpp"

#include <xcb/xcb.h>

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ui/native/app_hooks.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/placement.hpp"
#include "ui/native/stacking.hpp"
#include "ui/native/window_position.hpp"
#include "ui/native/x11.hpp"
#include "ui/window_error.hpp"

namespace orvel_ui {

namespace {

constexpr const char* kOptionsProperty = "orvel_window_frame";
constexpr const char* kFirstPlaceProperty = "orvel_first_place";

QScreen* screen_for(const WindowOptions& o) {
  if (o.display != nullptr) return o.display;
  return pointer_screen();
}

// The screen a window opens on: the one under the middle of where it asks
// to be, else the one its options name.
QScreen* screen_of(const WindowOptions& o, const QRect& geometry) {
  if (QScreen* s = QGuiApplication::screenAt(geometry.center())) return s;
  return screen_for(o);
}

// The frames of the application's bars that are on screen: a window of the
// normal level opens clear of them, as they stay above it.
std::vector<QRect> bars_above(const WindowOptions& o, const QWidget* except) {
  std::vector<QRect> bars;
  if (o.level >= WindowLevel::Bar || o.full_screen_picker) return bars;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == except || !w->isVisible()) continue;
    const WindowLevel level = stacking::level_of(w);
    if (level != WindowLevel::Bar && level != WindowLevel::RecordBar) continue;
    if (const auto* frame = qobject_cast<const WindowFrame*>(w); frame && !frame->options().keep_clear)
      continue;
    bars.push_back(w->frameGeometry());
  }
  return bars;
}

// Where a window opens: what it asked for, within the work area of its
// screen and clear of the bars; a titled window leaves room for the frame
// the window manager will put round it.
QRect first_geometry(const WindowOptions& o, const QRect& wanted) {
  QScreen* screen = screen_of(o, wanted);
  if (screen == nullptr) return wanted;
  const QMargins frame = o.title_bar ? expected_window_frame() : QMargins();
  const std::vector<QRect> bars = bars_above(o, nullptr);
  return native::fit_window_geometry(wanted, o.min_size, screen->availableGeometry(), frame, bars);
}

Qt::WindowFlags flags_for(const WindowOptions& o) {
  Qt::WindowFlags f;
  if (o.full_screen_picker) {
    return Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint;
  }
  f = o.kind == WindowKind::PopUp ? Qt::Tool : Qt::Window;
  if (!o.title_bar) {
    f |= Qt::FramelessWindowHint;
  } else {
    f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (o.minimizable) f |= Qt::WindowMinimizeButtonHint;
    if (o.resizable) f |= Qt::WindowMaximizeButtonHint;
  }
  if (o.level > WindowLevel::Normal) f |= Qt::WindowStaysOnTopHint;
  // Qt says "does not accept focus" to X as WM_HINTS input=False, and a
  // window manager then never gives the window the keyboard, not even on a
  // click or an activation request: a pop-up that Escape closes (a pin)
  // opens without the focus yet takes it when clicked.
  if (!o.focus && !o.escape_closes && o.kind == WindowKind::PopUp) f |= Qt::WindowDoesNotAcceptFocus;
  return f;
}

// A window of ours whose X window something else destroyed (a window
// manager's kill, `xdotool windowclose`) is gone for the user, while Qt still
// holds the widget as shown: whatever looks for it would find it, bring a
// window nobody sees to the front, and never open one anew. It goes as a
// closed window goes, so that the next open makes a new one.
class GoneWindows : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
    const xcb_window_t gone = reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Only a window Qt still holds on that X window went from outside: one
      // Qt destroyed itself (deleted, made anew, turned into a child) has
      // no platform window on it any more.
      const QWindow* handle = w->windowHandle();
      if (handle == nullptr || handle->handle() == nullptr || handle->winId() != gone) continue;
      if (w->property("orvel_removed").toBool()) continue;
      w->setProperty("orvel_removed", true);
      QPointer<QWidget> dead(w);
      QTimer::singleShot(0, w, [dead] {
        if (!dead) return;
        dead->hide();
        dead->deleteLater();
      });
    }
    return false;
  }
};

void watch_gone_windows() {
  static GoneWindows* filter = nullptr;
  if (filter != nullptr || QCoreApplication::instance() == nullptr) return;
  filter = new GoneWindows;
  QCoreApplication::instance()->installNativeEventFilter(filter);
}

}  // namespace

WindowFrame::WindowFrame(const WindowOptions& options)
    : QWidget(nullptr, flags_for(options)), options_(options) {
  watch_gone_windows();
  setAttribute(Qt::WA_DeleteOnClose);
  setProperty(kOptionsProperty, true);
  setWindowTitle(options.title);
  setAccessibleName(options.title);
  if (!options.focus) setAttribute(Qt::WA_ShowWithoutActivating);

  const bool see_through = options.background != WindowBackground::Opaque || options.full_screen_picker;
  // Without a compositor nothing blends a translucent window with what lies
  // beneath it: the panel stays opaque and gets a shaped (rounded) edge.
  translucent_ = see_through && native::x11::compositor_running();
  if (native::x11::connection() == nullptr)
    translucent_ = see_through;  // offscreen: draw like a composited desktop
  if (translucent_) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
  } else {
    setAutoFillBackground(options.background == WindowBackground::Opaque);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void WindowFrame::set_view(QWidget* view) {
  view_ = view;
  view->setParent(this);
  layout()->addWidget(view);
}

void WindowFrame::set_corner_radius(qreal radius) {
  if (options_.corner_radius == radius) return;
  options_.corner_radius = radius;
  update_shape();
  update();
}

void WindowFrame::paintEvent(QPaintEvent*) {
  if (options_.background == WindowBackground::Opaque) return;  // autoFillBackground
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (options_.background == WindowBackground::Blurred) {
    QColor fill = palette().color(QPalette::Window);
    if (translucent_) fill.setAlphaF(0.92);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), options_.corner_radius, options_.corner_radius);
    p.fillPath(path, fill);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.drawPath(path);
  } else if (!translucent_) {
    // Transparent without a compositor: the view paints its own pixels over
    // the window colour.
    p.fillRect(rect(), palette().color(QPalette::Window));
  }
}

void WindowFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update_shape();
}

void WindowFrame::update_shape() {
  if (translucent_ || options_.background != WindowBackground::Blurred || options_.corner_radius <= 0) {
    if (!mask().isEmpty()) clearMask();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), options_.corner_radius, options_.corner_radius);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void WindowFrame::mousePressEvent(QMouseEvent* event) {
  // Presses the view leaves unhandled reach the frame: on the background.
  // The frame moves itself, which needs nothing of the window manager and
  // works for windows outside its reach too.
  if (options_.movable && !options_.full_screen_picker && event->button() == Qt::LeftButton) {
    drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    dragging_ = true;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void WindowFrame::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    const QPoint to = event->globalPosition().toPoint() - drag_offset_;
    if (to != frameGeometry().topLeft()) moved_by_user_ = true;
    move(to);
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void WindowFrame::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_ && event->button() == Qt::LeftButton) {
    dragging_ = false;
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void WindowFrame::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  if (options_.escape_closes && ((key == Qt::Key_Escape && mods == Qt::NoModifier) ||
                                 (key == Qt::Key_W && mods == Qt::ControlModifier))) {
    event->accept();
    // Once per press: a held key's repeats reach the window that takes the
    // keyboard next and would close it too.
    if (!event->isAutoRepeat()) close();
    return;
  }
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
    QAbstractButton* target = qobject_cast<QAbstractButton*>(focusWidget());
    if (target == nullptr) {
      for (QPushButton* b : findChildren<QPushButton*>()) {
        if (b->isDefault() && b->isVisibleTo(this) && b->isEnabled()) {
          target = b;
          break;
        }
      }
    }
    if (target != nullptr && target->isEnabled() && target->window() == this) {
      event->accept();
      target->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

namespace {

std::string& window_error_slot() {
  static std::string error;
  return error;
}

// Why a window for `view` cannot be opened now; none when it can.
std::optional<std::string> window_blocker(const QWidget* view) {
  if (view == nullptr) return "no view to show";
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
    return "no application to show it in";
  if (QCoreApplication::closingDown()) return "the application is shutting down";
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return "not on the UI thread";
  if (QGuiApplication::screens().isEmpty()) return "no display to show it on";
  return std::nullopt;
}

}  // namespace

const std::string& last_window_error() { return window_error_slot(); }

QList<QScreen*> desktop_screens() {
  const QList<QScreen*> all = QGuiApplication::screens();
  QList<QScreen*> out;
  for (QScreen* s : all) {
    const QRect g = s->geometry();
    const bool spans = std::any_of(all.begin(), all.end(), [&](const QScreen* other) {
      return other != s && other->geometry() != g && g.contains(other->geometry());
    });
    if (!spans) out.push_back(s);
  }
  return out;
}

QScreen* pointer_screen() {
  if (QScreen* s = QGuiApplication::screenAt(QCursor::pos())) return s;
  return QGuiApplication::primaryScreen();
}

QScreen* screen_holding(const QRectF& area) {
  const QPoint middle(static_cast<int>(std::floor(area.x() + area.width() / 2)),
                      static_cast<int>(std::floor(area.y() + area.height() / 2)));
  if (QScreen* s = QGuiApplication::screenAt(middle)) return s;
  return pointer_screen();
}

QWidget* open_window_widget(std::unique_ptr<QWidget> view, const WindowOptions& options) {
  if (auto blocker = window_blocker(view.get())) {
    window_error_slot() = std::move(*blocker);
    return nullptr;
  }
  window_error_slot().clear();
  auto* frame = new WindowFrame(options);
  QWidget* v = view.release();
  frame->set_view(v);

  QScreen* screen = screen_for(options);
  if (options.full_screen_picker && screen != nullptr) {
    frame->setGeometry(screen->geometry());
  } else {
    QSize size = options.bounds ? options.bounds->size() : options.size.value_or(frame->sizeHint());
    size = size.expandedTo(options.min_size);
    QRect geometry(QPoint(0, 0), size);
    if (options.bounds) {
      geometry.moveTopLeft(options.bounds->topLeft());
    } else if (screen != nullptr) {
      geometry.moveCenter(screen->availableGeometry().center());
    }
    geometry = first_geometry(options, geometry);
    const QSize least = options.min_size.boundedTo(geometry.size());
    if (!least.isEmpty()) frame->setMinimumSize(least);
    if (!options.resizable) frame->setFixedSize(geometry.size());
    frame->setGeometry(geometry);
    frame->setProperty(kFirstPlaceProperty, geometry.topLeft());
  }

  if (options.level > WindowLevel::Normal || options.full_screen_picker) {
    stacking::set_level(frame, options.full_screen_picker ? WindowLevel::Overlay : options.level);
  }
  native::track_capture(frame, options.capture);
  native::apply_taskbar_state(frame);

  if (options.show) {
    frame->show();
    if (options.focus) {
      frame->activateWindow();
      stacking::raise(frame);
    }
    // A window manager may frame the window a little later and move the
    // frame without a word to Qt.
    if (!options.full_screen_picker) {
      for (int ms : {150, 600, 2000}) {
        QTimer::singleShot(ms, frame, [frame] {
          native::resync_window_position(frame);
          fit_window_to_screen(frame);
        });
      }
    }
  }
  return v;
}

QMargins expected_window_frame() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->windowFlags().testFlag(Qt::FramelessWindowHint)) continue;
    const QRect f = w->frameGeometry(), g = w->geometry();
    if (f == g) continue;
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
  }
  return {4, 32, 4, 8};
}

bool fit_window_to_screen(QWidget* window) {
  if (window == nullptr || !window->isVisible()) return false;
  window = window->window();
  const WindowOptions* o = window_options_of(window);
  if (o == nullptr || o->full_screen_picker) return false;
  const auto* frame_widget = qobject_cast<const WindowFrame*>(window);
  if (frame_widget != nullptr && frame_widget->moved_by_user()) return false;
  const QRect f = window->frameGeometry(), g = window->geometry();
  // Only a window still where it opened: one moved since (by the user or
  // by its own code) stays where it was put; a titled window not framed
  // yet waits for its frame.
  const QVariant first = window->property(kFirstPlaceProperty);
  if (!first.isValid() || first.toPoint() != g.topLeft()) return false;
  if (o->title_bar && f == g) return false;
  QScreen* screen = screen_of(*o, g);
  if (screen == nullptr) return false;
  const QRect area = screen->availableGeometry();
  const std::vector<QRect> bars = bars_above(*o, window);
  const bool under_bar =
      std::any_of(bars.begin(), bars.end(), [&](const QRect& b) { return b.intersects(f); });
  if (area.contains(f) && !under_bar) return false;
  const QMargins frame(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                       f.bottom() - g.bottom());
  const QRect fitted = native::fit_window_geometry(g, window->minimumSize(), area, frame, bars);
  if (fitted == g) return false;
  if (fitted.width() < window->minimumWidth() || fitted.height() < window->minimumHeight()) {
    window->setMinimumSize(window->minimumSize().boundedTo(fitted.size()));
  }
  set_window_geometry(window, fitted);
  return true;
}

const WindowOptions* window_options_of(const QWidget* widget) {
  if (widget == nullptr) return nullptr;
  const auto* frame = qobject_cast<const WindowFrame*>(widget->window());
  return frame ? &frame->options() : nullptr;
}

void resize_window(QWidget* widget, QSize size) {
  if (widget == nullptr) return;
  QWidget* top = widget->window();
  const WindowOptions* o = window_options_of(top);
  if (o != nullptr && !o->resizable) {
    top->setFixedSize(size);
  } else {
    top->resize(size);
  }
}

void set_window_geometry(QWidget* widget, QRect frame) {
  if (widget == nullptr) return;
  QWidget* top = widget->window();
  const WindowOptions* o = window_options_of(top);
  const bool fixed = o != nullptr && !o->resizable;
  if (fixed) {
    // Limits that admit both sizes first: narrowing them to the new size
    // would resize the window on its own, as a request apart from the move.
    top->setMinimumSize(top->size().boundedTo(frame.size()).expandedTo(o->min_size));
    top->setMaximumSize(top->size().expandedTo(frame.size()));
  }
  top->setGeometry(frame);
  if (fixed) top->setFixedSize(frame.size());
}

}  // namespace orvel_ui
