// The self-timer: a countdown pill, an outline of the area it will capture,
// and the capture when the count is over. A generation number ties the
// countdown to its start: every start and every cancel moves it on, and a
// countdown whose number is no longer current never captures.
#pragma once

#include <cstdint>
#include <optional>

#include "capture/contract.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/picker_base/picker_host.hpp"

namespace orvel_ui::windows {

// Starts a countdown of `secs` seconds (0 counts as 1, at most 60), replacing
// a running one. Without a target the display under the pointer is captured
// when the count ends; `action` goes with that shot alone. The
// countdown hands its capture and its cancel to `host` (the capture flows'
// host), so that this file calls nothing of the flows itself.
void start_timed_shot_target(AppState& app, ShotPickerHost& host, uint32_t secs,
                             std::optional<orvel_capture::LiveSource> target,
                             std::optional<AfterCaptureAction> action);
// Stops a running countdown and hands back a clean desktop the screenshot owns.
void cancel_timed_shot(AppState& app);
// Closes the countdown pill and the outline.
void close_shot_countdown(AppState& app);
// Closes the outline.
void close_timed_shot_highlight(AppState& app);

}  // namespace orvel_ui::windows
