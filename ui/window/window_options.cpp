#include "ui/window/window_options.hpp"

#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <optional>
#include <string>

#include "ui/native/x11.hpp"
#include "ui/window/app_hooks.hpp"
#include "ui/window/capture_visibility.hpp"
#include "ui/window/stacking.hpp"
#include "ui/window/window_helpers.hpp"
#include "ui/window_error.hpp"

namespace orvel_ui {

namespace {

constexpr const char* kOptionsProperty = "orvel_window_frame";

QScreen* screen_for(const WindowOptions& o) {
  if (o.display != nullptr) return o.display;
  return QGuiApplication::primaryScreen();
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
  if (!o.focus && o.kind == WindowKind::PopUp) f |= Qt::WindowDoesNotAcceptFocus;
  return f;
}

}  // namespace

WindowFrame::WindowFrame(const WindowOptions& options)
    : QWidget(nullptr, flags_for(options)), options_(options) {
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
    QSize size = options.bounds ? options.bounds->size() : frame->sizeHint();
    size = size.expandedTo(options.min_size);
    if (!options.min_size.isEmpty()) frame->setMinimumSize(options.min_size);
    if (!options.resizable) frame->setFixedSize(size);
    QRect geometry(QPoint(0, 0), size);
    if (options.bounds) {
      geometry.moveTopLeft(options.bounds->topLeft());
    } else if (screen != nullptr) {
      geometry.moveCenter(screen->availableGeometry().center());
    }
    frame->setGeometry(geometry);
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
        QTimer::singleShot(ms, frame, [frame] { native::resync_window_position(frame); });
      }
    }
  }
  return v;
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
