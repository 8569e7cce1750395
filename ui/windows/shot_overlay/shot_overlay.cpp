#include "ui/windows/shot_overlay/shot_overlay.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "app/screenshot/image_io.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/shot_controls/glyphs.hpp"
#include "ui/windows/shot_controls/shaping.hpp"
#include "ui/windows/shot_controls/shot_control.hpp"
#include "ui/windows/shot_history/shot_persist.hpp"
#include "ui/windows/shot_overlay/overlay_pictures.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/clipboard.hpp"
#include "ui/windows/shot_record/pixels.hpp"
#include "ui/windows/shot_record/shot_memory.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_settings.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

namespace {

constexpr uint32_t kMaxAnnotateHeight = 16384;

ShotOverlayView* view_of(const QPointer<QWidget>& window) { return view_in<ShotOverlayView>(window.data()); }

int corner_of(const AppState* app) { return static_cast<int>(settings_of(app).screenshot.overlay_corner); }

// A picture as the card draws it: centred, contained in the card or, when
// `contain` is off, filling it.
void draw_in_card(QPainter& p, QSizeF card, const QImage& img, bool contain) {
  const QSizeF drawn =
      QSizeF(img.size()).scaled(card, contain ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
  const QRectF target(QPointF((card.width() - drawn.width()) / 2, (card.height() - drawn.height()) / 2),
                      drawn);
  p.drawImage(target, img);
}

// The card's unhovered picture at `dpr` device pixels per point: the
// thumbnail drawn once as the card draws it, so that drawing this instead
// gives the same pixels.
QImage card_picture_of(const QImage& thumb, QSize card, qreal dpr, bool contain) {
  QImage out(QSize(static_cast<int>(std::ceil(card.width() * dpr)),
                   static_cast<int>(std::ceil(card.height() * dpr))),
             QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  out.setDevicePixelRatio(dpr);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  draw_in_card(p, QSizeF(card), thumb, contain);
  return out;
}

}  // namespace

// ---- geometry --------------------------------------------------------------

OverlaySize overlay_size(uint32_t width, uint32_t height) {
  const float w = static_cast<float>(std::max<uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<uint32_t>(height, 1));
  const float s = std::min({200.0f / w, 140.0f / h, 1.0f});
  OverlaySize o;
  o.thumb_width = std::max(s * w, 24.0f);
  o.thumb_height = std::max(s * h, 24.0f);
  o.compact = o.thumb_height + 0.5 < 96 || o.thumb_width + 0.5 < 176;
  // Windows are whole points here: 140.00001 + 16 must not make a 157-point window.
  o.window_height = o.compact ? kOverlayCompactHeight : std::round(o.thumb_height + 16);
  return o;
}

QPointF overlay_origin(const QRectF& b, int corner, double window_height, double offset) {
  const double left = b.x() + kOverlayMargin;
  const double right = b.x() + b.width() - kOverlayWindowWidth - kOverlayMargin;
  const double top = b.y() + kOverlayMargin + offset;
  const double bottom = b.y() + b.height() - window_height - kOverlayMargin - offset;
  switch (corner) {
    case 0:
      return {left, top};
    case 1:
      return {right, top};
    case 2:
      return {left, bottom};
    default:
      return {right, bottom};
  }
}

std::vector<std::optional<OverlaySlot>> overlay_slots(const std::vector<double>& heights, QSizeF area) {
  std::vector<std::optional<OverlaySlot>> out;
  int column = 0;
  double offset = 0;
  const double columns_room = area.width() - 2 * kOverlayMargin;
  for (const double h : heights) {
    if (offset > 0 && offset + h + 2 * kOverlayMargin > area.height()) {
      ++column;
      offset = 0;
    }
    const double inward = column * (kOverlayWindowWidth + kOverlayStackGap);
    if (inward + kOverlayWindowWidth > columns_room && column > 0) {
      out.emplace_back();
      continue;
    }
    out.push_back(OverlaySlot{column, offset});
    offset += h + kOverlayStackGap;
  }
  return out;
}

// ---- controls ----------------------------------------------------------------

// One of the five action buttons: a 26-high chip with a glyph and maybe a label.
class OverlayButton : public ShotControl {
 public:
  OverlayButton(QWidget* parent, const char* id, Glyph glyph, double glyph_px, QString label,
                std::function<void()> action)
      : ShotControl(parent, std::move(action)), glyph_(glyph), glyph_px_(glyph_px), label_(std::move(label)) {
    setObjectName(QString::fromLatin1(id));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label_.isEmpty() ? QString::fromLatin1(id) : label_);
    relabel(label_);
  }
  void relabel(QString label) {
    label_ = std::move(label);
    if (label_.isEmpty()) {
      setFixedSize(26, 26);
    } else {
      QFont f = font();
      f.setPixelSize(11);
      const int text = QFontMetrics(f).horizontalAdvance(label_);
      setFixedSize(10 + static_cast<int>(glyph_px_) + 5 + text + 10, 26);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(hex_colour("#FFFFFF22"), 1));
    p.setBrush(underMouse() ? hex_colour("#1C1C22F0") : hex_colour("#08080BD8"));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QColor ink = hex_colour("#FFFFFFF2");
    if (label_.isEmpty()) {
      paint_glyph(p, glyph_,
                  QRectF(0, 0, glyph_px_, glyph_px_)
                      .translated(QPointF(13, 13) - QPointF(glyph_px_ / 2, glyph_px_ / 2)),
                  ink);
      return;
    }
    paint_glyph(p, glyph_, QRectF(10, (26 - glyph_px_) / 2, glyph_px_, glyph_px_), ink);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(QRectF(10 + glyph_px_ + 5, 0, width(), 26), Qt::AlignVCenter | Qt::AlignLeft, label_);
  }
  // A press stops here: it neither arms a drag on the card nor moves anything.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

 private:
  Glyph glyph_;
  double glyph_px_;
  QString label_;
};

class ShotOverlayCard : public QWidget {
 public:
  explicit ShotOverlayCard(ShotOverlayView* view) : QWidget(view), view_(view) {
    setObjectName(QStringLiteral("shot-thumb"));
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
  }

 protected:
  void enterEvent(QEnterEvent*) override { view_->set_hovered(true); }
  void leaveEvent(QEvent*) override { view_->set_hovered(false); }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) view_->press();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) view_->release();
  }
  void mouseMoveEvent(QMouseEvent* e) override { view_->drag_move(e->buttons() & Qt::LeftButton); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(view_->appear());
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    p.setClipPath(clip);
    const bool backdrop = view_->hovered() && !view_->backdrop().isNull();
    if (!backdrop && !view_->card_picture_.isNull()) {
      p.drawImage(QPointF(0, 0), view_->card_picture_);
      return;
    }
    const QImage& img = backdrop ? view_->backdrop() : view_->thumb_;
    if (img.isNull()) return;
    draw_in_card(p, size(), img, view_->contains_picture());
  }

 private:
  ShotOverlayView* view_;
};

// ---- the view ----------------------------------------------------------------

ShotOverlayView::ShotOverlayView(AppState* app, CapturedShot shot, uint64_t id, double offset)
    : app_(app),
      shot_(std::move(shot)),
      id_(id),
      offset_(offset),
      size_(overlay_size(shot_.width, shot_.height)) {
  setObjectName(QStringLiteral("shot-overlay"));
  setFixedSize(static_cast<int>(kOverlayWindowWidth), static_cast<int>(std::lround(size_.window_height)));
  card_ = new ShotOverlayCard(this);
  card_->resize(static_cast<int>(std::lround(size_.card_width())),
                static_cast<int>(std::lround(size_.card_height())));

  const auto settings = settings_of(app_);
  // The thumbnail synchronously: the first frame already shows the shot.
  // The hover backdrop (a scale and a wide blur, several times the cost of
  // the rest of the window) follows from the thread pool; until it arrives a
  // hovered card shows the thumbnail under its buttons.
  thumb_ = thumb_over_shot(shot_, settings.screenshot.retina_1x);
  if (thumb_.isNull()) thumb_ = adopt_qimage(overlay_thumb_source(shot_, settings.screenshot.retina_1x));
  if (!thumb_.isNull()) {
    run_in_background(
        this, [thumb = thumb_] { return to_qimage(overlay_backdrop(bgra_of(thumb))); },
        [this](QImage backdrop) {
          if (closing_) return;
          backdrop_ = std::move(backdrop);
          if (hovered_) card_->update();
        },
        &pictures_);
  }

  QPointer<ShotOverlayView> self(this);
  buttons_.push_back(new OverlayButton(card_, "shot-pin", Glyph::Pin, 13, {}, [self] {
    if (self) self->pin();
  }));
  buttons_.push_back(new OverlayButton(card_, "shot-close", Glyph::Close, 13, {}, [self] {
    if (self) self->close_overlay();
  }));
  buttons_.push_back(new OverlayButton(card_, "shot-annotate", Glyph::Pencil, 13, {}, [self] {
    if (self) self->annotate();
  }));
  buttons_.push_back(new OverlayButton(card_, "shot-copy", Glyph::Copy, 12, i18n::t("shot-copy"), [self] {
    if (self) self->copy();
  }));
  buttons_.push_back(new OverlayButton(card_, "shot-save", Glyph::Download, 12, i18n::t("shot-save"), [self] {
    if (self) self->save();
  }));

  // Appear: ten steps of 16 ms.
  auto* appear = new QTimer(this);
  appear->setInterval(16);
  auto step = std::make_shared<int>(0);
  connect(appear, &QTimer::timeout, this, [this, appear, step] {
    ++*step;
    if (!closing_) {
      appear_ = static_cast<float>(*step) / 10.0f;
      layout_card();
      card_->update();
    }
    if (*step >= 10) appear->stop();
  });
  appear->start();

  if (settings.screenshot.overlay_auto_close_secs != 0)
    start_countdown(settings.screenshot.overlay_auto_close_secs);
  layout_card();
}

ShotOverlayView::~ShotOverlayView() = default;

void ShotOverlayView::start_countdown(uint32_t secs) {
  auto* countdown = new QTimer(this);
  countdown->setInterval(200);
  auto elapsed = std::make_shared<uint64_t>(0);
  const uint64_t limit = uint64_t{secs} * 1000;
  connect(countdown, &QTimer::timeout, this, [this, countdown, elapsed, limit] {
    if (closing_) {
      countdown->stop();
    } else {
      if (!hovered_) *elapsed += 200;
      if (*elapsed < limit) return;
      closing_ = true;
      countdown->stop();
      sync();
    }
    if (app_) close_shot_overlay(*app_, id_, 2);
  });
  countdown->start();
}

WindowOptions ShotOverlayView::window_options(uint32_t width, uint32_t height, int corner, double x, double y,
                                              double offset) {
  const OverlaySize s = overlay_size(width, height);
  WindowOptions o;
  o.title = QStringLiteral("Orvel Shot Overlay");
  o.title_bar = false;
  o.focus = false;
  o.show = true;
  o.kind = WindowKind::PopUp;
  o.movable = false;
  o.resizable = false;
  o.minimizable = false;
  o.background = WindowBackground::Transparent;
  o.level = WindowLevel::Overlay;
  o.capture = CaptureVisibility::WhileRecording;
  const int h = static_cast<int>(std::lround(s.window_height));
  o.min_size = QSize(static_cast<int>(kOverlayWindowWidth), h);
  QRectF bounds(0, 0, 1920, 1080);
  QScreen* chosen = nullptr;
  const QPointF centre(static_cast<float>(x), static_cast<float>(y));
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRectF g = screen->geometry();
    // Edges included on every side.
    if (centre.x() >= g.left() && centre.x() <= g.left() + g.width() && centre.y() >= g.top() &&
        centre.y() <= g.top() + g.height()) {
      chosen = screen;
      break;
    }
  }
  if (chosen == nullptr) chosen = pointer_screen();
  if (chosen != nullptr) bounds = chosen->geometry();
  o.display = chosen;
  const QPointF origin = overlay_origin(bounds, corner, s.window_height, offset);
  o.bounds =
      QRect(QPoint(static_cast<int>(std::lround(origin.x())), static_cast<int>(std::lround(origin.y()))),
            QSize(static_cast<int>(kOverlayWindowWidth), h));
  return o;
}

void ShotOverlayView::layout_card() {
  const int cw = card_->width();
  const int ch = card_->height();
  const double drop = (1.0 - appear_) * 14.0;
  card_->move((width() - cw) / 2, static_cast<int>(std::lround((height() - ch) / 2.0 + drop)));
  QPainterPath outline;
  outline.addRoundedRect(QRectF(card_->geometry()), 10, 10);
  shape_window_without_compositor(this, outline);
  // pin, close, annotate at the corners; copy and save centred in one row.
  buttons_[0]->move(8, 8);
  buttons_[1]->move(cw - 8 - 26, 8);
  buttons_[2]->move(8, ch - 8 - 26);
  buttons_[3]->relabel(i18n::t("shot-copy"));
  buttons_[4]->relabel(i18n::t("shot-save"));
  const int row = buttons_[3]->width() + 8 + buttons_[4]->width();
  const int top = (ch - 26) / 2;
  buttons_[3]->move((cw - row) / 2, top);
  buttons_[4]->move((cw - row) / 2 + buttons_[3]->width() + 8, top);
  for (OverlayButton* b : buttons_) b->setVisible(hovered_ && !closing_);
}

void ShotOverlayView::sync() {
  if (closing_) {
    if (window() != this) native::hide_window_click_through(window());
    return;
  }
  if (!placed_ && window() != this) {
    placed_ = true;
    native::place_shot_overlay_window(window(), corner_of(app_), offset_);
    pack_shot();
  }
  layout_card();
  card_->update();
  update();
}

std::optional<QRect> ShotOverlayView::element_rect(QStringView id) const {
  if (closing_) return std::nullopt;
  return View::element_rect(id);
}

void ShotOverlayView::paintEvent(QPaintEvent*) {
  if (closing_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The card's soft shadow (#00000061 at most, a little below the card),
  // faded in with it. It fades out a pixel before the window's edge on every
  // side: a shadow that reached past the window would end in a hard grey
  // band where a compositor shows the window's edge.
  const QRectF card(card_->geometry());
  const double room_top = card.top(), room_bottom = height() - card.bottom();
  const double room_side = std::min(card.left(), width() - card.right());
  const double dy = std::clamp((room_bottom - room_top) / 2 + 2, 0.0, 6.0);
  const int spread =
      static_cast<int>(std::floor(std::min({8.0, room_bottom - dy - 1, room_top + dy - 1, room_side - 1})));
  p.setPen(Qt::NoPen);
  for (int i = spread; i >= 1; --i) {
    p.setBrush(QColor(0, 0, 0, static_cast<int>(0x61 / static_cast<double>(spread) * appear_)));
    p.drawRoundedRect(card.translated(0, dy).adjusted(-i, -i, i, i), 10 + i, 10 + i);
  }
}

void ShotOverlayView::pack_shot() {
  if (thumb_.isNull() || packed_ || !shot_.complete()) return;
  // The window's own pixels: the card picture is drawn for them.
  const qreal dpr = card_->devicePixelRatioF();
  struct Packed {
    QImage card;
    std::shared_ptr<const PackedShot> shot;
  };
  run_in_background(
      this,
      [thumb = thumb_, shot = shot_, card = card_->size(), dpr, contain = contains_picture()] {
        Packed out;
        out.shot = PackedShot::pack(shot);
        if (out.shot) out.card = card_picture_of(thumb, card, dpr, contain);
        return out;
      },
      [this, dpr](Packed out) {
        if (closing_ || !out.shot || out.card.isNull() || card_->devicePixelRatioF() != dpr) return;
        card_picture_ = std::move(out.card);
        packed_ = std::move(out.shot);
        frame_at_hand_ = shot_.pixels;
        original_at_hand_ = shot_.original;
        shot_.pixels.reset();
        shot_.original.reset();
        thumb_ = QImage();
        card_->update();
        release_freed_memory_soon();
      },
      &pictures_);
}

namespace {

// Whether `w` was never given anything to watch (not: whatever it watched is gone).
template <class T>
bool never_set(const std::weak_ptr<T>& w) {
  const std::weak_ptr<T> empty;
  return !w.owner_before(empty) && !empty.owner_before(w);
}

}  // namespace

void ShotOverlayView::with_shot(std::function<void(CapturedShot)> use) {
  if (!packed_) {
    use(shot_);
    return;
  }
  CapturedShot shot = shot_;
  shot.pixels = frame_at_hand_.lock();
  shot.original = original_at_hand_.lock();
  if (shot.pixels && (shot.original || never_set(original_at_hand_))) {
    use(std::move(shot));
    return;
  }
  // Delivered to the application: the overlay may close before the shot is
  // unpacked, and what was asked for still happens.
  QObject* receiver = app_ ? static_cast<QObject*>(app_.data()) : static_cast<QObject*>(this);
  run_in_background(
      receiver, [packed = packed_] { return packed->unpack(); },
      [meta = std::move(shot), use = std::move(use)](std::optional<CapturedShot> unpacked) {
        if (!unpacked) {
          open_shot_toast(i18n::t("shot-failed"));
          return;
        }
        CapturedShot whole = meta;
        whole.pixels = std::move(unpacked->pixels);
        whole.original = std::move(unpacked->original);
        use(std::move(whole));
      });
}

void ShotOverlayView::set_images(QImage thumb, QImage backdrop) {
  if (closing_) return;
  pictures_.next();  // a backdrop still being made is for the old pictures
  thumb_ = std::move(thumb);
  backdrop_ = std::move(backdrop);
  card_->update();
}

void ShotOverlayView::set_hovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  sync();
}

void ShotOverlayView::press() {
  pressed_ = true;
  sync();
}

// A click that ends without a drag disarms it: a later unrelated drag over
// the card must not start a drag-out.
void ShotOverlayView::release() {
  if (!pressed_) return;
  pressed_ = false;
  sync();
}

void ShotOverlayView::drag_move(bool left_held) {
  if (!pressed_ || !left_held || closing_) return;
  pressed_ = false;
  QPointer<ShotOverlayView> self(this);
  persisted_path([self](std::optional<std::filesystem::path> path) {
    if (!self) return;
    if (path) {
      emit self->drag_started(QString::fromStdString(path->string()));
      // The save ran off the UI thread; the drag starts only while the
      // button that began it is still held.
      native::begin_file_drag(self->window(), *path);
    }
    if (self) self->sync();
  });
  sync();
}

void ShotOverlayView::persisted_path(std::function<void(std::optional<std::filesystem::path>)> done) {
  if (shot_.saved_path) {
    done(shot_.saved_path);
    return;
  }
  // The capture's own save still waits on a silent folder: a second one
  // would leave the shot there twice once it answers.
  if (shot_.save_underway) {
    done(std::nullopt);
    return;
  }
  save_waiters_.push_back(std::move(done));
  if (saving_) return;
  saving_ = true;
  QPointer<ShotOverlayView> self(this);
  with_shot([self](CapturedShot shot) {
    if (!self) return;
    persist_shot_async(self, self->app_, shot, [self](std::optional<std::filesystem::path> path) {
      if (!self) return;
      self->saving_ = false;
      if (path) self->shot_.saved_path = path;
      auto waiters = std::move(self->save_waiters_);
      self->save_waiters_.clear();
      for (auto& w : waiters) w(path);
    });
  });
}

void ShotOverlayView::pin() {
  QPointer<AppState> app = app_;
  with_shot([app](CapturedShot copy) {
    QTimer::singleShot(0, [app, copy] { open_shot_pin_with(app.data(), copy); });
  });
}

void ShotOverlayView::close_overlay() {
  if (closing_) return;
  closing_ = true;
  if (window() != this) native::hide_window_click_through(window());
  sync();
  QPointer<AppState> app = app_;
  const uint64_t id = id_;
  QTimer::singleShot(32, [app, id] {
    if (app) close_shot_overlay(*app, id, 2);
    QTimer::singleShot(120, [app, id] {
      if (app) close_shot_overlay(*app, id, 2);
    });
  });
}

void ShotOverlayView::annotate() {
  if (closing_) return;
  if (shot_.height > kMaxAnnotateHeight) {
    open_shot_toast(i18n::t("shot-annotate-too-tall"));
    return;
  }
  // Until the editor exists nothing is handed over: the window stays as it
  // is and keeps its picture.
  if (!annotate_editor_available()) {
    dlog::log("shot annotate: the editor is not available");
    return;
  }
  closing_ = true;
  if (window() != this) native::hide_window_click_through(window());
  native::hide_shot_overlay_windows();
  sync();
  QPointer<AppState> app = app_;
  const uint64_t id = id_;
  with_shot([app, id](CapturedShot copy) {
    QTimer::singleShot(32, [app, id, copy] {
      if (auto& open = window_flows().open_shot_annotate) open(app.data(), copy);
      QTimer::singleShot(120, [app, id] {
        if (app) close_shot_overlay(*app, id, 2);
      });
    });
  });
}

void ShotOverlayView::copy() {
  with_shot([app = app_](CapturedShot shot) { copy_whole_shot(app, std::move(shot)); });
}

void ShotOverlayView::copy_whole_shot(QPointer<AppState> app, CapturedShot copy) {
  const auto settings = settings_of(app);
  auto look = window_flows().apply_default_look;
  QObject* receiver = app ? static_cast<QObject*>(app.data()) : QCoreApplication::instance();
  run_in_background(
      receiver,
      [copy, settings, look]() -> std::optional<QByteArray> {
        CapturedShot shot =
            (look && !copy.baked && !copy.original) ? look(copy, settings, LookFile::NoFile) : copy;
        Bgra b = one_x(shot.pixels, shot.width, shot.height, shot.scale(), settings.screenshot.retina_1x);
        return bgra_to_png(b.pixels, b.width, b.height);
      },
      [](std::optional<QByteArray> png) {
        // Nothing to copy is a failure the user should hear about.
        if (!png) {
          open_shot_toast(i18n::t("shot-failed"));
          return;
        }
        put_png_on_clipboard(*png);
        open_shot_toast(i18n::t("shot-copied"));
      });
}

void ShotOverlayView::save() {
  persisted_path([](std::optional<std::filesystem::path> path) {
    if (path && capture_services().reveal_path) capture_services().reveal_path(*path);
  });
}

// ---- registry ------------------------------------------------------------------

std::vector<ShotOverlayView*> shot_overlay_views(const AppState& app) {
  std::vector<ShotOverlayView*> out;
  for (const auto& w : app.registry.list(WindowGroup::ShotOverlays))
    if (auto* v = view_of(w)) out.push_back(v);
  return out;
}

void prune_shot_overlays(AppState& app) {
  auto& list = app.registry.list(WindowGroup::ShotOverlays);
  for (auto it = list.begin(); it != list.end();) {
    ShotOverlayView* v = view_of(*it);
    if (v == nullptr) {
      it = list.erase(it);
      continue;
    }
    if (v->closing()) {
      QWidget* w = (*it)->window();
      native::hide_window_click_through(w);
      w->close();
      w->deleteLater();
      it = list.erase(it);
      continue;
    }
    ++it;
  }
}

void layout_shot_overlays(AppState& app) {
  prune_shot_overlays(app);
  const int corner = corner_of(&app);
  std::vector<ShotOverlayView*> stack;  // newest first
  std::vector<double> heights;
  for (auto it = app.registry.list(WindowGroup::ShotOverlays).rbegin();
       it != app.registry.list(WindowGroup::ShotOverlays).rend(); ++it) {
    ShotOverlayView* v = view_of(*it);
    if (v == nullptr) continue;
    if (v->closing()) {
      native::hide_window_click_through(v->window());
      continue;
    }
    stack.push_back(v);
    heights.push_back(v->size_rule().window_height);
  }
  if (stack.empty()) return;
  QSizeF area(1920, 1080);
  if (QScreen* screen = stack.front()->window()->screen()) area = QSizeF(screen->availableGeometry().size());
  const auto places = overlay_slots(heights, area);
  std::vector<ShotOverlayView*> no_room;
  for (size_t i = 0; i < stack.size(); ++i) {
    ShotOverlayView* v = stack[i];
    if (!places[i]) {
      no_room.push_back(v);
      continue;
    }
    v->set_offset(places[i]->offset);
    QWidget* w = v->window();
    native::place_shot_overlay_window(w, corner, places[i]->offset);
    if (places[i]->column > 0) {
      // Further columns lie inwards from the corner's vertical edge.
      const double inward = places[i]->column * (kOverlayWindowWidth + kOverlayStackGap);
      const bool left_corner = corner == 0 || corner == 2;
      const QRect g = w->geometry();
      native::set_window_frame_top_left(w, g.x() + (left_corner ? inward : -inward), g.y(), g.width(),
                                        g.height());
    }
  }
  // The oldest overlays that no place on the screen is left for close, as
  // if their time had run out.
  for (ShotOverlayView* v : no_room) v->close_overlay();
}

void close_shot_overlay(AppState& app, uint64_t id, int /*retries*/) {
  auto& list = app.registry.list(WindowGroup::ShotOverlays);
  for (auto it = list.begin(); it != list.end(); ++it) {
    ShotOverlayView* v = view_of(*it);
    if (v == nullptr || v->id() != id) continue;
    QWidget* w = (*it)->window();
    native::hide_window_click_through(w);
    w->close();
    w->deleteLater();
    list.erase(it);
    layout_shot_overlays(app);
    app.notify(StateChange::Windows);
    release_freed_memory_soon();
    return;
  }
}

ShotOverlayView* open_shot_overlay(AppState& app, CapturedShot shot) {
  prune_shot_overlays(app);
  if (app.serials.overlay < UINT64_MAX) ++app.serials.overlay;
  const uint64_t id = app.serials.overlay;
  const CaptureRect r = shot.original ? shot.original->rect : shot.rect;
  const WindowOptions options = ShotOverlayView::window_options(shot.width, shot.height, corner_of(&app),
                                                                r.x + r.width / 2, r.y + r.height / 2, 0);
  auto* view = open_window(std::make_unique<ShotOverlayView>(&app, std::move(shot), id, 0), options);
  if (view == nullptr) {
    std::fprintf(stderr, "Could not open the screenshot overlay: %s\n", last_window_error().c_str());
    return nullptr;
  }
  app.registry.list(WindowGroup::ShotOverlays).emplace_back(view->window());
  view->sync();
  layout_shot_overlays(app);
  app.notify(StateChange::Windows);
  return view;
}

}  // namespace orvel_ui::windows
