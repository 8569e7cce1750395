// The shot an editor opens on, made ready off the UI thread: its dark or
// clear border trimmed and its display image scaled to the fit budget.
// The editor shows the shot at once when it fits that budget; the result
// then replaces it, unless a display refresh came first (the generation
// moved on), in which case the result is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/annotate/display_image.hpp"
#include "app/annotate/editor_model.hpp"

namespace orvel_app::annotate {

struct OpeningResult {
  std::optional<BaseImage> trimmed;     // none: nothing was trimmed
  std::optional<ScaledPixels> display;  // none: the shot is shown as it is
  uint32_t budget = kDisplayBudgetFit;  // the budget `display` was made for
};

// Trims `shot` with `trim` (none: taken as it is) and scales what remains
// for the fit budget `budget` (the screen's device pixels). Pure; runs on
// any thread.
OpeningResult prepare_opening(const BaseImage& shot, const std::function<BaseImage(BaseImage)>& trim,
                              uint32_t budget = kDisplayBudgetFit);

// Starts the opening: the fit budget and a new display generation; the shot
// is shown as it is when it fits the budget, else nothing until the result.
// Returns the generation the result must be installed with.
uint64_t begin_opening(EditorModel& m);

// Installs an opening result: the trimmed shot becomes the base (and the
// one capture, and what the editor resets to), then the display image.
// False, changing nothing, when the generation is no longer current.
bool install_opening(EditorModel& m, uint64_t generation, OpeningResult result);

}  // namespace orvel_app::annotate
