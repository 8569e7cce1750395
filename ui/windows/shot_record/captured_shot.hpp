// The shot record every capture flow hands to the windows that show it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_rect.hpp"
#include "core/stored_forms.hpp"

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
  // The automatic save was asked for and failed: the folder and the reason.
  // The shot is whole; only its file is missing.
  std::optional<std::pair<std::filesystem::path, std::string>> save_error;
  // The automatic save is still under way in a folder that did not answer
  // in time: it ends whenever the folder answers, the picture kept
  // meanwhile. Another save of the shot would leave it there twice.
  bool save_underway = false;
  SharedPixels pixels;
  CaptureRect rect;
  std::shared_ptr<const CapturedShot> original;  // the capture before its look was applied
  uint32_t width = 0;
  uint32_t height = 0;
  bool baked = false;  // the pixels already carry their final look
  ShotMode mode = ShotMode::Area;
  // The share of the windows budget the window showing a picture opened
  // from a file holds while it stands (an opening::WindowShare); none for
  // captures. Copies that outlive the window (the latest shot) drop it.
  std::shared_ptr<const void> window_share;

  // Whether the buffer holds width x height x 4 bytes (and something at all).
  bool complete() const;
  // Pixels per point along x: max(width / max(rect width, 1), 1).
  double scale() const;
};

// Wraps `bytes` for a shot.
SharedPixels share_pixels(std::vector<uint8_t> bytes);

}  // namespace orvel_ui::windows
