#include "app/screenshot/pipeline.hpp"

#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "app/history/library.hpp"
#include "app/recording/recording_stage.hpp"
#include "app/screenshot/image_io.hpp"
#include "app/screenshot/naming.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/stream_source.hpp"
#include "capture/x11/window_list.hpp"

namespace orvel_app::screenshot {
namespace {

namespace fs = std::filesystem;
namespace snapshot = orvel_capture::macos::snapshot;

// Long enough for hidden icons and panels to be gone from the screen.
constexpr auto kSettleDelay = std::chrono::milliseconds(300);
constexpr uint8_t kJpegQuality = 90;

// Undoes the clean-up on every way out of a capture.
class StageRestore {
 public:
  explicit StageRestore(DesktopStage* stage) : stage_(stage) {}
  StageRestore(const StageRestore&) = delete;
  StageRestore& operator=(const StageRestore&) = delete;
  ~StageRestore() {
    if (stage_ != nullptr) stage_->restore_if_shot_owned();
  }

 private:
  DesktopStage* stage_;
};

// Creates `folder` and its missing parents (0777 before the umask).
ScreenshotResult<> ensure_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ScreenshotError::io(ec));
  return {};
}

double scale_of(uint32_t pixel_width, double point_width) {
  return std::max(static_cast<double>(pixel_width) / std::max(point_width, 1.0), 1.0);
}

// The name whose extension picks the format of a saved shot.
const fs::path kPngName{"shot.png"};

// The pixels a saved shot holds: the shot's own, or one pixel a point when
// the settings ask for it and the shot was taken at a larger scale (then
// `scaled` holds them). The shot's own are not copied: a copy of a whole
// screen was a fresh buffer to fault in before the encoding could begin.
struct PixelsToSave {
  std::vector<uint8_t> scaled;
  std::span<const uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

ScreenshotResult<PixelsToSave> pixels_to_save(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                              const std::optional<CaptureRect>& rect,
                                              const settings::Settings& settings) {
  PixelsToSave out;
  if (settings.screenshot.retina_1x && rect && rect->width > 0 && rect->height > 0) {
    auto image = downscale_to_1x(bgra, width, height, scale_of(width, rect->width));
    if (!image) return std::unexpected(std::move(image.error()));
    out.scaled = std::move(image->pixels);
    out.width = image->width;
    out.height = image->height;
  } else {
    out.pixels = bgra;
    out.width = width;
    out.height = height;
  }
  return out;
}

// The pixels `image` stands for (its scaled copy moves with it).
std::span<const uint8_t> pixels_of(const PixelsToSave& image) {
  return image.scaled.empty() ? image.pixels : std::span<const uint8_t>(image.scaled);
}

orvel_capture::CaptureResult<LayoutShot> capture_layout(
    const LiveSource& source, const settings::Settings& settings,
    orvel_capture::CaptureResult<vision_ocr::OcrLayout> (*recognize)(std::span<const uint8_t>, uint32_t,
                                                                     uint32_t)) {
  auto still = snapshot::capture_still(source, ScreenshotPipeline::still_options_for(settings));
  if (!still) return std::unexpected(std::move(still.error()));
  auto layout = recognize(still->bgra, still->width, still->height);
  if (!layout) return std::unexpected(std::move(layout.error()));
  return LayoutShot{std::move(*still), std::move(*layout)};
}

}  // namespace

bool ScreenshotStage::apply_for_screenshot(const settings::StageOptions& options) {
  return recording_stage::apply_for_screenshot(options);
}

void ScreenshotStage::restore_if_shot_owned() { recording_stage::restore_if_shot_owned(); }

std::optional<std::pair<double, double>> read_x11_cursor() {
  auto conn = orvel_capture::x11::Connection::shared();
  if (!conn) return std::nullopt;
  return orvel_capture::x11::pointer_position(*conn);
}

std::optional<PointerImage> read_x11_pointer_image() {
  auto conn = orvel_capture::x11::Connection::shared();
  if (!conn || !conn->extensions().xfixes) return std::nullopt;
  xcb_connection_t* c = conn->xcb();
  auto image = orvel_capture::x11::take_reply<xcb_xfixes_get_cursor_image_reply_t>(
      c, xcb_xfixes_get_cursor_image(c), xcb_xfixes_get_cursor_image_reply);
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(image.get());
  const size_t count = size_t{image->width} * image->height;
  if (static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(image.get())) < count)
    return std::nullopt;
  PointerImage out;
  out.x = image->x;
  out.y = image->y;
  out.xhot = image->xhot;
  out.yhot = image->yhot;
  out.width = image->width;
  out.height = image->height;
  out.argb.assign(argb, argb + count);
  return out;
}

void draw_pointer(StillImage& still, const PointerImage& pointer) {
  if (still.width == 0 || still.height == 0 || pointer.argb.size() < size_t{pointer.width} * pointer.height)
    return;
  if (still.bgra.size() < size_t{still.width} * still.height * 4) return;
  // Where the still's rectangle is in points at a larger pixel scale, the
  // pointer is placed by scale; its picture is the server's, unscaled.
  const double sx = still.rect.width > 0 ? still.width / still.rect.width : 1.0;
  const double sy = still.rect.height > 0 ? still.height / still.rect.height : 1.0;
  const int64_t x = std::llround((pointer.x - still.rect.x) * sx) - pointer.xhot;
  const int64_t y = std::llround((pointer.y - still.rect.y) * sy) - pointer.yhot;
  orvel_capture::x11::pixels::draw_over(still.bgra.data(), still.width, still.height, size_t{still.width} * 4,
                                        x, y, pointer.argb.data(), pointer.width, pointer.height);
}

void LibraryHistory::record(const fs::path& folder, uint32_t retention_days, const SavedShot& shot) {
  history::ScreenshotLibrary library = history::ScreenshotLibrary::read(folder, retention_days);
  // A history that cannot be written does not undo a saved shot. record
  // prunes under the same lock, so a held lock is waited for once.
  auto recorded = library.record(history::ShotEntry{shot.path, shot.created_unix, shot.width, shot.height,
                                                    shot.mode, shot.capture_rect, false});
  waiting_.store(!recorded && recorded.error() == std::errc::device_or_resource_busy,
                 std::memory_order_release);
}

ScreenshotPipeline::ScreenshotPipeline(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.stage) hooks_.stage = std::make_shared<ScreenshotStage>();
  if (!hooks_.history) hooks_.history = std::make_shared<LibraryHistory>();
}

settings::StageOptions ScreenshotPipeline::stage_options_for(const settings::Settings& settings) {
  // The screenshot page promises the desktop icons, nothing more: the
  // recording's other clean-ups (panels, other windows) would make the
  // user's panels slide away and back for every shot, and a panel that
  // hides more slowly than the shot is taken would be in it all the same.
  settings::StageOptions options;
  options.hide_desktop_icons = settings.screenshot.clean_desktop;
  return options;
}

snapshot::StillOptions ScreenshotPipeline::still_options_for(const settings::Settings& settings) {
  snapshot::StillOptions options;
  options.include_menu_bar = settings.recording.include_menu_bar;
  options.exclude_own_windows = !settings.screenshot.include_orvel;
  options.window_alone = true;
  return options;
}

ShotMode ScreenshotPipeline::mode_for(const LiveSource& source) {
  if (source.is<LiveSource::Window>()) return ShotMode::Window;
  if (source.is<LiveSource::Area>()) return ShotMode::Area;
  return ShotMode::Display;
}

std::optional<std::pair<double, double>> ScreenshotPipeline::read_cursor() const {
  return hooks_.cursor ? hooks_.cursor() : read_x11_cursor();
}

std::optional<PointerImage> ScreenshotPipeline::read_pointer_image() const {
  return hooks_.pointer_image ? hooks_.pointer_image() : read_x11_pointer_image();
}

ScreenshotResult<CapturedShot> ScreenshotPipeline::capture(const LiveSource& source,
                                                           const settings::Settings& settings) const {
  DesktopStage* stage = hooks_.stage.get();
  // Called with empty options too: the stage decides that nothing changes.
  const bool changed = stage != nullptr && stage->apply_for_screenshot(stage_options_for(settings));
  StageRestore restore(stage);
  if (changed) std::this_thread::sleep_for(kSettleDelay);
  auto still = snapshot::capture_still(source, still_options_for(settings));
  if (!still) return std::unexpected(ScreenshotError::capture(std::move(still.error())));
  return post_process(std::move(*still), mode_for(source), settings);
}

ScreenshotResult<CapturedShot> ScreenshotPipeline::post_process(StillImage still, ShotMode mode,
                                                                const settings::Settings& settings) const {
  CapturedShot shot;
  if (settings.screenshot.include_cursor) {
    if (auto point = read_cursor()) {
      shot.cursor = true;
      shot.cursor_x = point->first;
      shot.cursor_y = point->second;
    }
    if (auto pointer = read_pointer_image()) draw_pointer(still, *pointer);
  }
  if (settings.screenshot.auto_save_to_file) {
    // The user waits for this file: it is deflated for time.
    auto saved = save_shot(still.bgra, still.width, still.height, mode, still.rect, settings, true);
    if (saved) {
      shot.saved_path = std::move(*saved);
    } else {
      shot.save_error = std::move(saved.error());
    }
  }
  if (settings.screenshot.retina_1x) {
    auto scaled =
        downscale_to_1x(still.bgra, still.width, still.height, scale_of(still.width, still.rect.width));
    if (!scaled) return std::unexpected(std::move(scaled.error()));
    still.bgra = std::move(scaled->pixels);
    still.width = scaled->width;
    still.height = scaled->height;
  }
  shot.still = std::move(still);
  return shot;
}

ScreenshotResult<fs::path> ScreenshotPipeline::save(std::span<const uint8_t> bgra, uint32_t width,
                                                    uint32_t height, ShotMode mode,
                                                    const std::optional<CaptureRect>& rect,
                                                    const settings::Settings& settings) const {
  return save_shot(bgra, width, height, mode, rect, settings, false);
}

ScreenshotResult<fs::path> ScreenshotPipeline::save_captured(
    std::span<const uint8_t> bgra, uint32_t width, uint32_t height, ShotMode mode,
    const std::optional<CaptureRect>& rect, const settings::Settings& settings,
    const std::function<void(const fs::path&)>& written) const {
  return save_shot(bgra, width, height, mode, rect, settings, true, written);
}

void ScreenshotPipeline::prepare(const settings::Settings& settings) const {
  // A folder that cannot be made fails the save after the still, as before.
  if (settings.screenshot.auto_save_to_file) (void)ensure_folder(settings.screenshot.screenshot_dir());
}

ScreenshotResult<fs::path> ScreenshotPipeline::save_shot(
    std::span<const uint8_t> bgra, uint32_t width, uint32_t height, ShotMode mode,
    const std::optional<CaptureRect>& rect, const settings::Settings& settings, bool waited_for,
    const std::function<void(const fs::path&)>& written) const {
  const fs::path folder = settings.screenshot.screenshot_dir();
  if (auto made = ensure_folder(folder); !made) return std::unexpected(std::move(made.error()));
  auto image = pixels_to_save(bgra, width, height, rect, settings);
  if (!image) return std::unexpected(std::move(image.error()));
  auto bytes = encode_image(kPngName, pixels_of(*image), image->width, image->height, kFormatByExtension,
                            kJpegQuality, waited_for);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Encoded whole before any name is taken: the folder never shows the shot
  // empty or half written.
  auto file = write_next_shot(folder, *bytes);
  if (!file) return std::unexpected(std::move(file.error()));
  if (written) written(*file);
  return record_saved(*file, image->width, image->height, mode, rect, settings);
}

ScreenshotResult<fs::path> ScreenshotPipeline::save_to(std::span<const uint8_t> bgra, uint32_t width,
                                                       uint32_t height, ShotMode mode,
                                                       const std::optional<CaptureRect>& rect,
                                                       const settings::Settings& settings,
                                                       const fs::path& target_path) const {
  const fs::path target = with_png_extension(target_path);
  auto image = pixels_to_save(bgra, width, height, rect, settings);
  if (!image) return std::unexpected(std::move(image.error()));
  if (target.has_parent_path()) {
    if (auto made = ensure_folder(target.parent_path()); !made)
      return std::unexpected(std::move(made.error()));
  }
  auto saved =
      save_image(target, pixels_of(*image), image->width, image->height, kFormatByExtension, kJpegQuality);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return record_saved(target, image->width, image->height, mode, rect, settings);
}

ScreenshotResult<fs::path> ScreenshotPipeline::record_saved(const fs::path& path, uint32_t width,
                                                            uint32_t height, ShotMode mode,
                                                            const std::optional<CaptureRect>& rect,
                                                            const settings::Settings& settings) const {
  const fs::path folder = settings.screenshot.screenshot_dir();
  if (auto made = ensure_folder(folder); !made) return std::unexpected(std::move(made.error()));
  const uint32_t days = std::max<uint32_t>(settings.screenshot.history_retention_days, 1);
  hooks_.history->record(folder, days, SavedShot{path, unix_now(), width, height, mode, rect});
  return path;
}

orvel_capture::CaptureResult<LayoutShot> ScreenshotPipeline::capture_text_layout(
    const LiveSource& source, const settings::Settings& settings) const {
  return capture_layout(source, settings, &vision_ocr::recognize_layout);
}

orvel_capture::CaptureResult<LayoutShot> ScreenshotPipeline::capture_qr_layout(
    const LiveSource& source, const settings::Settings& settings) const {
  return capture_layout(source, settings, &vision_ocr::recognize_qr_layout);
}

}  // namespace orvel_app::screenshot
