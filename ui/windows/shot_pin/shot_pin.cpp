#include "ui/windows/shot_pin/shot_pin.hpp"

#include <sys/stat.h>

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "app/screenshot/image_io.hpp"
#include "app/screenshot/naming.hpp"
#include "core/folders.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/shot_controls/glyphs.hpp"
#include "ui/windows/shot_controls/shaping.hpp"
#include "ui/windows/shot_controls/shot_control.hpp"
#include "ui/windows/shot_pin/pin_controls.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/clipboard.hpp"
#include "ui/windows/shot_record/pixels.hpp"
#include "ui/windows/shot_record/shot_memory.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_settings.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMaxDisplaySide = 2048;
constexpr uint32_t kMaxAnnotateHeight = 16384;

void toast(const char* id) { open_shot_toast(i18n::t(id)); }

}  // namespace

// ---- the view ----------------------------------------------------------------

size_t PreparedPin::held_bytes() const {
  size_t bytes = static_cast<size_t>(display.sizeInBytes());
  if (packed) return bytes + packed->packed_bytes();
  if (shot.pixels) bytes += shot.pixels->size();
  if (shot.original && shot.original->pixels && shot.original->pixels != shot.pixels)
    bytes += shot.original->pixels->size();
  return bytes;
}

std::optional<PreparedPin> prepare_shot_pin(const CapturedShot& shot) {
  if (!shot.complete()) return std::nullopt;
  // The full picture is only read here, to make the one shown: borrowed, not
  // copied (a large picture would need its size twice over for a moment).
  const QImage full(shot.pixels->data(), static_cast<int>(shot.width), static_cast<int>(shot.height),
                    static_cast<qsizetype>(shot.width) * 4, QImage::Format_ARGB32);
  if (full.isNull()) return std::nullopt;
  PreparedPin prepared;
  const uint32_t m = std::max(shot.width, shot.height);
  if (m > kMaxDisplaySide) {
    const double s = static_cast<double>(kMaxDisplaySide) / m;
    prepared.display = full.scaled(std::max(1, static_cast<int>(std::lround(shot.width * s))),
                                   std::max(1, static_cast<int>(std::lround(shot.height * s))),
                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  } else {
    prepared.display = full.copy();
  }
  if (prepared.display.isNull()) return std::nullopt;
  prepared.shot = shot;
  prepared.has_original = shot.original != nullptr;
  prepared.packed = PackedShot::pack(shot);
  if (prepared.packed) {
    prepared.shot.pixels.reset();
    prepared.shot.original.reset();
  }
  return prepared;
}

std::unique_ptr<ShotPinView> ShotPinView::create(AppState* app, const CapturedShot& shot) {
  auto prepared = prepare_shot_pin(shot);
  if (!prepared) return nullptr;
  return create(app, std::move(*prepared));
}

std::unique_ptr<ShotPinView> ShotPinView::create(AppState* app, PreparedPin prepared) {
  if (prepared.display.isNull()) return nullptr;
  if (!prepared.packed && !prepared.shot.complete()) return nullptr;
  return std::unique_ptr<ShotPinView>(new ShotPinView(app, std::move(prepared)));
}

ShotPinView::ShotPinView(AppState* app, PreparedPin prepared)
    : app_(app),
      capture_rect_(prepared.shot.rect),
      original_(std::move(prepared.shot.original)),
      image_(std::move(prepared.display)),
      pixels_(std::move(prepared.shot.pixels)),
      packed_(std::move(prepared.packed)),
      has_original_(prepared.has_original),
      pixel_width_(prepared.shot.width),
      pixel_height_(prepared.shot.height),
      pixels_per_point_(pixels_per_point(prepared.shot)),
      mode_(prepared.shot.mode),
      window_share_(std::move(prepared.shot.window_share)) {
  setObjectName(QStringLiteral("shot-pin"));
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  // Opening a pin leaves the keyboard where it was; clicking it takes the
  // keyboard, so that Escape closes it.
  setFocusPolicy(Qt::ClickFocus);
  opacity_ = last_pin_opacity() != 0 ? std::clamp(last_pin_opacity(), 0.2f, 1.0f) : 0.8f;
  QPointer<ShotPinView> self(this);
  close_ = new PinCornerButton(this, "pin-close", Glyph::Close, i18n::t("common-close"), [self] {
    if (self) self->close_pin();
  });
  edit_ = new PinCornerButton(this, "pin-edit", Glyph::Pencil, i18n::t("common-edit"), [self] {
    if (self) self->edit();
  });
  bar_ = new PinBar(this);
  bar_->hide();
  static std::once_flag first_pin;
  std::call_once(first_pin, [] {
    if (auto folder = pin_drag_folder()) prune_pin_drag_files(*folder);
  });
}

namespace {

// A shot of the screen has the rectangle it was taken from; a picture from a
// file or the clipboard has none, or its own.
bool taken_from_screen(const CapturedShot& shot) {
  return !shot.window_share && shot.rect.width >= 1 && shot.rect.height >= 1;
}

}  // namespace

double ShotPinView::pixels_per_point(const CapturedShot& shot) {
  return taken_from_screen(shot) ? shot.scale() : 1.0;
}

QScreen* ShotPinView::opening_screen(const CapturedShot& shot) {
  const bool from_screen = taken_from_screen(shot);
  if (from_screen) return screen_holding(QRectF(shot.rect.x, shot.rect.y, shot.rect.width, shot.rect.height));
  return pointer_screen();
}

WindowOptions ShotPinView::window_options(uint32_t width, uint32_t height, QScreen* screen, QPoint origin) {
  if (screen == nullptr) screen = pointer_screen();
  std::optional<QSizeF> display;
  if (screen != nullptr) display = QSizeF(screen->geometry().size());
  const QSizeF size = pin_window_size(width, height, display);
  WindowOptions o;
  o.display = screen;
  o.title_bar = false;
  o.bounds = QRect(origin, size.toSize());
  o.min_size = QSize(80, 60);
  o.focus = false;
  o.escape_closes = true;
  o.show = true;
  o.movable = true;
  o.resizable = false;
  o.minimizable = false;
  o.kind = WindowKind::PopUp;
  o.background = WindowBackground::Transparent;
  o.level = WindowLevel::Overlay;
  o.capture = CaptureVisibility::WhileRecording;
  return o;
}

// The view always fills its window, so hit tests use the size it has now;
// base_ only records what a resize or a zoom asked for.
QSizeF ShotPinView::content() const { return QSizeF(size()); }

void ShotPinView::sync() {
  if (!configured_ && window() != this) {
    configured_ = true;
    native::order_front_regardless(window());
  }
  if ((base_.width() < 1 || base_.height() < 1) && isVisible()) base_ = QSizeF(size());
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect()), 8, 8);
  shape_window_without_compositor(this, outline);
  close_->move(width() - 8 - 26, 8);
  edit_->move(width() - 8 - 26, height() - 8 - 26);
  bar_->move(8, height() - 8 - 28);
  bar_->setVisible(hovered_ || bar_hovered_ || resize_edge_.has_value());
  if (menu_at_) {
    if (menu_ == nullptr) menu_ = new PinContextMenu(this);
    menu_->place(*menu_at_);
    menu_->show();
    menu_->raise();
    // The pin never takes the focus; while its menu is open it holds the
    // keyboard, as any pop-up menu does, so that Escape closes the menu.
    if (isVisible() && window()->windowHandle() != nullptr && QWidget::keyboardGrabber() != this)
      grabKeyboard();
  } else if (menu_ != nullptr) {
    menu_->deleteLater();
    menu_ = nullptr;
  }
  if (!menu_at_ && QWidget::keyboardGrabber() == this) releaseKeyboard();
  update_cursor();
  update();
  for (QWidget* w : bar_->findChildren<QWidget*>()) w->update();
}

void ShotPinView::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  sync();
}

void ShotPinView::update_cursor() {
  static const Qt::CursorShape shapes[] = {Qt::SizeVerCursor,   Qt::SizeVerCursor,   Qt::SizeHorCursor,
                                           Qt::SizeHorCursor,   Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
                                           Qt::SizeFDiagCursor, Qt::SizeBDiagCursor};
  const QSizeF c = content();
  Qt::CursorShape shape = Qt::OpenHandCursor;
  if (resize_edge_) {
    shape = shapes[static_cast<int>(*resize_edge_)];
  } else if (pointer_) {
    if (pin_in_corner_zone(pointer_->x(), pointer_->y(), c.width(), c.height()))
      shape = Qt::PointingHandCursor;
    else if (auto e = pin_resize_edge_at(pointer_->x(), pointer_->y(), c.width(), c.height()))
      shape = shapes[static_cast<int>(*e)];
  }
  setCursor(shape);
}

void ShotPinView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 8, 8);
  p.setClipPath(clip);
  // Only a compositor can show the desktop through the pin; without one the
  // picture would fade into the window's own grey, so it stays solid.
  auto* frame = qobject_cast<WindowFrame*>(window());
  p.setOpacity(frame != nullptr && !frame->translucent() ? 1.0 : opacity_);
  const QSizeF drawn = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  p.drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), image_);
}

void ShotPinView::enterEvent(QEnterEvent*) {
  if (!hovered_) {
    hovered_ = true;
    sync();
  }
}

void ShotPinView::leaveEvent(QEvent*) {
  if (hovered_) {
    hovered_ = false;
    pointer_.reset();
    sync();
  }
}

void ShotPinView::mousePressEvent(QMouseEvent* e) {
  const QPointF pt = e->position();
  const QSizeF c = content();
  const bool corner = pin_in_corner_zone(pt.x(), pt.y(), c.width(), c.height());
  if (e->button() == Qt::RightButton) {
    if (!corner) open_menu(pt);
    e->accept();
    return;
  }
  if (e->button() != Qt::LeftButton || resize_edge_) return;
  if (!window()->isActiveWindow()) window()->activateWindow();
  setFocus(Qt::MouseFocusReason);
  pointer_ = pt;
  if (menu_at_ || corner) return;
  if (auto edge = pin_resize_edge_at(pt.x(), pt.y(), c.width(), c.height())) {
    begin_resize(*edge);
    return;
  }
  // The window moves once the pointer has travelled past the drag distance
  // with the button held: a plain click must not leave the window manager
  // moving the pin after the button is up.
  move_press_ = e->globalPosition();
}

void ShotPinView::mouseMoveEvent(QMouseEvent* e) {
  const QSizeF c = content();
  auto hover_edge = [&](std::optional<QPointF> p) -> std::optional<PinEdge> {
    if (!p || pin_in_corner_zone(p->x(), p->y(), c.width(), c.height())) return std::nullopt;
    return pin_resize_edge_at(p->x(), p->y(), c.width(), c.height());
  };
  const auto before = hover_edge(pointer_);
  pointer_ = e->position();
  if (resize_edge_) {
    resize_step();
    return;
  }
  if (hand_at_ && (e->buttons() & Qt::LeftButton)) {
    window()->move((e->globalPosition() - *hand_at_).toPoint());
    return;
  }
  if (move_press_) {
    if (!(e->buttons() & Qt::LeftButton)) {
      move_press_.reset();
    } else if ((e->globalPosition() - *move_press_).manhattanLength() >= QApplication::startDragDistance()) {
      // The pin follows the hand from here, the way it went past the drag
      // distance included: where the press took it stays under the
      // pointer. The window moves itself, as a window manager that starts
      // its move only from where the pointer is now would lose that way.
      hand_at_ = *move_press_ - QPointF(window()->pos());
      move_press_.reset();
      window()->move((e->globalPosition() - *hand_at_).toPoint());
      return;
    }
  }
  if (hover_edge(pointer_) != before) sync();
}

void ShotPinView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  move_press_.reset();
  hand_at_.reset();
  end_resize();
}

void ShotPinView::set_bar_hovered(bool hovered) {
  if (bar_hovered_ == hovered) return;
  bar_hovered_ = hovered;
  sync();
}

void ShotPinView::begin_resize(PinEdge edge) {
  auto frame = native::window_frame_top_left(window());
  if (!frame) return;
  const bool running = resize_edge_.has_value();
  resize_start_ = *frame;
  resize_edge_ = edge;
  drag_armed_ = false;
  if (!running) {
    if (resize_poll_ == nullptr) {
      resize_poll_ = new QTimer(this);
      resize_poll_->setInterval(16);
      connect(resize_poll_, &QTimer::timeout, this, [this] {
        if (!resize_edge_) {
          resize_poll_->stop();
          return;
        }
        if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
          end_resize();
          return;
        }
        resize_step();
      });
    }
    resize_poll_->start();
  }
  sync();
}

void ShotPinView::resize_step() {
  if (!resize_edge_) return;
  const double a =
      std::max(static_cast<double>(display_width()) / std::max<uint32_t>(display_height(), 1), 0.05);
  const QRectF f = pin_resize_frame(resize_start_, *resize_edge_, QCursor::pos(), a);
  native::set_window_frame_top_left(window(), f.x(), f.y(), f.width(), f.height());
  base_ = f.size();
  zoom_ = pin_zoom_for(f.width(), f.height(), display_width(), display_height());
  sync();
}

void ShotPinView::end_resize() {
  if (!resize_edge_) return;
  resize_edge_.reset();
  if (resize_poll_) resize_poll_->stop();
  sync();
}

void ShotPinView::zoom_by(float factor) {
  zoom_ = std::clamp(zoom_ * factor, 0.35f, 4.0f);
  // Steps go from the size shown, which for a large shot is already far
  // below the zoom scale's smallest step: "−" always shrinks, "+" grows.
  base_ = pin_zoom_step(base_.isEmpty() ? QSizeF(size()) : base_, factor, display_width(), display_height());
  const auto frame = native::window_frame_top_left(window());
  const QPointF origin = frame ? frame->topLeft() : QPointF(120, 120);
  native::set_window_frame_top_left(window(), origin.x(), origin.y(), base_.width(), base_.height());
  resize_window(window(), base_.toSize());
  sync();
}

void ShotPinView::set_opacity_from(double x) {
  opacity_ = pin_opacity_at(x);
  set_last_pin_opacity(opacity_);
  sync();
}

void ShotPinView::open_menu(QPointF at) {
  menu_at_ = at;
  sync();
}

void ShotPinView::keyPressEvent(QKeyEvent* e) {
  if (menu_at_ && e->key() == Qt::Key_Escape) {
    close_menu();
    e->accept();
    return;
  }
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if ((e->key() == Qt::Key_Escape && mods == Qt::NoModifier) ||
      (e->key() == Qt::Key_W && mods == Qt::ControlModifier)) {
    e->accept();
    // Held down, the repeats would close the pin that takes the keyboard next.
    if (!e->isAutoRepeat()) close_pin();
    return;
  }
  View::keyPressEvent(e);
}

void ShotPinView::close_menu() {
  if (!menu_at_) return;
  menu_at_.reset();
  sync();
}

size_t ShotPinView::held_bytes() const {
  size_t bytes = static_cast<size_t>(image_.sizeInBytes());
  if (packed_) return bytes + packed_->packed_bytes();
  if (pixels_) bytes += pixels_->size();
  if (original_ && original_->pixels && original_->pixels != pixels_) bytes += original_->pixels->size();
  return bytes;
}

std::optional<CapturedShot> ShotPinView::full_shot() const {
  if (packed_) return packed_->unpack();
  CapturedShot shot;
  shot.pixels = pixels_;
  shot.width = pixel_width_;
  shot.height = pixel_height_;
  shot.original = original_;
  return shot;
}

std::optional<ShotPinView::Source> ShotPinView::source(bool original) const {
  auto full = full_shot();
  if (!full) return std::nullopt;
  if (original) {
    const auto& o = full->original;
    if (!o || !o->complete()) return std::nullopt;
    return Source{o->pixels, o->width, o->height, o->scale()};
  }
  return Source{full->pixels, pixel_width_, pixel_height_,
                std::max(pixel_width_ / std::max(capture_rect_.width, 1.0), 1.0)};
}

void ShotPinView::copy_image(bool original) {
  close_menu();
  auto src = source(original);
  if (!src) {
    toast("shot-pin-no-original");
    return;
  }
  const bool retina = settings_of(app_).screenshot.retina_1x;
  // The job belongs to the application, not to the pin: closing the pin
  // still ends it with its toast.
  run_in_background(
      QCoreApplication::instance(),
      [s = *src, retina]() -> std::optional<QByteArray> {
        Bgra b = one_x(s.pixels, s.width, s.height, s.scale, retina);
        return bgra_to_png(b.pixels, b.width, b.height);
      },
      [](std::optional<QByteArray> png) {
        if (!png) {
          toast("shot-failed");
          return;
        }
        put_png_on_clipboard(*png);
        toast("shot-copied");
      });
}

void ShotPinView::save_image_as(bool original) {
  close_menu();
  auto src = source(original);
  if (!src) {
    toast("shot-pin-no-original");
    return;
  }
  const auto settings = settings_of(app_);
  const fs::path folder = settings.screenshot.screenshot_dir();
  auto ask = capture_services().ask_save_path;
  if (!ask) return;
  auto chosen = ask(this, folder,
                    original ? QStringLiteral("screenshot-original.png") : QStringLiteral("screenshot.png"));
  if (!chosen) return;
  const fs::path target = with_default_extension(*chosen);
  const bool retina = settings.screenshot.retina_1x;
  run_in_background(
      QCoreApplication::instance(),
      [s = *src, retina, target] {
        Bgra b = one_x(s.pixels, s.width, s.height, s.scale, retina);
        if (b.pixels.empty()) return false;
        return orvel_app::screenshot::save_image(target, b.pixels, b.width, b.height,
                                                 orvel_app::screenshot::kFormatByExtension, 90)
            .has_value();
      },
      [](bool ok) { toast(ok ? "shot-saved" : "shot-failed"); });
}

void ShotPinView::arm_drag() { drag_armed_ = true; }

// A press that ends without a move disarms the drag-out.
void ShotPinView::disarm_drag() { drag_armed_ = false; }

void ShotPinView::drag_move(bool left_held) {
  if (!left_held || !drag_armed_ || resize_edge_ || dragging_) return;
  drag_armed_ = false;
  auto folder = pin_drag_folder();
  if (!folder) return;
  prune_pin_drag_files(*folder);
  const bool retina = settings_of(app_).screenshot.retina_1x;
  auto src = source(false);
  dragging_ = true;
  QPointer<ShotPinView> self(this);
  // Encoding a large shot takes a while: it runs off the UI thread, and the
  // drag starts when the file is written, while the button is still held.
  run_in_background(
      this,
      [s = *src, retina, folder = *folder]() -> std::optional<fs::path> {
        Bgra b = one_x(s.pixels, s.width, s.height, s.scale, retina);
        if (b.pixels.empty()) return std::nullopt;
        auto bytes = orvel_app::screenshot::encode_image("pin.png", b.pixels, b.width, b.height,
                                                         orvel_app::screenshot::kFormatByExtension, 90);
        if (!bytes) return std::nullopt;
        auto written = orvel_app::screenshot::write_next_pin_drag(folder, *bytes);
        if (!written) return std::nullopt;
        return std::move(*written);
      },
      [self](std::optional<fs::path> target) {
        if (!self) return;
        self->dragging_ = false;
        if (!target) return;
        emit self->drag_started(QString::fromStdString(target->string()));
        native::begin_file_drag(self->window(), *target);
      });
}

void ShotPinView::close_pin() {
  if (QWidget::keyboardGrabber() == this) releaseKeyboard();
  QPointer<AppState> app = app_;
  QWidget* w = window();
  w->hide();
  w->close();
  w->deleteLater();
  QTimer::singleShot(0, [app] { prune_shot_pins(app.data()); });
  release_freed_memory_soon();
}

void ShotPinView::edit() {
  if (pixel_height_ > kMaxAnnotateHeight) {
    toast("shot-annotate-too-tall");
    return;
  }
  // Until the editor exists nothing is handed over: the window stays as it
  // is and keeps its picture.
  if (!annotate_editor_available()) {
    dlog::log("shot annotate: the editor is not available");
    return;
  }
  auto full = full_shot();
  if (!full) {
    toast("shot-failed");
    return;
  }
  CapturedShot shot;
  shot.pixels = full->pixels;
  shot.width = pixel_width_;
  shot.height = pixel_height_;
  shot.rect = capture_rect_;
  shot.baked = true;
  shot.mode = mode_;
  if (full->original) {
    auto o = std::make_shared<CapturedShot>(*full->original);
    o->baked = false;
    o->mode = mode_;
    o->original.reset();
    shot.original = std::move(o);
  }
  if (QWidget::keyboardGrabber() == this) releaseKeyboard();
  QPointer<AppState> app = app_;
  QWidget* w = window();
  w->hide();
  w->close();
  w->deleteLater();
  QTimer::singleShot(32, [app, shot] {
    prune_shot_pins(app.data());
    if (auto& open = window_flows().open_shot_annotate) open(app.data(), shot);
  });
}

// ---- registry ------------------------------------------------------------------

namespace {
WindowList& fallback_pins() {
  static WindowList pins;
  return pins;
}
WindowList& pins_of(AppState* app) {
  return app ? app->registry.list(WindowGroup::ShotPins) : fallback_pins();
}
}  // namespace

void prune_shot_pins(AppState* app) {
  auto& pins = pins_of(app);
  std::erase_if(pins, [](const QPointer<QWidget>& w) { return w.isNull() || !w->isVisible(); });
}

size_t shot_pins_held_bytes(AppState* app) {
  prune_shot_pins(app);
  size_t bytes = 0;
  for (const auto& w : pins_of(app))
    if (auto* pin = w ? view_in<ShotPinView>(w.data()) : nullptr; pin && !pin->holds_window_share())
      bytes += pin->held_bytes();
  return bytes;
}

ShotPinView* open_shot_pin_with(AppState* app, const CapturedShot& shot) {
  auto prepared = prepare_shot_pin(shot);
  if (!prepared) return nullptr;
  return open_shot_pin_with(app, std::move(*prepared));
}

ShotPinView* open_shot_pin_with(AppState* app, PreparedPin prepared) {
  prune_shot_pins(app);
  const uint32_t width = prepared.shot.width;
  const uint32_t height = prepared.shot.height;
  // Sized in points: a shot of a 2x screen pins at the size it had there.
  const double per_point = ShotPinView::pixels_per_point(prepared.shot);
  const auto points = [per_point](uint32_t pixels) {
    return static_cast<uint32_t>(std::max(1L, std::lround(pixels / per_point)));
  };
  QScreen* on = ShotPinView::opening_screen(prepared.shot);
  auto view = ShotPinView::create(app, std::move(prepared));
  if (!view) return nullptr;
  std::vector<QPoint> taken;
  for (const auto& w : pins_of(app))
    if (w) taken.push_back(w->geometry().topLeft());
  QRect screen(0, 0, 1920, 1080);
  if (on != nullptr) screen = on->availableGeometry();
  WindowOptions options = ShotPinView::window_options(points(width), points(height), on, QPoint());
  options.bounds->moveTopLeft(pin_cascade_origin(taken, screen, options.bounds->size()));
  auto* pin = open_window(std::move(view), options);
  if (pin == nullptr) {
    std::fprintf(stderr, "could not open the pin window: %s\n", last_window_error().c_str());
    return nullptr;
  }
  pins_of(app).emplace_back(pin->window());
  dlog::log("shot pin: opened " + std::to_string(width) + "x" + std::to_string(height) +
            (pin->packed() ? ", packed" : "") + ", holding " + std::to_string(pin->held_bytes() >> 20) +
            " MiB");
  pin->sync();
  if (app) app->notify(StateChange::Windows);
  return pin;
}

}  // namespace orvel_ui::windows
