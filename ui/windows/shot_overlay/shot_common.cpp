#include "ui/windows/shot_overlay/shot_common.hpp"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <algorithm>
#include <cmath>

#include "app/document/shot_package.hpp"
#include "app/screenshot/codecs/codecs.hpp"
#include "app/screenshot/image_io.hpp"
#include "app/screenshot/pipeline.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/window_options.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_overlay/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

bool CapturedShot::complete() const {
  return pixels != nullptr && width > 0 && height > 0 && pixels->size() >= size_t{width} * height * 4;
}

double CapturedShot::scale() const { return std::max(width / std::max(rect.width, 1.0), 1.0); }

SharedPixels share_pixels(std::vector<uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

QImage bgra_image(const uint8_t* bgra, size_t size, uint32_t width, uint32_t height) {
  if (bgra == nullptr || width == 0 || height == 0 || size < size_t{width} * height * 4) return {};
  QImage view(bgra, static_cast<int>(width), static_cast<int>(height), static_cast<qsizetype>(width) * 4,
              QImage::Format_ARGB32);
  return view.copy();
}

QImage bgra_image(const SharedPixels& pixels, uint32_t width, uint32_t height) {
  if (!pixels) return {};
  return bgra_image(pixels->data(), pixels->size(), width, height);
}

Bgra one_x(const SharedPixels& pixels, uint32_t width, uint32_t height, double scale, bool retina_1x) {
  if (!pixels || pixels->size() < size_t{width} * height * 4 || width == 0 || height == 0) return {};
  if (retina_1x && scale > 1.01) {
    auto r = orvel_app::screenshot::downscale_to_1x(*pixels, width, height, scale);
    if (!r) return {};
    return Bgra{std::move(r->pixels), r->width, r->height};
  }
  return Bgra{std::vector<uint8_t>(pixels->begin(), pixels->begin() + size_t{width} * height * 4), width,
              height};
}

std::optional<QByteArray> bgra_to_png(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || bgra.size() < size_t{width} * height * 4) return std::nullopt;
  namespace codecs = orvel_app::screenshot::codecs;
  // Fast deflate: the clipboard wants the picture now, not the smallest file.
  auto encoded = codecs::encode_png(codecs::Image{bgra.data(), width, height});
  if (!encoded || encoded->empty()) return std::nullopt;
  return QByteArray(encoded->data(), static_cast<qsizetype>(encoded->size()));
}

void put_png_on_clipboard(const QByteArray& png, const QString& extra_type, const QByteArray& extra_bytes) {
  auto* mime = new QMimeData();
  mime->setData(QStringLiteral("image/png"), png);
  if (!extra_type.isEmpty() && extra_type != QStringLiteral("image/png"))
    mime->setData(extra_type, extra_bytes);
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

orvel_app::settings::Settings settings_of(const AppState* app) {
  if (app != nullptr) return app->settings;
  return orvel_app::settings::Settings{};
}

void shape_window_without_compositor(QWidget* view, const QPainterPath& shape) {
  auto* frame = qobject_cast<WindowFrame*>(view->window());
  if (frame == nullptr || frame->translucent()) return;
  const QRegion region(shape.translated(view->mapTo(frame, QPoint(0, 0))).toFillPolygon().toPolygon());
  if (frame->mask() != region) frame->setMask(region);
  // The frame drops its mask when it is resized, which may happen after the
  // view has laid itself out: the outline is applied once more afterwards.
  QTimer::singleShot(0, frame, [frame, region] {
    if (!frame->translucent() && frame->mask() != region) frame->setMask(region);
  });
}

QColor hex_colour(const char* hex) {
  QString s = QString::fromLatin1(hex);
  if (s.startsWith(u'#')) s.remove(0, 1);
  bool ok = false;
  const uint v = s.toUInt(&ok, 16);
  if (!ok) return QColor(0x88, 0x88, 0x88);
  if (s.size() == 8) return QColor((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

void paint_glyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  QPen pen(colour, std::max(1.2, s / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  auto at = [&](double x, double y) { return QPointF(c.x() + x * s / 2, c.y() + y * s / 2); };
  switch (glyph) {
    case Glyph::Close:
      p.drawLine(at(-0.7, -0.7), at(0.7, 0.7));
      p.drawLine(at(0.7, -0.7), at(-0.7, 0.7));
      break;
    case Glyph::Check: {
      QPainterPath path(at(-0.75, 0.05));
      path.lineTo(at(-0.25, 0.55));
      path.lineTo(at(0.75, -0.5));
      p.drawPath(path);
      break;
    }
    case Glyph::Pencil: {
      QPainterPath path(at(-0.8, 0.8));
      path.lineTo(at(-0.75, 0.35));
      path.lineTo(at(0.45, -0.85));
      path.lineTo(at(0.85, -0.45));
      path.lineTo(at(-0.35, 0.75));
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case Glyph::Pin: {
      QPainterPath path(at(-0.15, -0.85));
      path.lineTo(at(0.85, 0.15));
      path.lineTo(at(0.45, 0.2));
      path.lineTo(at(0.05, 0.6));
      path.lineTo(at(-0.6, -0.05));
      path.lineTo(at(-0.2, -0.45));
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(at(-0.3, 0.3), at(-0.85, 0.85));
      break;
    }
    case Glyph::Copy:
      p.drawRoundedRect(QRectF(at(-0.35, -0.35), at(0.85, 0.85)), s * 0.08, s * 0.08);
      p.drawPolyline(
          QPolygonF({at(0.35, -0.35), at(0.35, -0.85), at(-0.85, -0.85), at(-0.85, 0.35), at(-0.35, 0.35)}));
      break;
    case Glyph::Download:
      p.drawLine(at(0, -0.85), at(0, 0.35));
      p.drawPolyline(QPolygonF({at(-0.45, -0.1), at(0, 0.35), at(0.45, -0.1)}));
      p.drawPolyline(QPolygonF({at(-0.85, 0.3), at(-0.85, 0.85), at(0.85, 0.85), at(0.85, 0.3)}));
      break;
    case Glyph::Folder: {
      QPainterPath path(at(-0.85, 0.75));
      path.lineTo(at(-0.85, -0.7));
      path.lineTo(at(-0.3, -0.7));
      path.lineTo(at(-0.1, -0.45));
      path.lineTo(at(0.85, -0.45));
      path.lineTo(at(0.85, 0.75));
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case Glyph::Trash:
      p.drawLine(at(-0.85, -0.55), at(0.85, -0.55));
      p.drawPolyline(QPolygonF({at(-0.3, -0.55), at(-0.3, -0.85), at(0.3, -0.85), at(0.3, -0.55)}));
      p.drawPolyline(QPolygonF({at(-0.6, -0.55), at(-0.5, 0.85), at(0.5, 0.85), at(0.6, -0.55)}));
      break;
    case Glyph::Hand:
      for (double x : {-0.45, -0.15, 0.15, 0.45}) p.drawLine(at(x, -0.6), at(x, 0.1));
      p.drawRoundedRect(QRectF(at(-0.6, -0.1), at(0.6, 0.85)), s * 0.15, s * 0.15);
      break;
  }
  p.restore();
}

std::optional<std::filesystem::path> persist_shot_default(const orvel_app::settings::Settings& settings,
                                                          const CapturedShot& shot, std::string* error) {
  if (!shot.complete()) {
    if (error) *error = "encode failed: no picture";
    return std::nullopt;
  }
  orvel_app::screenshot::ScreenshotPipeline::Hooks hooks;
  hooks.stage = std::make_shared<orvel_app::screenshot::NoDesktopStage>();
  hooks.history = std::make_shared<orvel_app::screenshot::LibraryHistory>();
  orvel_app::screenshot::ScreenshotPipeline pipeline(std::move(hooks));
  auto saved =
      pipeline.save(std::span<const uint8_t>(shot.pixels->data(), size_t{shot.width} * shot.height * 4),
                    shot.width, shot.height, shot.mode, shot.rect, settings);
  if (!saved) {
    if (error) *error = saved.error().text();
    return std::nullopt;
  }
  return *saved;
}

void persist_shot_async(QObject* receiver, AppState* app, const CapturedShot& shot,
                        std::function<void(std::optional<std::filesystem::path>)> done) {
  struct Outcome {
    std::optional<std::filesystem::path> path;
    std::string error;
  };
  const auto settings = settings_of(app);
  auto persist = capture_services().persist_shot;
  QPointer<AppState> state(app);
  run_in_background(
      receiver,
      [settings, shot, persist] {
        Outcome o;
        o.path = persist ? persist(settings, shot, &o.error) : std::nullopt;
        return o;
      },
      [done = std::move(done), state, pixels = shot.pixels](Outcome o) {
        if (!o.path) {
          dlog::log("shot persist: err=" + o.error);
          open_shot_toast(i18n::t("shot-failed"));
        } else if (state) {
          if (state->latest_shot && state->latest_shot->pixels == pixels)
            state->latest_shot->saved_path = o.path;
          reload_open_history(state);
        }
        done(std::move(o.path));
      });
}

ShotControl::ShotControl(QWidget* parent, std::function<void()> action)
    : QWidget(parent), action_(std::move(action)) {
  setAttribute(Qt::WA_Hover);
}

void ShotControl::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && action_) action_();
}

bool ShotControl::event(QEvent* e) {
  if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
  return QWidget::event(e);
}

}  // namespace orvel_ui::windows
