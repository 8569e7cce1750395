#include "ui/windows/record_aids/camera_pip.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows::camera_pip {

namespace {

using orvel_app::settings::PipCorner;

constexpr int kSideMargin = 24;
constexpr int kBottomMargin = 80;
constexpr qreal kRadius = 12;
// The box behind the picture (and the whole window before the first frame).
const QColor kBoxColour(0x1C, 0x1C, 0x1E);

// The frame as an image, or nothing when its bytes are fewer than its size
// says. The image takes the frame's bytes over rather than copying them: a
// frame comes 30 times a second while a screen recording runs beside the
// bubble, and its rows already hold B, G, R, x as an RGB32 image does here.
std::optional<QImage> to_image(orvel_app::live::PreviewImage&& frame) {
  const uint64_t w = frame.width, h = frame.height;
  if (w == 0 || h == 0 || w > uint64_t(std::numeric_limits<int>::max() / 4) ||
      h > uint64_t(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  const uint64_t stride = w * 4;
  if (h > std::numeric_limits<uint64_t>::max() / stride || stride * h > frame.bgra.size())
    return std::nullopt;
  auto bytes = std::make_unique<std::vector<uint8_t>>(std::move(frame.bgra));
  QImage image(
      bytes->data(), int(w), int(h), qsizetype(stride), QImage::Format_RGB32,
      [](void* held) { delete static_cast<std::vector<uint8_t>*>(held); }, bytes.get());
  if (image.isNull()) return std::nullopt;
  (void)bytes.release();  // the image's now: freed with its last copy
  return image;
}

}  // namespace

QPoint pip_origin(PipCorner corner, QRect d) {
  const int left = d.x() + kSideMargin;
  const int right = d.x() + d.width() - kWidth - kSideMargin;
  const int top = d.y() + kSideMargin;
  const int bottom = d.y() + d.height() - kHeight - kBottomMargin;
  switch (corner) {
    case PipCorner::BottomRight:
      return {right, bottom};
    case PipCorner::BottomLeft:
      return {left, bottom};
    case PipCorner::TopRight:
      return {right, top};
    case PipCorner::TopLeft:
      return {left, top};
  }
  return {right, bottom};
}

QRectF fill_source_rect(QSizeF source, QSizeF box) {
  if (source.isEmpty() || box.isEmpty()) return QRectF(QPointF(0, 0), source);
  const qreal scale = std::max(box.width() / source.width(), box.height() / source.height());
  const QSizeF used(box.width() / scale, box.height() / scale);
  return QRectF(QPointF((source.width() - used.width()) / 2, (source.height() - used.height()) / 2), used);
}

WindowOptions CameraPipView::window_options(PipCorner corner, QScreen* screen) {
  QRect display(0, 0, 1920, 1080);
  if (screen == nullptr) screen = pointer_screen();
  if (screen != nullptr) display = screen->geometry();
  WindowOptions o;
  o.display = screen;
  o.title = QString::fromLatin1(kCameraTitle);
  o.title_bar = false;
  o.bounds = QRect(pip_origin(corner, display), QSize(kWidth, kHeight));
  o.min_size = QSize(80, 60);
  o.focus = false;
  o.show = true;
  o.movable = true;
  o.resizable = false;
  o.minimizable = false;
  o.kind = WindowKind::PopUp;
  // A rounded edge also where no compositor blends the corners away.
  o.background = WindowBackground::Blurred;
  o.corner_radius = kRadius;
  o.level = WindowLevel::Bar;
  // The presenter's bubble is part of what a recording shows.
  o.capture = CaptureVisibility::WhileRecording;
  return o;
}

CameraPipView::CameraPipView(AppState* state, orvel_app::live::SharedCameraPreview slot, QWidget* parent)
    : View(parent), state_(state), slot_(std::move(slot)) {
  setObjectName(QStringLiteral("cam-pip-off"));
  setAttribute(Qt::WA_TransparentForMouseEvents);  // dragging anywhere moves the window
  // Shown while a take with a camera runs.
  if (state_) follow(state_, StateChange::Recording);
  frame_timer_.setInterval(kFrameIntervalMs);
  connect(&frame_timer_, &QTimer::timeout, this, &CameraPipView::frame_tick);
  frame_timer_.start();
  sync();
}

bool CameraPipView::camera_shown() const {
  if (!state_) return false;
  return (state_->take.phase() == RecordingPhase::Recording ||
          state_->take.phase() == RecordingPhase::Paused) &&
         state_->take.camera();
}

void CameraPipView::frame_tick() {
  if (!state_) {
    frame_timer_.stop();
    return;
  }
  std::optional<orvel_app::live::PreviewImage> frame;
  if (slot_) {
    std::lock_guard lock(slot_->mutex);
    frame = std::exchange(slot_->image, std::nullopt);
  }
  bool fresh = false;
  if (frame) {
    if (auto image = to_image(std::move(*frame))) {
      image_ = std::move(*image);
      ++frames_shown_;
      fresh = true;
    }
  }
  // Repainted for a new picture or a change of what is shown, not every
  // tick: a screen recording runs beside the bubble.
  const bool shown_now = objectName() == QStringLiteral("cam-pip");
  if (fresh || camera_shown() != shown_now) sync();
}

void CameraPipView::sync() {
  setObjectName(camera_shown() ? QStringLiteral("cam-pip") : QStringLiteral("cam-pip-off"));
  update();
}

std::optional<QRect> CameraPipView::element_rect(QStringView id) const {
  if (id == u"cam-pip" && camera_shown()) return rect();
  if (id == u"cam-pip-off" && !camera_shown()) return rect();
  return View::element_rect(id);
}

bool CameraPipView::covers_window() const {
  const auto* frame = qobject_cast<const WindowFrame*>(parentWidget());
  return frame != nullptr && !frame->translucent() && geometry() == frame->rect();
}

bool CameraPipView::event(QEvent* e) {
  const bool result = View::event(e);
  if (e->type() == QEvent::ParentChange || e->type() == QEvent::Resize || e->type() == QEvent::Move) {
    // A new camera frame comes 30 times a second beside a screen recording:
    // a view that paints the window's look itself (from a picture kept for
    // it) repaints alone, without the window's rounded edge drawn again
    // beneath it each time.
    setAttribute(Qt::WA_OpaquePaintEvent, covers_window());
  }
  return result;
}

const QImage* CameraPipView::window_look() {
  auto* frame = qobject_cast<WindowFrame*>(parentWidget());
  if (frame == nullptr || !covers_window()) return nullptr;
  const qreal ratio = devicePixelRatioF();
  const QSize size = (QSizeF(frame->size()) * ratio).toSize();
  const qint64 palette = frame->palette().cacheKey();
  if (look_.size() != size || look_.devicePixelRatio() != ratio || look_palette_ != palette ||
      look_radius_ != frame->options().corner_radius) {
    // As the window paints itself under its children: its background, then its own paint.
    look_ = QImage(size, QImage::Format_RGB32);
    look_.setDevicePixelRatio(ratio);
    frame->render(&look_, QPoint(), QRegion(frame->rect()), QWidget::DrawWindowBackground);
    look_palette_ = palette;
    look_radius_ = frame->options().corner_radius;
  }
  return &look_;
}

void CameraPipView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (testAttribute(Qt::WA_OpaquePaintEvent)) {
    if (const QImage* look = window_look()) p.drawImage(QPoint(0, 0), *look);
  }
  if (!camera_shown()) return;
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (box_path_.first != size()) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    box_path_ = {size(), path};
  }
  const QPainterPath& path = box_path_.second;
  p.fillPath(path, kBoxColour);
  if (image_.isNull()) return;
  p.setClipPath(path);
  const QRectF box(rect());
  p.drawImage(box, image_, fill_source_rect(QSizeF(image_.size()), box.size()));
}

}  // namespace orvel_ui::windows::camera_pip
