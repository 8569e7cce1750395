#include "ui/native/window_helpers.hpp"

#include <xcb/shape.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtGui/QDrag>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileIconProvider>
#include <QtWidgets/QWidget>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "capture/scroll_driver.hpp"
#include "capture/sources.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/placement.hpp"
#include "ui/native/stacking.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"

namespace orvel_ui::native {

namespace {

bool on_ui_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// The top-level window to act on; null off the UI thread.
QWidget* top(QWidget* w) {
  if (w == nullptr || !on_ui_thread()) return nullptr;
  return w->window();
}

void show_without_focus(QWidget* w) {
  if (w->isVisible()) return;
  const bool had = w->testAttribute(Qt::WA_ShowWithoutActivating);
  w->setAttribute(Qt::WA_ShowWithoutActivating, true);
  w->show();
  w->setAttribute(Qt::WA_ShowWithoutActivating, had);
}

void set_click_through(QWidget* w, bool on) {
  if (w->windowFlags().testFlag(Qt::WindowTransparentForInput) == on) return;
  const bool visible = w->isVisible();
  w->setWindowFlag(Qt::WindowTransparentForInput, on);  // recreates the native window
  if (visible) show_without_focus(w);
}

void set_frame(QWidget* w, const QRectF& frame) { set_window_geometry(w, frame.toAlignedRect()); }

// The available area of the screen the window is on; none when it has none.
std::optional<QRectF> visible_frame_of(const QWidget* w) {
  QScreen* s = w->screen();
  if (s == nullptr) return std::nullopt;
  return QRectF(s->availableGeometry());
}

// Windows that float above the others in the application's own captures
// only while a recording runs.
void as_overlay(QWidget* w, CaptureVisibility rule) {
  stacking::set_level(w, WindowLevel::Overlay);
  track_capture(w, rule);
}

std::vector<QWidget*> windows() {
  std::vector<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) out.push_back(w);
  return out;
}

// ---- click-through holes ---------------------------------------------------

struct Hole {
  QPointer<QWidget> window;
  QRect rect;
};

class Holes : public QObject {
 public:
  std::map<const QObject*, Hole> table;

  static Holes& get() {
    static Holes* h = new Holes;  // lives as long as the process
    return *h;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::WinIdChange:
        if (auto it = table.find(watched); it != table.end()) apply(it->second.window, it->second.rect);
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

  // Sets the window's input shape: everything but the hole, or nothing at
  // all while synthetic input passes through the overlays.
  static void apply(QWidget* w, std::optional<QRect> hole) {
    xcb_connection_t* c = x11::connection();
    const auto id = x11::window_of(w);
    if (c == nullptr || !id) return;
    if (!hole) {
      xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, *id, 0, 0, XCB_NONE);
      x11::sync();
      return;
    }
    std::vector<xcb_rectangle_t> rects;
    if (orvel_capture::overlay_passthrough_depth() <= 0) {
      const QPoint origin = w->geometry().topLeft();
      const QRegion input =
          QRegion(QRect(QPoint(0, 0), w->size())).subtracted(QRegion(hole->translated(-origin)));
      // The server counts device pixels.
      const qreal ratio = w->devicePixelRatioF();
      for (const QRect& logical : input) {
        const QRect r =
            QRectF(QPointF(logical.topLeft()) * ratio, QSizeF(logical.size()) * ratio).toAlignedRect();
        rects.push_back({static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                         static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())});
      }
    }
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, *id, 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.data());
    // The shape is in force when the caller goes on (a capture or synthetic
    // click right after must see it).
    x11::sync();
  }
};

}  // namespace

// ---- ordering and visibility ----------------------------------------------

void force_window_front(QWidget* window) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  if (!w->isVisible()) w->show();
  stacking::raise(w);
  w->activateWindow();
}

void order_front_regardless(QWidget* window) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  show_without_focus(w);
  stacking::raise(w);
}

void show_window(QWidget* window) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  w->setVisible(true);
  stacking::raise(w);
  w->activateWindow();
}

void hide_window(QWidget* window) {
  if (QWidget* w = top(window)) w->hide();
}

void hide_window_click_through(QWidget* window) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  w->hide();
  set_click_through(w, true);
}

void send_window_to_back(QWidget* window) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  stacking::set_level(w, WindowLevel::Normal);
  w->lower();
}

void set_normal_level(QWidget* window) {
  if (QWidget* w = top(window)) stacking::set_level(w, WindowLevel::Normal);
}

void hide_title_bar(QWidget* window) {
  QWidget* w = top(window);
  if (w == nullptr || w->windowFlags().testFlag(Qt::FramelessWindowHint)) return;
  const bool visible = w->isVisible();
  w->setWindowFlag(Qt::FramelessWindowHint, true);  // recreates the native window
  if (visible) show_without_focus(w);
}

bool begin_window_drag(QWidget* window) {
  QWidget* w = top(window);
  if (w == nullptr || w->windowHandle() == nullptr) return false;
  if (QGuiApplication::mouseButtons() == Qt::NoButton) return false;
  return w->windowHandle()->startSystemMove();
}

// ---- placement and styling -------------------------------------------------

void place_badge_window(QWidget* window, const QRectF& rect) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  set_frame(w, badge_frame(rect));
  w->setWindowTitle(QStringLiteral("Orvel Shot"));
  as_overlay(w, CaptureVisibility::WhileRecording);
  order_front_regardless(w);
}

void place_toast_window(QWidget* window) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  const auto visible = visible_frame_of(w);
  if (!visible) return;
  set_frame(w, toast_frame(*visible, QSizeF(w->size())));
  as_overlay(w, CaptureVisibility::WhileRecording);
  hide_title_bar(w);
  order_front_regardless(w);
}

void place_shot_overlay_window(QWidget* window, int corner, double offset) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  const auto visible = visible_frame_of(w);
  if (!visible) return;
  set_frame(w, shot_overlay_frame(*visible, QSizeF(w->size()), corner, offset));
  // An overlay placed (again) takes clicks (again), whatever hid it before.
  set_click_through(w, false);
  as_overlay(w, CaptureVisibility::WhileRecording);
  hide_title_bar(w);
  w->setWindowTitle(QStringLiteral("Orvel Shot Overlay"));
  order_front_regardless(w);
}

void style_bar_window(QWidget* window, double width, double height) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  if (auto frame = bar_frame(QRectF(w->geometry()), QSizeF(width, height))) set_frame(w, *frame);
  stacking::set_level(w, WindowLevel::Bar);
  if (auto id = x11::window_of(w))
    BAR_WINDOW_NUMBER.store(static_cast<int64_t>(*id), std::memory_order_release);
  track_capture(w, CaptureVisibility::WithBar);
  if (auto* frame = qobject_cast<WindowFrame*>(w)) frame->set_corner_radius(16);
  order_front_regardless(w);
}

void fit_dropdown_window(QWidget* window, double width, double height) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  if (auto frame = dropdown_frame(QRectF(w->geometry()), visible_frame_of(w), width, height))
    set_frame(w, *frame);
  stacking::set_level(w, WindowLevel::Overlay);
  track_capture(w, CaptureVisibility::WithBar);  // dropdowns belong to the bar
}

void set_window_frame_top_left(QWidget* window, double x, double y, double width, double height) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  set_frame(w, min_window_frame(QRectF(x, y, width, height)));
  hide_title_bar(w);
}

std::optional<QRectF> window_frame_top_left(const QWidget* window) {
  if (window == nullptr || !on_ui_thread()) return std::nullopt;
  const QWidget* w = window->window();
  QRectF frame(w->frameGeometry());
  // The server's word on where the window is: when a window manager takes
  // on a frameless window, Qt can miss the move that reparenting reports
  // and keep believing the window sits at 0,0.
  const auto id = x11::window_of(w);
  xcb_connection_t* c = x11::connection();
  if (id && c != nullptr) {
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, *id, x11::root(), 0, 0), nullptr);
    if (at != nullptr) {
      // The server counts device pixels.
      const QPointF server = QPointF(at->dst_x, at->dst_y) / w->devicePixelRatioF();
      const QPoint inset = w->geometry().topLeft() - w->frameGeometry().topLeft();
      frame.moveTopLeft(server - QPointF(inset));
      std::free(at);
    }
  }
  return frame;
}

std::optional<QRectF> screen_bounds_at(double x, double y) {
  if (!on_ui_thread()) return std::nullopt;
  std::vector<QRectF> screens;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != nullptr) screens.emplace_back(primary->geometry());
  for (QScreen* s : QGuiApplication::screens())
    if (s != primary) screens.emplace_back(s->geometry());
  return native::screen_bounds_at(screens, QPointF(x, y));
}

void tint_named_window(QStringView title, double red, double green, double blue) {
  if (!on_ui_thread()) return;
  const QColor colour =
      QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue));
  for (QWidget* w : windows()) {
    if (w->windowTitle() != title) continue;
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
    w->update();
  }
}

// ---- whole-application passes ----------------------------------------------

namespace {

// The screen a picker belongs on: its own display, else the display whose
// list index follows "Orvel Overlay " in its title, else the one it is on.
QScreen* picker_screen(const QWidget* w) {
  const WindowOptions* o = window_options_of(w);
  if (o != nullptr && o->display != nullptr) return o->display;
  const QString title = w->windowTitle();
  static const QString prefix = QStringLiteral("Orvel Overlay ");
  if (title.startsWith(prefix)) {
    if (auto id = overlay_display_id(title.mid(prefix.size()).toStdString())) {
      if (auto displays = orvel_capture::sources::list_displays(); displays && *id < displays->size()) {
        const auto& d = (*displays)[*id];
        for (QScreen* s : QGuiApplication::screens()) {
          if (s->geometry().topLeft() == QPoint(static_cast<int>(d.x), static_cast<int>(d.y))) return s;
        }
      }
    }
  }
  return w->screen();
}

}  // namespace

void activate_overlay_windows() {
  if (!on_ui_thread()) return;
  QWidget* focus = nullptr;
  for (QWidget* w : windows()) {
    const WindowOptions* o = window_options_of(w);
    if (o == nullptr || !o->full_screen_picker) continue;
    QScreen* screen = picker_screen(w);
    if (screen == nullptr) continue;
    w->setGeometry(screen->geometry());
    set_click_through(w, false);
    stacking::set_level(w, WindowLevel::Overlay);
    if (!w->isVisible()) w->show();
    stacking::raise(w);
    focus = w;
  }
  if (focus == nullptr) return;
  // Override-redirect windows get no focus from the window manager: the
  // last picker takes the keyboard itself, the way an activated panel would.
  focus->activateWindow();
  if (xcb_connection_t* c = x11::connection()) {
    if (auto id = x11::window_of(focus)) {
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, *id, XCB_CURRENT_TIME);
      xcb_flush(c);
    }
  }
  if (auto* frame = qobject_cast<WindowFrame*>(focus); frame && frame->view()) frame->view()->setFocus();
}

void hide_shot_overlay_windows() {
  if (!on_ui_thread()) return;
  for (QWidget* w : windows()) {
    if (w->windowTitle() != QStringLiteral("Orvel Shot Overlay")) continue;
    w->hide();
    set_click_through(w, true);
  }
}

// ---- click-through holes ---------------------------------------------------

void set_overlay_hole(QWidget* window, std::optional<QRect> hole) {
  QWidget* w = top(window);
  if (w == nullptr) return;
  Holes& holes = Holes::get();
  if (hole) {
    auto [it, added] = holes.table.try_emplace(w, Hole{QPointer<QWidget>(w), *hole});
    it->second.rect = *hole;
    if (added) {
      w->installEventFilter(&holes);
      // A window that closes without clearing its hole must not leave it
      // behind: a later window could be given the same address or X id.
      QObject::connect(w, &QObject::destroyed, &holes, [&holes](QObject* obj) { holes.table.erase(obj); });
    }
    Holes::apply(w, hole);
  } else {
    if (holes.table.erase(w) > 0) w->removeEventFilter(&holes);
    if (orvel_capture::overlay_passthrough_depth() > 0) {
      Holes::apply(w, QRect());  // everything passes through while synthetic input runs
    } else {
      Holes::apply(w, std::nullopt);
    }
  }
}

std::optional<QRect> overlay_hole(const QWidget* window) {
  if (window == nullptr) return std::nullopt;
  const Holes& holes = Holes::get();
  auto it = holes.table.find(window->window());
  if (it == holes.table.end()) return std::nullopt;
  return it->second.rect;
}

std::size_t overlay_hole_count() { return Holes::get().table.size(); }

// ---- drag-out --------------------------------------------------------------

std::unique_ptr<QMimeData> file_drag_mime(const std::filesystem::path& path) {
  auto mime = std::make_unique<QMimeData>();
  // Bytes that are not valid in the locale's encoding become replacement
  // characters rather than failing the drag.
  mime->setUrls({QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.string())))});
  return mime;
}

bool begin_file_drag(QWidget* source, const std::filesystem::path& path) {
  if (source == nullptr || !on_ui_thread()) return false;
  if (QGuiApplication::mouseButtons() == Qt::NoButton) return false;
  const QString file = QFile::decodeName(QByteArray::fromStdString(path.string()));

  QPixmap picture;
  QImageReader reader(file);
  QSize size = reader.size();
  if (size.width() > 1 && size.height() > 1) {
    const double scale = std::min({128.0 / size.width(), 128.0 / size.height(), 1.0});
    reader.setScaledSize((QSizeF(size) * scale).toSize().expandedTo(QSize(1, 1)));
    picture = QPixmap::fromImage(reader.read());
  }
  if (picture.isNull()) picture = QFileIconProvider().icon(QFileInfo(file)).pixmap(96, 96);

  auto* drag = new QDrag(source);
  drag->setMimeData(file_drag_mime(path).release());
  if (!picture.isNull()) {
    drag->setPixmap(picture);
    drag->setHotSpot(QPoint(picture.width() / 2, picture.height() / 2));
  }
  drag->exec(Qt::CopyAction, Qt::CopyAction);
  return true;
}

QString window_title(const QWidget* window) {
  if (window == nullptr) return {};
  return window->window()->windowTitle();
}

QScreen* main_screen() {
  if (!on_ui_thread()) return nullptr;
  return QGuiApplication::primaryScreen();
}

QByteArray png_data(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return bytes;
}

}  // namespace orvel_ui::native
