// Turns a capture source into a finished screenshot: optional desktop
// clean-up, one still, post-processing (cursor, automatic save, 1x
// downscale), and saving into the screenshot folder and its history.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/ocr/vision_ocr.hpp"
#include "app/screenshot/error.hpp"
#include "app/settings/settings.hpp"
#include "capture/still.hpp"
#include "core/stored_forms.hpp"

namespace orvel_app::screenshot {

using orvel_capture::CaptureRect;
using orvel_capture::LiveSource;
using orvel_capture::StillImage;
using orvel_core::ShotMode;

struct CapturedShot {
  bool cursor = false;
  // Global screen points; meaningful only when `cursor` is set.
  double cursor_x = 0;
  double cursor_y = 0;
  StillImage still;
  // Set when the shot was saved automatically.
  std::optional<std::filesystem::path> saved_path;
  // Why the automatic save failed; the shot itself is still good (for the
  // clipboard, the overlay) and must not be lost with the file.
  std::optional<ScreenshotError> save_error;
};

// The pointer's picture as the X server shows it: premultiplied ARGB, its
// top-left corner at (x - xhot, y - yhot) in global screen pixels.
struct PointerImage {
  int64_t x = 0, y = 0;
  uint32_t xhot = 0, yhot = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> argb;
};

// A still together with what recognition found in it.
struct LayoutShot {
  StillImage still;
  vision_ocr::OcrLayout layout;
};

// The desktop clean-up around a screenshot. The default does nothing.
class DesktopStage {
 public:
  virtual ~DesktopStage() = default;
  // Hides what `options` asks for; true when anything on screen changed.
  virtual bool apply_for_screenshot(const settings::StageOptions& options) = 0;
  // Hands back whatever a screenshot's apply changed.
  virtual void restore_if_shot_owned() = 0;
};

// A clean-up that changes nothing, for callers that want none.
class NoDesktopStage final : public DesktopStage {
 public:
  bool apply_for_screenshot(const settings::StageOptions&) override { return false; }
  void restore_if_shot_owned() override {}
};

// The recordings' desktop stage (app/recording/recording_stage.hpp) as a
// screenshot's clean-up: the pipeline's default.
class ScreenshotStage final : public DesktopStage {
 public:
  bool apply_for_screenshot(const settings::StageOptions& options) override;
  void restore_if_shot_owned() override;
};

// A file just saved, as the history records it (never baked).
struct SavedShot {
  std::filesystem::path path;
  uint64_t created_unix = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  ShotMode mode = ShotMode::Display;
  std::optional<CaptureRect> capture_rect;
};

// The screenshot history of a folder.
class ShotHistory {
 public:
  virtual ~ShotHistory() = default;
  // Opens the history of `folder` keeping `retention_days` (at least 1),
  // prunes it and adds `shot`. Failures stay inside: a history that cannot
  // be written never fails a save.
  virtual void record(const std::filesystem::path& folder, uint32_t retention_days,
                      const SavedShot& shot) = 0;
};

// The history file of the folder itself (ScreenshotLibrary), the default.
class LibraryHistory : public ShotHistory {
 public:
  void record(const std::filesystem::path& folder, uint32_t retention_days, const SavedShot& shot) override;
  // The last record found the history held by another process past the
  // library's wait: its entry is kept and written once the lock is free.
  bool waiting() const { return waiting_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> waiting_{false};
};

// The pointer in global screen points; none when it cannot be read.
using CursorReader = std::function<std::optional<std::pair<double, double>>()>;

// Reads the pointer from the X server.
std::optional<std::pair<double, double>> read_x11_cursor();

using PointerImageReader = std::function<std::optional<PointerImage>()>;
// The pointer's picture from the X server (XFixes); none without XFixes.
std::optional<PointerImage> read_x11_pointer_image();

// Draws `pointer` into `still` (whose rectangle is in global points) at its
// place on the screen; the parts outside the still are cut off.
void draw_pointer(StillImage& still, const PointerImage& pointer);

class ScreenshotPipeline {
 public:
  // Each hook may be null: the desktop clean-up stage of the recordings,
  // the folder's history file, and the X server's pointer and its picture.
  // A caller that wants no clean-up passes a NoDesktopStage.
  struct Hooks {
    std::shared_ptr<DesktopStage> stage;
    std::shared_ptr<ShotHistory> history;
    CursorReader cursor;
    PointerImageReader pointer_image;
  };

  ScreenshotPipeline() : ScreenshotPipeline(Hooks{}) {}
  explicit ScreenshotPipeline(Hooks hooks);

  // Clean-up, a 300 ms settle when it changed anything, the still and
  // post_process; the clean-up is restored whatever happens.
  ScreenshotResult<CapturedShot> capture(const LiveSource& source, const settings::Settings& settings) const;

  // Cursor (drawn into the pixels when the settings ask for it), automatic
  // save (of the full-resolution pixels, as `save` does, its PNG deflated
  // for time: the user waits for it), then 1x downscale. A failed save
  // is kept in the shot's `save_error`, not returned: the pixels survive.
  ScreenshotResult<CapturedShot> post_process(StillImage still, ShotMode mode,
                                              const settings::Settings& settings) const;

  // What a capture needs before its still and may do while it waits for
  // the desktop to settle: the screenshot folder made when the shot will be
  // saved to it. Failures are left to the save, which reports them.
  void prepare(const settings::Settings& settings) const;

  // Saves as PNG under a new name in the screenshot folder (write_next_shot).
  ScreenshotResult<std::filesystem::path> save(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                               ShotMode mode, const std::optional<CaptureRect>& rect,
                                               const settings::Settings& settings) const;

  // The same for the shot just captured, which the user waits for: deflated
  // for time, as post_process saves. `written` is told the file's path once
  // it is whole in the folder, before the history records it (which may
  // wait for another process's lock).
  ScreenshotResult<std::filesystem::path> save_captured(
      std::span<const uint8_t> bgra, uint32_t width, uint32_t height, ShotMode mode,
      const std::optional<CaptureRect>& rect, const settings::Settings& settings,
      const std::function<void(const std::filesystem::path&)>& written = {}) const;

  // Always writes PNG: the path's extension is replaced by ".png". Returns
  // the path written.
  ScreenshotResult<std::filesystem::path> save_to(std::span<const uint8_t> bgra, uint32_t width,
                                                  uint32_t height, ShotMode mode,
                                                  const std::optional<CaptureRect>& rect,
                                                  const settings::Settings& settings,
                                                  const std::filesystem::path& target) const;

  // Enters a file someone else wrote into the history; returns `path`.
  ScreenshotResult<std::filesystem::path> record_saved(const std::filesystem::path& path, uint32_t width,
                                                       uint32_t height, ShotMode mode,
                                                       const std::optional<CaptureRect>& rect,
                                                       const settings::Settings& settings) const;

  // A still without clean-up or post-processing, with its recognised text
  // or QR codes.
  orvel_capture::CaptureResult<LayoutShot> capture_text_layout(const LiveSource& source,
                                                               const settings::Settings& settings) const;
  orvel_capture::CaptureResult<LayoutShot> capture_qr_layout(const LiveSource& source,
                                                             const settings::Settings& settings) const;

  // The clean-up a screenshot asks for.
  static settings::StageOptions stage_options_for(const settings::Settings& settings);
  // The still options every screenshot uses.
  static orvel_capture::macos::snapshot::StillOptions still_options_for(const settings::Settings& settings);
  // The shot kind of a capture source.
  static ShotMode mode_for(const LiveSource& source);

 private:
  std::optional<std::pair<double, double>> read_cursor() const;
  std::optional<PointerImage> read_pointer_image() const;
  // `save`, its PNG deflated for time when `waited_for`.
  ScreenshotResult<std::filesystem::path> save_shot(
      std::span<const uint8_t> bgra, uint32_t width, uint32_t height, ShotMode mode,
      const std::optional<CaptureRect>& rect, const settings::Settings& settings, bool waited_for,
      const std::function<void(const std::filesystem::path&)>& written = {}) const;

  Hooks hooks_;
};

}  // namespace orvel_app::screenshot
