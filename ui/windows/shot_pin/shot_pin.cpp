#include "ui/windows/shot_pin/shot_pin.hpp"

#include <sys/stat.h>

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "app/screenshot/image_io.hpp"
#include "app/screenshot/naming.hpp"
#include "core/folders.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/shot/app_settings.hpp"
#include "ui/windows/shot/captured_shot.hpp"
#include "ui/windows/shot/clipboard.hpp"
#include "ui/windows/shot/glyphs.hpp"
#include "ui/windows/shot/pixels.hpp"
#include "ui/windows/shot/services.hpp"
#include "ui/windows/shot/shaping.hpp"
#include "ui/windows/shot/shot_control.hpp"
#include "ui/windows/shot_overlay/shot_toast.hpp"

namespace orvel_ui::windows {

namespace fs = std::filesystem;

namespace {

constexpr double kBand = 8;
constexpr double kCornerZone = 34;
constexpr uint32_t kMaxDisplaySide = 2048;
constexpr uint32_t kMaxAnnotateHeight = 16384;
constexpr double kTrackLeft = 104;
constexpr double kTrackWidth = 96;

float g_last_opacity = 0.0f;

theme::ThemePalette palette_of(const AppState* app) {
  return theme::choose_palette(settings_of(app).general.theme, theme::system_appearance());
}
QColor slot(const theme::ThemePalette& p, size_t i) { return theme::to_qcolor(p.slot(i)); }

QSizeF height_driven(double length, double a) {
  double H = std::clamp(length, 60.0, 2400.0);
  double W = a * H;
  if (W < 80) {
    H = std::clamp(80 / a, 60.0, 2400.0);
    W = a * H;
  } else if (W > 2400) {
    H = std::clamp(2400 / a, 60.0, 2400.0);
    W = a * H;
  }
  return {W, H};
}

QSizeF width_driven(double length, double a) {
  double W = std::clamp(length, 80.0, 2400.0);
  double H = W / a;
  if (H < 60) {
    W = std::clamp(60 * a, 80.0, 2400.0);
    H = W / a;
  } else if (H > 2400) {
    W = std::clamp(2400 * a, 80.0, 2400.0);
    H = W / a;
  }
  return {W, H};
}

void toast(const char* id) { open_shot_toast(i18n::t(id)); }

}  // namespace

// ---- pure rules --------------------------------------------------------------

std::optional<PinEdge> pin_resize_edge_at(double x, double y, double w, double h) {
  if (x < -kBand || y < -kBand || x > w + kBand || y > h + kBand) return std::nullopt;
  if (y <= kBand) return x <= kBand ? PinEdge::TopLeft : x >= w - kBand ? PinEdge::TopRight : PinEdge::Top;
  if (y >= h - kBand)
    return x <= kBand ? PinEdge::BottomLeft : x >= w - kBand ? PinEdge::BottomRight : PinEdge::Bottom;
  if (x <= kBand) return PinEdge::Left;
  if (x >= w - kBand) return PinEdge::Right;
  return std::nullopt;
}

bool pin_in_corner_zone(double x, double y, double w, double h) {
  return x >= w - kCornerZone && (y <= kCornerZone || y >= h - kCornerZone);
}

QRectF pin_resize_frame(const QRectF& start, PinEdge edge, QPointF mouse, double aspect) {
  const double x = start.x(), y = start.y(), w0 = start.width(), h0 = start.height();
  const double right = x + w0, bottom = y + h0;
  const double a = std::max(aspect, 0.05);
  const double mx = mouse.x(), my = mouse.y();
  auto corner = [&](double horizontal, double vertical) {
    const double rx = horizontal / std::max(w0, 1.0);
    const double ry = vertical / std::max(h0, 1.0);
    return rx >= ry ? width_driven(horizontal, a) : height_driven(vertical, a);
  };
  QSizeF s;
  QPointF origin(x, y);
  switch (edge) {
    case PinEdge::Top:
      s = height_driven(std::abs(bottom - my), a);
      origin = {x, bottom - s.height()};
      break;
    case PinEdge::Bottom:
      s = height_driven(std::abs(my - y), a);
      break;
    case PinEdge::Right:
      s = width_driven(std::abs(mx - x), a);
      break;
    case PinEdge::Left:
      s = width_driven(std::abs(right - mx), a);
      origin = {right - s.width(), y};
      break;
    case PinEdge::TopRight:
      s = corner(std::abs(mx - x), std::abs(bottom - my));
      origin = {x, bottom - s.height()};
      break;
    case PinEdge::TopLeft:
      s = corner(std::abs(right - mx), std::abs(bottom - my));
      origin = {right - s.width(), bottom - s.height()};
      break;
    case PinEdge::BottomRight:
      s = corner(std::abs(mx - x), std::abs(my - y));
      break;
    case PinEdge::BottomLeft:
      s = corner(std::abs(right - mx), std::abs(my - y));
      origin = {right - s.width(), y};
      break;
  }
  return {origin, s};
}

float pin_zoom_for(double w, double h, uint32_t dw, uint32_t dh) {
  const double f = std::min({1920.0 / std::max<uint32_t>(dw, 1), 1920.0 / std::max<uint32_t>(dh, 1), 1.0});
  const double z = ((w / std::max(f * dw, 80.0)) + (h / std::max(f * dh, 60.0))) / 2;
  return static_cast<float>(std::clamp(z, 0.35, 4.0));
}

QSizeF pin_size_for_zoom(float zoom, uint32_t dw, uint32_t dh) {
  const double fit = std::min({1920.0 / std::max<uint32_t>(dw, 1), 1920.0 / std::max<uint32_t>(dh, 1), 1.0});
  return {std::max(zoom * fit * dw, 80.0), std::max(zoom * fit * dh, 60.0)};
}

float pin_opacity_at(double x) {
  const double t = std::clamp((x - kTrackLeft) / kTrackWidth, 0.0, 1.0);
  return static_cast<float>(std::clamp(t * 0.8 + 0.2, 0.2, 1.0));
}

QPointF pin_menu_position(double x, double y, double w, double h) {
  return {std::max(std::min(x, std::max(w - 208, 8.0)), 8.0),
          std::max(std::min(y, std::max(h - 156, 8.0)), 8.0)};
}

QSizeF pin_window_size(uint32_t width, uint32_t height, std::optional<QSizeF> primary) {
  const double side = primary ? 0.4 * std::min(primary->width(), primary->height()) : 480.0;
  const double s = std::min({side / std::max<uint32_t>(width, 1), side / std::max<uint32_t>(height, 1), 1.0});
  return {std::max(width * s, 80.0), std::max(height * s, 60.0)};
}

float last_pin_opacity() { return g_last_opacity; }
void set_last_pin_opacity(float opacity) { g_last_opacity = opacity; }

std::optional<fs::path> pin_drag_folder() {
  auto base = orvel_core::folders::private_temp_dir();
  if (!base) return std::nullopt;
  const fs::path dir = *base / "orvel-pin-drag";
  if (orvel_core::folders::create_dirs(dir, 0700)) return std::nullopt;
  std::error_code ec;
  // Only a real folder of ours: never a link planted in its place.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return std::nullopt;
  return dir;
}

void prune_pin_drag_files(const fs::path& folder) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    const auto t = fs::last_write_time(it->path(), e);
    if (!e && t < cutoff) fs::remove(it->path(), e);
  }
}

fs::path with_default_extension(fs::path path) {
  if (!path.has_extension() || path.extension() == ".") path.replace_extension(".png");
  return path;
}

// ---- controls ------------------------------------------------------------------

// The close and edit buttons: fixed dark chips that do not follow the theme.
class PinCornerButton : public ShotControl {
 public:
  PinCornerButton(QWidget* parent, const char* id, Glyph glyph, QString tip, std::function<void()> action)
      : ShotControl(parent, std::move(action)), glyph_(glyph) {
    setObjectName(QString::fromLatin1(id));
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tip);
    setAccessibleName(tip);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(hex_colour("#FFFFFF22"), 1));
    p.setBrush(underMouse() ? hex_colour("#1C1C22F0") : hex_colour("#08080BD8"));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    paint_glyph(p, glyph_, QRectF(6.5, 6.5, 13, 13), hex_colour("#FFFFFFF2"));
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Right presses go on to the pin, which opens no menu over its corners.
    if (e->button() == Qt::LeftButton)
      e->accept();
    else
      e->ignore();
  }

 private:
  Glyph glyph_;
};

// A 24 x 24 control of the bar, or the opacity track.
class PinBarItem : public QWidget {
 public:
  enum Kind { Drag, ZoomOut, ZoomIn, Track };
  PinBarItem(QWidget* parent, ShotPinView* pin, Kind kind) : QWidget(parent), pin_(pin), kind_(kind) {
    static const char* ids[] = {"pin-drag", "pin-zoom-out", "pin-zoom-in", "pin-opacity-track"};
    setObjectName(QString::fromLatin1(ids[kind]));
    setFixedSize(kind == Track ? 96 : 24, 24);
    setCursor(kind == Drag ? Qt::DragCopyCursor : Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    if (kind == Drag) setToolTip(i18n::t("shot-pin-drag"));
    if (kind == Track) setAccessibleName(i18n::t("shot-pin-opacity"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::ThemePalette pal = palette_of(state::app_state_if_any());
    if (kind_ == Track) {
      p.setPen(Qt::NoPen);
      p.setBrush(slot(pal, 3));
      p.drawRoundedRect(QRectF(0, 10, width(), 4), 2, 2);
      p.setBrush(slot(pal, 13));
      const double left = (pin_->opacity() - 0.2) / 0.8 * 84;
      p.drawEllipse(QRectF(left, 6, 12, 12));
      return;
    }
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(slot(pal, 3));
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    if (kind_ == Drag) {
      paint_glyph(p, Glyph::Hand, QRectF(5, 5, 14, 14), slot(pal, 8));
      return;
    }
    p.setPen(slot(pal, 8));
    p.drawText(QRectF(rect()), Qt::AlignCenter,
               kind_ == ZoomOut ? QStringLiteral("\u2212") : QStringLiteral("\uFF0B"));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) {
      e->ignore();
      return;
    }
    e->accept();
    if (kind_ == Drag) pin_->arm_drag();
    if (kind_ == Track) pin_->set_opacity_from(mapTo(pin_, e->position().toPoint()).x());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const bool left = e->buttons() & Qt::LeftButton;
    if (kind_ == Drag) pin_->drag_move(left);
    if (kind_ == Track && left) pin_->set_opacity_from(mapTo(pin_, e->position().toPoint()).x());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    if (kind_ == Drag) pin_->disarm_drag();
    if ((kind_ == ZoomOut || kind_ == ZoomIn) && rect().contains(e->position().toPoint()))
      pin_->zoom_by(kind_ == ZoomOut ? 0.8f : 1.25f);
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return QWidget::event(e);
  }

 private:
  ShotPinView* pin_;
  Kind kind_;
};

class PinBar : public QWidget {
 public:
  PinBar(ShotPinView* pin) : QWidget(pin), pin_(pin) {
    setObjectName(QStringLiteral("pin-bar"));
    // padding 6, gap 6: drag 24, zoom out 24, zoom in 24, track 96.
    int x = 6;
    for (auto kind : {PinBarItem::Drag, PinBarItem::ZoomOut, PinBarItem::ZoomIn, PinBarItem::Track}) {
      auto* item = new PinBarItem(this, pin, kind);
      item->move(x, 2);
      x += item->width() + 6;
    }
    setFixedSize(x, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::ThemePalette pal = palette_of(state::app_state_if_any());
    p.setPen(QPen(slot(pal, 5), 1));
    p.setBrush(slot(pal, 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton)
      e->accept();
    else
      e->ignore();
  }
  void enterEvent(QEnterEvent*) override { pin_->set_bar_hovered(true); }
  void leaveEvent(QEvent*) override { pin_->set_bar_hovered(false); }

 private:
  ShotPinView* pin_;
};

class PinMenuItem : public ShotControl {
 public:
  PinMenuItem(QWidget* parent, const char* id, const char* label_id, bool enabled,
              std::function<void()> action)
      : ShotControl(parent, std::move(action)), label_id_(label_id), enabled_(enabled) {
    setObjectName(QString::fromLatin1(id));
    setFixedSize(188, 30);
    if (enabled_) setCursor(Qt::PointingHandCursor);
    setAccessibleName(i18n::t(label_id_));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::ThemePalette pal = palette_of(state::app_state_if_any());
    if (enabled_ && underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(slot(pal, 4));
      p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(slot(pal, enabled_ ? 8 : 10));
    p.drawText(QRectF(10, 0, width() - 20, height()), Qt::AlignVCenter | Qt::AlignLeft, i18n::t(label_id_));
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

 private:
  const char* label_id_;
  bool enabled_;
};

class PinContextMenu : public QWidget {
 public:
  PinContextMenu(ShotPinView* pin) : QWidget(pin), pin_(pin) {
    setObjectName(QStringLiteral("pin-ctx-root"));
    scrim_ = new Scrim(this, pin);
    panel_ = new Panel(this);
    QPointer<ShotPinView> weak(pin);
    const bool orig = pin->has_original();
    auto* copy = new PinMenuItem(panel_, "pin-copy", "shot-pin-copy", true, [weak] {
      if (weak) weak->copy_image(false);
    });
    auto* copy_orig = new PinMenuItem(panel_, "pin-copy-orig", "shot-pin-copy-original", orig, [weak] {
      if (weak) weak->copy_image(true);
    });
    auto* save = new PinMenuItem(panel_, "pin-save", "shot-pin-save-as", true, [weak] {
      if (weak) weak->save_image_as(false);
    });
    auto* save_orig = new PinMenuItem(panel_, "pin-save-orig", "shot-pin-save-original-as", orig, [weak] {
      if (weak) weak->save_image_as(true);
    });
    // The menu fades in over 220 ms, easing out (1 - (1 - t)^5).
    auto* fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(0);
    setGraphicsEffect(fade);
    auto* anim = new QPropertyAnimation(fade, "opacity", this);
    anim->setObjectName(QStringLiteral("pin-ctx-in"));
    anim->setDuration(220);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    QEasingCurve curve(QEasingCurve::Custom);
    curve.setCustomType([](qreal t) { return 1 - std::pow(1 - t, 5); });
    anim->setEasingCurve(curve);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    copy->move(6, 6);
    copy_orig->move(6, 36);
    save->move(6, 75);
    save_orig->move(6, 105);
    panel_->setFixedSize(200, 141);
  }
  void place(QPointF at) {
    setGeometry(pin_->rect());
    scrim_->setGeometry(rect());
    const QPointF pos = pin_menu_position(at.x(), at.y(), width(), height());
    panel_->move(pos.toPoint());
  }

 private:
  class Scrim : public QWidget {
   public:
    Scrim(QWidget* parent, ShotPinView* pin) : QWidget(parent), pin_(pin) {
      setObjectName(QStringLiteral("pin-ctx-scrim"));
    }

   protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), hex_colour("#00000055")); }
    void mousePressEvent(QMouseEvent* e) override {
      e->accept();
      if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) pin_->close_menu();
    }

   private:
    ShotPinView* pin_;
  };
  class Panel : public QWidget {
   public:
    explicit Panel(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("pin-ctx-menu")); }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      const theme::ThemePalette pal = palette_of(state::app_state_if_any());
      p.setPen(QPen(slot(pal, 6), 1));
      p.setBrush(slot(pal, 1));
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
      p.fillRect(QRectF(6, 70, width() - 12, 1), slot(pal, 5));
    }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  };
  ShotPinView* pin_;
  Scrim* scrim_;
  Panel* panel_;
};

// ---- the view ----------------------------------------------------------------

std::unique_ptr<ShotPinView> ShotPinView::create(AppState* app, const CapturedShot& shot) {
  if (!shot.complete()) return nullptr;
  QImage full = bgra_image(shot.pixels, shot.width, shot.height);
  if (full.isNull()) return nullptr;
  const uint32_t m = std::max(shot.width, shot.height);
  QImage display = full;
  if (m > kMaxDisplaySide) {
    const double s = static_cast<double>(kMaxDisplaySide) / m;
    display = full.scaled(std::max(1, static_cast<int>(std::lround(shot.width * s))),
                          std::max(1, static_cast<int>(std::lround(shot.height * s))), Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation);
  }
  return std::unique_ptr<ShotPinView>(new ShotPinView(app, shot, std::move(display)));
}

ShotPinView::ShotPinView(AppState* app, const CapturedShot& shot, QImage display)
    : app_(app),
      capture_rect_(shot.rect),
      original_(shot.original),
      image_(std::move(display)),
      pixels_(shot.pixels),
      pixel_width_(shot.width),
      pixel_height_(shot.height),
      mode_(shot.mode) {
  setObjectName(QStringLiteral("shot-pin"));
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  opacity_ = g_last_opacity != 0 ? std::clamp(g_last_opacity, 0.2f, 1.0f) : 0.8f;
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

WindowOptions ShotPinView::window_options(uint32_t width, uint32_t height) {
  std::optional<QSizeF> primary;
  if (QScreen* s = QGuiApplication::primaryScreen()) primary = QSizeF(s->geometry().size());
  const QSizeF size = pin_window_size(width, height, primary);
  WindowOptions o;
  o.title_bar = false;
  o.bounds = QRect(QPoint(120, 120), size.toSize());
  o.min_size = QSize(80, 60);
  o.focus = false;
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
  pointer_ = pt;
  if (menu_at_ || corner) return;
  if (auto edge = pin_resize_edge_at(pt.x(), pt.y(), c.width(), c.height())) {
    begin_resize(*edge);
    return;
  }
  native::begin_window_drag(window());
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
  if (hover_edge(pointer_) != before) sync();
}

void ShotPinView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) end_resize();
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
  base_ = pin_size_for_zoom(zoom_, display_width(), display_height());
  const auto frame = native::window_frame_top_left(window());
  const QPointF origin = frame ? frame->topLeft() : QPointF(120, 120);
  native::set_window_frame_top_left(window(), origin.x(), origin.y(), base_.width(), base_.height());
  resize_window(window(), base_.toSize());
  sync();
}

void ShotPinView::set_opacity_from(double x) {
  opacity_ = pin_opacity_at(x);
  g_last_opacity = opacity_;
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
  View::keyPressEvent(e);
}

void ShotPinView::close_menu() {
  if (!menu_at_) return;
  menu_at_.reset();
  sync();
}

std::optional<ShotPinView::Source> ShotPinView::source(bool original) const {
  if (original) {
    if (!original_ || !original_->complete()) return std::nullopt;
    return Source{original_->pixels, original_->width, original_->height, original_->scale()};
  }
  return Source{pixels_, pixel_width_, pixel_height_,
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
  orvel_core::folders::create_dirs(folder);
  auto ask = shot_services().ask_save_path;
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
  auto path = orvel_app::screenshot::next_pin_drag_path(*folder);
  if (!path) return;
  const bool retina = settings_of(app_).screenshot.retina_1x;
  auto src = source(false);
  dragging_ = true;
  QPointer<ShotPinView> self(this);
  const fs::path target = *path;
  // Encoding a large shot takes a while: it runs off the UI thread, and the
  // drag starts when the file is written, while the button is still held.
  run_in_background(
      this,
      [s = *src, retina, target] {
        Bgra b = one_x(s.pixels, s.width, s.height, s.scale, retina);
        bool ok = !b.pixels.empty() &&
                  orvel_app::screenshot::save_image(target, b.pixels, b.width, b.height,
                                                    orvel_app::screenshot::kFormatByExtension, 90)
                      .has_value();
        if (!ok) {
          std::error_code ec;
          fs::remove(target, ec);
        }
        return ok;
      },
      [self, target](bool ok) {
        if (!self) return;
        self->dragging_ = false;
        if (!ok) return;
        emit self->drag_started(QString::fromStdString(target.string()));
        native::begin_file_drag(self->window(), target);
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
}

void ShotPinView::edit() {
  if (pixel_height_ > kMaxAnnotateHeight) {
    toast("shot-annotate-too-tall");
    return;
  }
  CapturedShot shot;
  shot.pixels = pixels_;
  shot.width = pixel_width_;
  shot.height = pixel_height_;
  shot.rect = capture_rect_;
  shot.baked = true;
  shot.mode = mode_;
  if (original_) {
    auto o = std::make_shared<CapturedShot>(*original_);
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
    if (auto& open = shot_services().open_shot_annotate) open(app.data(), shot);
  });
}

// ---- registry ------------------------------------------------------------------

namespace {
WindowList& fallback_pins() {
  static WindowList pins;
  return pins;
}
WindowList& pins_of(AppState* app) { return app ? app->shot_pins : fallback_pins(); }
}  // namespace

void prune_shot_pins(AppState* app) {
  auto& pins = pins_of(app);
  std::erase_if(pins, [](const QPointer<QWidget>& w) { return w.isNull() || !w->isVisible(); });
}

ShotPinView* open_shot_pin_with(AppState* app, const CapturedShot& shot) {
  prune_shot_pins(app);
  auto view = ShotPinView::create(app, shot);
  if (!view) return nullptr;
  auto* pin = open_window(std::move(view), ShotPinView::window_options(shot.width, shot.height));
  if (pin == nullptr) {
    std::fprintf(stderr, "打开 Pin 窗失败：%s\n", "window");
    return nullptr;
  }
  pins_of(app).emplace_back(pin->window());
  pin->sync();
  if (app) app->notify();
  return pin;
}

}  // namespace orvel_ui::windows
