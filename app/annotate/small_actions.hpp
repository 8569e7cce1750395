// Small editor actions: a knot put into an arrow by a double press, the
// colour read-out under the pointer copied with Tab, and the recognition of
// the picture's text, which runs off the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/annotate/editor_model.hpp"
#include "app/ocr/vision_ocr.hpp"

namespace orvel_app::annotate {

// A double press at `uv` (normalised image coordinates) puts a curve knot
// into the arrow under it: the selected arrow when its path is hit, else the
// topmost arrow whose path is. Nothing on a handle of the selected arrow, or
// where no knot fits (then the undo stack is as it was). Gives the arrow's
// index and the knot's index in its points; the arrow becomes the
// selection.
std::optional<std::pair<size_t, uint32_t>> insert_arrow_knot(EditorModel& m, OverlayPoint uv);

// How long the read-out says "Copied" after a copy.
inline constexpr std::chrono::milliseconds kHoverCopiedFor{1200};

// Tab: the read-out text (such as "#1C1C1E") goes to `put_text`, and the
// read-out shows its copied state. False without a read-out.
bool copy_hover_color(EditorModel& m, const std::function<void(const std::string&)>& put_text);
// Whether the read-out shows its copied state at `now`: less than 1.2 s
// after the copy (an instant in the future counts as just copied).
bool hover_color_copied(const EditorModel& m, EditorModel::Clock::time_point now);

// The recognition of the picture's text, to run off the UI thread: the
// shared pixels are held for as long as it runs.
vision_ocr::CaptureResult<vision_ocr::OcrLayout> ocr_layout_job(SharedPixels pixels, uint32_t width,
                                                                uint32_t height);

// What the user is shown for a recognition: the result window, or a toast
// with "shot-ocr-empty" (no line with text) or "shot-failed" (an error).
enum class OcrOutcome : uint8_t { Layout, Empty, Failed };
OcrOutcome ocr_outcome(const vision_ocr::CaptureResult<vision_ocr::OcrLayout>& result);

}  // namespace orvel_app::annotate
