// A scrolling capture: a screen area taller (or wider) than the screen is
// captured by scrolling the content under it and stitching the frames. In the
// automatic mode the session scrolls the application under the area itself
// with wheel steps; in the manual mode the user scrolls and the UI raises the
// stop flag when done. The UI saves the result through
// `ScreenshotPipeline::save` with the mode scrolling.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/screenshot/error.hpp"
#include "app/scrolling/stitcher.hpp"
#include "capture/contract.hpp"
#include "capture/scroll_driver.hpp"
#include "capture/still.hpp"

namespace orvel_app::screenshot {

enum class ScrollMode : uint8_t { Auto = 0, Manual = 1 };

// "Auto" or "Manual", as log lines show the mode.
std::string_view scroll_mode_word(ScrollMode mode);

// The area to capture, in global screen points.
struct ScrollArea {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const ScrollArea&, const ScrollArea&) = default;
};

struct ScrollCaptureRequest {
  ScrollArea area;
  // Raised by the UI to stop the capture (in the manual mode: the user is
  // done). Required in the manual mode.
  std::shared_ptr<std::atomic<bool>> stop;
  // Receives a small picture of the stitched image whenever it grows.
  std::shared_ptr<scrolling::PreviewSlot> preview;
  // The longest stitched image wanted, in pixels; kept within 4,096..32,768.
  uint32_t max_px = 32768;
  // The content scrolls to the right instead of down.
  bool horizontal = false;
  ScrollMode mode = ScrollMode::Auto;
};

// The stitched image.
struct StitchedShot {
  std::vector<uint8_t> bgra;  // width x height, packed rows
  uint32_t width = 0;
  uint32_t height = 0;
  bool full = false;  // the image reached the cap and was cut there
  bool grew = false;  // longer, in the scroll direction, than the first frame
  // The page went on but what followed could not be placed with
  // certainty: the image ends where it could, without a guessed seam.
  bool stopped_early = false;
  // Why, when it stopped early.
  enum class EarlyEnd : uint8_t {
    Repeats,  // the rows repeat there: several distances fit alike
    Jump,     // the content moved further than the area shows at once
  };
  EarlyEnd early_end = EarlyEnd::Repeats;
};

// What a scrolling capture needs of the desktop, the clock and the log. The
// default (`x11_scroll_host`) is the X server through the capture layer;
// tests replace it where a desktop cannot show what they check.
class ScrollHost {
 public:
  virtual ~ScrollHost() = default;

  // Whether synthetic scrolling can be driven at all.
  virtual bool can_drive_scrolling() = 0;
  // One still of `area` (an Area source) without the application's own windows.
  virtual orvel_capture::CaptureResult<orvel_capture::StillImage> capture(
      const orvel_capture::LiveSource& area) = 0;
  // The same, with the memory of `recycled` (the pixels of an earlier still
  // that are no longer needed) to write into where the host can use it. A
  // session takes two or more stills of one size a step: reusing their
  // memory spares backing megabytes of fresh pages each time.
  virtual orvel_capture::CaptureResult<orvel_capture::StillImage> capture_reusing(
      const orvel_capture::LiveSource& area, std::vector<uint8_t> recycled) {
    (void)recycled;
    return capture(area);
  }
  // The same, unless the still would be `previous` again (the same size and
  // pixels): then nothing, and `recycled` may be offered again. Settling
  // takes stills until two agree, so most of them are not copied at all
  // where the host can compare them as they are read.
  virtual orvel_capture::CaptureResult<std::optional<orvel_capture::StillImage>> capture_if_changed(
      const orvel_capture::LiveSource& area, const orvel_capture::StillImage& previous,
      std::vector<uint8_t>& recycled) {
    auto still = capture_reusing(area, std::move(recycled));
    if (!still) return std::unexpected(std::move(still.error()));
    if (still->width == previous.width && still->height == previous.height && still->bgra == previous.bgra) {
      recycled = std::move(still->bgra);
      return std::nullopt;
    }
    return std::optional<orvel_capture::StillImage>{std::move(*still)};
  }
  // Hides the pointer; `show_pointer` undoes one `hide_pointer`.
  virtual void hide_pointer() = 0;
  virtual void show_pointer() = 0;
  // Picks and raises the window at the point (no click).
  virtual std::optional<orvel_capture::ScrollTarget> focus_target(double x, double y) = 0;
  // The process id the last focusing remembered; below 1 when none.
  virtual int32_t remembered_target_pid() = 0;
  virtual std::optional<std::string> bundle_id(int32_t pid) = 0;
  virtual void activate(int32_t pid) = 0;
  // Moves the pointer to the point (global points), where wheel steps land.
  virtual void move_pointer(double x, double y) = 0;
  // One step of three one-line wheel events towards the end of the content.
  virtual void scroll_step(bool horizontal) = 0;
  // `lines` one-line wheel events towards the end of the content, or back
  // towards its start; false where the host cannot post them.
  virtual bool scroll_lines(uint32_t lines, bool towards_end, bool horizontal) {
    (void)lines;
    (void)towards_end;
    (void)horizontal;
    return false;
  }
  // Starts following the wheel the user turns, over any window; false
  // where the host cannot see it. `stop_watching_wheel` ends it.
  virtual bool watch_wheel() { return false; }
  virtual void stop_watching_wheel() {}
  // Wheel notches turned since the watch began or since the last call,
  // towards the end of the content (down, or right when horizontal);
  // negative: back towards its start.
  virtual int64_t take_wheel_notches(bool horizontal) {
    (void)horizontal;
    return 0;
  }
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual void log(std::string_view line) = 0;
};

// The host backed by the X server: stills of the root, XFixes to hide the
// pointer, XTest wheel steps, window focusing of the capture layer, and the
// application's diagnostics sink.
std::shared_ptr<ScrollHost> x11_scroll_host();

class ScrollCaptureSession {
 public:
  // Waits and budgets of the automatic mode.
  static constexpr std::chrono::milliseconds kStartDelay{300};
  static constexpr std::chrono::milliseconds kAfterScroll{50};
  static constexpr std::chrono::milliseconds kBetweenSteps{10};
  static constexpr std::chrono::milliseconds kFirstSettleWait{12};
  static constexpr std::chrono::milliseconds kLongestSettleWait{80};
  static constexpr uint32_t kSettleCaptures = 30;
  static constexpr uint32_t kVerticalStepLimit = 220;
  static constexpr uint32_t kHorizontalStepLimit = 400;
  // A run stops when this many misses in a row were already counted and one more comes.
  static constexpr uint32_t kMissesBeforeStop = 6;
  // Wheel lines of one step.
  static constexpr uint32_t kLinesPerStep = 3;
  // The manual mode looks at the area this often.
  static constexpr std::chrono::milliseconds kManualPoll{140};
  static constexpr uint32_t kMinCap = 4096;
  static constexpr uint32_t kMaxCap = 32768;

  // Checks that scrolling can be driven and that no stop was asked for,
  // takes the first frame, hides the pointer, focuses the window under the
  // area's centre, moves the pointer there and starts the stitched image.
  // Blocks for one capture and the focusing. A null host is the X server's.
  static ScreenshotResult<ScrollCaptureSession> begin(ScrollCaptureRequest request);
  static ScreenshotResult<ScrollCaptureSession> begin(ScrollCaptureRequest request,
                                                      std::shared_ptr<ScrollHost> host);

  ScrollCaptureSession(ScrollCaptureSession&& other) noexcept;
  ScrollCaptureSession& operator=(ScrollCaptureSession&&) = delete;
  ScrollCaptureSession(const ScrollCaptureSession&) = delete;
  ScrollCaptureSession& operator=(const ScrollCaptureSession&) = delete;
  // Shows the pointer again.
  ~ScrollCaptureSession();

  // Runs the session to its end and consumes it: the pointer is shown again
  // when this returns, whatever the result.
  ScreenshotResult<StitchedShot> run() &&;

  // What `begin` found, for the UI and tests.
  std::optional<int32_t> target_pid() const { return target_pid_; }
  uint64_t target_window() const { return target_window_; }
  const std::optional<std::string>& target_bundle() const { return target_bundle_; }
  double inject_x() const { return inject_x_; }
  double inject_y() const { return inject_y_; }
  uint32_t cap() const { return cap_; }

  // `max_px` within 4,096..32,768.
  static uint32_t clamp_cap(uint32_t max_px);

 private:
  explicit ScrollCaptureSession(const ScrollCaptureRequest& request, std::shared_ptr<ScrollHost> host);

  ScreenshotResult<StitchedShot> run_auto();
  ScreenshotResult<StitchedShot> run_manual();
  // The frame once the content stopped moving; none when settling stopped
  // without one (a stop unless `heed_stop` is off, a changed size); a
  // capture failure is the error.
  ScreenshotResult<std::optional<orvel_capture::StillImage>> settle(bool heed_stop = true);
  bool stop_requested() const;
  bool same_size_as_first(const orvel_capture::StillImage& frame) const;
  // Hands the frame to the stitcher; its memory (or the old reference's)
  // goes back to the spare buffers.
  scrolling::PushOutcome push(orvel_capture::StillImage&& frame, int64_t lines_asked);
  // Scrolls back to where the stitcher's last frame was taken and checks
  // that the page shows it again; false when that cannot be done.
  ScreenshotResult<bool> rewind();
  // One still of the area, written into a spare buffer when there is one.
  orvel_capture::CaptureResult<orvel_capture::StillImage> capture_area();
  // A spare buffer (empty when there is none), and one handed back.
  std::vector<uint8_t> take_buffer();
  void give_back(std::vector<uint8_t>&& buffer);
  StitchedShot finish();
  void reactivate_target();
  void end();

  std::shared_ptr<ScrollHost> host_;          // null once moved from
  std::optional<int32_t> target_pid_;         // the focused window's owner, when known
  uint64_t target_window_ = 0;                // 0 when no window was found
  std::optional<std::string> target_bundle_;  // the target application's identifier
  double inject_x_ = 0;                       // centre of the first frame, global points
  double inject_y_ = 0;
  std::optional<scrolling::Stitcher> stitcher_;      // present until finish takes it
  orvel_capture::LiveSource source_;                 // the Area source of every capture
  ScrollArea area_;                                  // as requested
  std::shared_ptr<std::atomic<bool>> stop_;          // shared with the UI; may be null
  std::shared_ptr<scrolling::PreviewSlot> preview_;  // shared with the UI; may be null
  uint32_t cap_ = kMaxCap;                           // the clamped length cap
  bool horizontal_ = false;                          // frames are transposed for the stitcher
  ScrollMode mode_ = ScrollMode::Auto;
  uint32_t frame_width_ = 0;  // pixel size of the first frame, as captured
  uint32_t frame_height_ = 0;
  bool pointer_hidden_ = false;                      // show_pointer is owed
  std::vector<std::vector<uint8_t>> spare_buffers_;  // pixel memory of frames no longer needed
};

}  // namespace orvel_app::screenshot
