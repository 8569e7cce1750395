#include "ui/windows/shot_scrolling/scroll_preview.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ui/dlog.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/registry.hpp"
#include "ui/windows/shot_settings.hpp"

namespace orvel_ui::windows::shot_scrolling {

namespace {

constexpr int kRefreshMs = 80;
constexpr double kPadding = 8;
constexpr double kRadius = 10;
constexpr double kVerticalSize = 240;
constexpr double kHorizontalSize = 120;
constexpr double kColumnWidth = 216;
constexpr size_t kPanelFill = 2, kPanelBorder = 5;

double budget(bool horizontal) { return horizontal ? kHorizontalSize : kVerticalSize; }

}  // namespace

PreviewLayout scroll_preview_layout(double size, const ScrollArea& area, const QRectF& display,
                                    bool horizontal) {
  const double s = std::max(size, 1.0);
  const double ax = area.x, ay = area.y, aw = area.width, ah = area.height;
  const double dx = display.x(), dy = display.y(), dw = display.width(), dh = display.height();
  const double right = dx + dw, bottom = dy + dh;
  PreviewLayout l;
  if (!horizontal) {
    const double H = std::max(std::min(dh - 16, 900.0), 48.0);
    if (ax + aw + 12 + kColumnWidth <= right - 8) {
      const double scale = std::min(std::max(H - 16, 32.0) / s, 1.0);
      l.inner_width = std::max(200 * scale, 1.0);
      l.inner_height = std::max(s * scale, 1.0);
      l.x = ax + aw + 12;
      l.y = std::min(std::max(ay, dy + 8), bottom - 8 - (l.inner_height + 16));
    } else {
      const double h = std::max(std::min(ah, H), 48.0);
      const double scale = std::min(std::max(h - 16, 32.0) / s, 1.0);
      l.inner_width = std::max(200 * scale, 1.0);
      l.inner_height = std::max(s * scale, 1.0);
      l.x = std::max(ax + aw - kColumnWidth, dx + 8);
      l.y = ay;
    }
    l.width = kColumnWidth;
    l.height = l.inner_height + 16;
    return l;
  }
  const double W = std::min({aw, 900.0, std::max(right - 8 - ax, 80.0)});
  const double scale = std::min({W / 200, 120 / s, 1.0});
  l.inner_width = std::max(200 * scale, 1.0);
  l.inner_height = std::max(s * scale, 1.0);
  l.height = l.inner_height + 16;
  l.y = ay + ah + 68;
  if (bottom - 8 < l.y + l.height) {
    l.height = std::min(l.inner_height + 16, ah);
    l.y = ay + ah - l.height;
  }
  l.x = std::min(std::max(ax, dx + 8), right - 8 - (l.inner_width + 16));
  l.width = l.inner_width + 16;
  return l;
}

QRectF preview_display_bounds(const ScrollArea& area) {
  const double cx = area.x + area.width / 2.0;
  const double cy = area.y + area.height / 2.0;
  if (auto b = native::screen_bounds_at(cx, cy)) return *b;
  QScreen* main = QGuiApplication::primaryScreen();
  return main != nullptr ? QRectF(QPointF(0, 0), QSizeF(main->geometry().size())) : QRectF(0, 0, 1440, 900);
}

ShotScrollPreviewView::ShotScrollPreviewView(AppState& state, ScrollArea area,
                                             std::shared_ptr<ScrollPreviewSlot> slot, bool horizontal)
    : state_(&state), area_(area), slot_(std::move(slot)), horizontal_(horizontal) {
  setObjectName(QStringLiteral("shot-scroll-preview"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const PreviewLayout l = layout();
  resize(static_cast<int>(std::ceil(l.width)), static_cast<int>(std::ceil(l.height)));
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, [this] {
    if (refresh_preview()) sync();
  });
  refresh_.start();
}

WindowOptions ShotScrollPreviewView::window_options(const ScrollArea& area, bool horizontal) {
  const PreviewLayout l =
      scroll_preview_layout(budget(horizontal), area, preview_display_bounds(area), horizontal);
  WindowOptions o;
  o.title = QStringLiteral("Orvel Shot Scroll Preview");
  o.title_bar = false;
  o.bounds = QRect(static_cast<int>(std::floor(l.x)), static_cast<int>(std::floor(l.y)),
                   std::max(static_cast<int>(std::ceil(l.width)), 48),
                   std::max(static_cast<int>(std::ceil(l.height)), 48));
  o.focus = false;
  o.show = true;
  o.movable = false;
  o.resizable = false;
  o.minimizable = false;
  o.kind = WindowKind::PopUp;
  // Without a compositor the frame's shaped edge gives the panel its corners.
  o.background = WindowBackground::Blurred;
  o.corner_radius = kRadius;
  o.level = kScrollLevel;
  o.capture = CaptureVisibility::WhileRecording;
  return o;
}

PreviewLayout ShotScrollPreviewView::layout() const {
  return scroll_preview_layout(budget(horizontal_), area_, preview_display_bounds(area_), horizontal_);
}

bool ShotScrollPreviewView::refresh_preview() {
  if (!slot_) return false;
  std::lock_guard lock(slot_->mutex);
  const auto& p = slot_->preview;
  if (!p || p->width == 0 || p->height == 0 || p->generation == revision_ || p->pixels.empty()) return false;
  const uint64_t need = uint64_t{p->width} * 4 * p->height;
  if (need / 4 / p->height != p->width || p->pixels.size() < need) return false;
  QImage copy(static_cast<int>(p->width), static_cast<int>(p->height), QImage::Format_ARGB32);
  for (uint32_t y = 0; y < p->height; ++y)
    std::memcpy(copy.scanLine(static_cast<int>(y)), p->pixels.data() + size_t{y} * p->width * 4,
                size_t{p->width} * 4);
  image_ = std::move(copy);
  revision_ = p->generation;
  return true;
}

QRectF ShotScrollPreviewView::image_box() const {
  if (image_.isNull()) return {};
  const PreviewLayout l = layout();
  const QRectF viewport(kPadding, kPadding, std::max(width() - 2 * kPadding, 1.0),
                        std::max(height() - 2 * kPadding, 1.0));
  if (horizontal_) {
    // Fitted inside the strip with its aspect kept, centred.
    const double iw = std::max(l.inner_width, 1.0), ih = std::max(l.inner_height, 1.0);
    const double s = std::min(iw / image_.width(), ih / image_.height());
    const QSizeF fitted(image_.width() * s, image_.height() * s);
    return QRectF(viewport.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
  }
  const double bw = std::max(l.inner_width, 1.0);
  const double bh = std::max(std::floor(bw * image_.height() / image_.width()), 1.0);
  const double x = viewport.left() + (viewport.width() - bw) / 2;
  // The newest rows stay in view: a tall box scrolls to its bottom, a short
  // one sits at the bottom of the viewport.
  return QRectF(x, viewport.bottom() - bh, bw, bh);
}

std::optional<QRect> ShotScrollPreviewView::element_rect(QStringView id) const {
  if (id == u"shot-scroll-preview-viewport")
    return QRect(static_cast<int>(kPadding), static_cast<int>(kPadding),
                 width() - 2 * static_cast<int>(kPadding), height() - 2 * static_cast<int>(kPadding));
  return View::element_rect(id);
}

void ShotScrollPreviewView::sync() {
  const PreviewLayout l = layout();
  const QRectF frame(l.x, l.y, std::max(l.width, 48.0), std::max(l.height, 48.0));
  constexpr double kEps = std::numeric_limits<float>::epsilon();
  const bool changed = std::fabs(frame.x() - window_frame_.x()) > kEps ||
                       std::fabs(frame.y() - window_frame_.y()) > kEps ||
                       std::fabs(frame.width() - window_frame_.width()) > kEps ||
                       std::fabs(frame.height() - window_frame_.height()) > kEps;
  if (changed) {
    window_frame_ = frame;
    const QRect r = frame.toAlignedRect();
    if (window() != this && window()->isWindow()) {
      resize_window(window(), r.size());
      window()->move(r.topLeft());
      native::order_front_regardless(window());
    }
    resize(r.size());
  }
  if (!image_.isNull()) {
    const QRgb px = image_.pixel(0, 0);
    dlog::log("preview: px00=[" + std::to_string(qBlue(px)) + ", " + std::to_string(qGreen(px)) + ", " +
              std::to_string(qRed(px)) + ", " + std::to_string(qAlpha(px)) +
              "] rev=" + std::to_string(revision_) + ", image_id=" + std::to_string(image_.cacheKey()) +
              ", size=" + std::to_string(image_.width()) + "x" + std::to_string(image_.height()) +
              ", inner_w=" + std::to_string(l.inner_width) + ", inner_h=" + std::to_string(l.inner_height));
  }
  update();
}

void ShotScrollPreviewView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const theme::ThemePalette palette = theme::palette_for(settings_of(state_.data()).general.theme);
  const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(theme::to_qcolor(palette.slot(kPanelBorder)), 1));
  p.setBrush(theme::to_qcolor(palette.slot(kPanelFill)));
  p.drawRoundedRect(outer, kRadius, kRadius);
  if (image_.isNull()) return;
  const QRectF viewport(kPadding, kPadding, width() - 2 * kPadding, height() - 2 * kPadding);
  QPainterPath clip;
  clip.addRect(viewport);
  p.setClipPath(clip);
  p.drawImage(image_box(), image_);
}

ShotScrollPreviewView* current_scroll_preview(AppState& app) {
  return view_in<ShotScrollPreviewView>(app.registry.find(WindowSlot::ShotScrollPreview));
}

}  // namespace orvel_ui::windows::shot_scrolling
