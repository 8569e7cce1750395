// What the windows around a finished screenshot share: the shot record they
// show and hand on, and small picture helpers. What they reach in the rest of
// the application (saving into the history, presenting, the editor, the file
// manager, the save panel) goes through the interfaces of
// ui/windows/window_ports.hpp.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/settings/settings.hpp"
#include "capture/capture_rect.hpp"
#include "core/stored_forms.hpp"

class QPainter;
class QWidget;

namespace orvel_app {
struct LoadedShotPackage;
}

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

using orvel_capture::CaptureRect;
using orvel_core::ShotMode;

// Shared, never-changed BGRA bytes (rows packed).
using SharedPixels = std::shared_ptr<const std::vector<uint8_t>>;

// One shot as capture hands it to presentation. A copy shares the pixels;
// the original is immutable, so sharing it is as good as a deep copy.
struct CapturedShot {
  std::optional<std::pair<double, double>> cursor;
  std::optional<std::filesystem::path> saved_path;
  SharedPixels pixels;
  CaptureRect rect;
  std::shared_ptr<const CapturedShot> original;  // the capture before its look was applied
  uint32_t width = 0;
  uint32_t height = 0;
  bool baked = false;  // the pixels already carry their final look
  ShotMode mode = ShotMode::Area;

  // Whether the buffer holds width x height x 4 bytes (and something at all).
  bool complete() const;
  // Pixels per point along x: max(width / max(rect width, 1), 1).
  double scale() const;
};

// Wraps `bytes` for a shot.
SharedPixels share_pixels(std::vector<uint8_t> bytes);

// A BGRA picture as a new QImage (copied); null for a short buffer.
QImage bgra_image(const SharedPixels& pixels, uint32_t width, uint32_t height);
QImage bgra_image(const uint8_t* bgra, size_t size, uint32_t width, uint32_t height);

// The picture at one pixel per point when `retina_1x` is on and `scale`
// exceeds 1.01; otherwise a copy. Empty for a short buffer.
struct Bgra {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};
Bgra one_x(const SharedPixels& pixels, uint32_t width, uint32_t height, double scale, bool retina_1x);

// PNG file bytes of a BGRA picture; none for a short buffer or an encoder
// failure.
std::optional<QByteArray> bgra_to_png(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height);

// Puts one picture on the system clipboard: PNG bytes as "image/png", and
// optionally the same picture in its own file format beside it.
void put_png_on_clipboard(const QByteArray& png, const QString& extra_type = {},
                          const QByteArray& extra_bytes = {});

// The application's settings, or the defaults without an application state.
orvel_app::settings::Settings settings_of(const AppState* app);

// The palette colour of `hex` ("#RRGGBB" or "#RRGGBBAA").
QColor hex_colour(const char* hex);

// Gives `view`'s window the outline of `shape` (in the view's coordinates)
// when nothing blends its transparent parts with the desktop (no
// compositor): those parts would otherwise show as a grey slab around the
// rounded card or pill. Nothing changes on a composited desktop.
void shape_window_without_compositor(QWidget* view, const QPainterPath& shape);

// A small control of the shot windows that runs its action when a left
// press is released over it, and repaints as the pointer enters and leaves.
class ShotControl : public QWidget {
 public:
  ShotControl(QWidget* parent, std::function<void()> action);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;

 private:
  std::function<void()> action_;
};

// The small glyphs of the overlay, pin and history controls, drawn as lines
// into `box` in `colour`.
enum class Glyph { Close, Check, Pencil, Pin, Copy, Download, Folder, Trash, Hand };
void paint_glyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour);

// Whether an annotate editor is installed (not only the stand-in that says
// it is missing).
bool annotate_editor_available();

// Persists on a worker and calls `done(path)` on the UI thread while
// `receiver` lives. Failures are logged and toasted before `done(none)`.
void persist_shot_async(QObject* receiver, AppState* app, const CapturedShot& shot,
                        std::function<void(std::optional<std::filesystem::path>)> done);

// The default of persist_shot: ScreenshotPipeline::save into the folder's
// history.
std::optional<std::filesystem::path> persist_shot_default(const orvel_app::settings::Settings& settings,
                                                          const CapturedShot& shot, std::string* error);

}  // namespace orvel_ui::windows
