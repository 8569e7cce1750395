// Opening and ending a scrolling capture: the bar under the picked area, the
// preview beside it while a run goes, and the end that closes every window
// of the flow, hands back a desktop clean-up the screenshot applied and
// gives the scrolled application its focus again. UI thread only.
#pragma once

#include <memory>

#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_scrolling/scroll_bar.hpp"

namespace orvel_ui::windows::shot_scrolling {

// Opens the bar for `area` (closing an older bar and preview first). The
// picker passes false and false; a URL command its own start and autoscroll.
// The stitched shot does `after_capture`.
void open_shot_scroller_ex(AppState& app, const ScrollArea& area, bool start, bool autoscroll,
                           std::optional<AfterCaptureAction> after_capture = std::nullopt);
// Ends the scrolling capture: bar, preview, pickers, desktop clean-up, focus.
void close_shot_scroller(AppState& app);
// Opens the preview of a run (closing an older one first).
void open_shot_scroll_preview(AppState& app, const ScrollArea& area, std::shared_ptr<ScrollPreviewSlot> slot,
                              bool horizontal);
void close_shot_scroll_preview(AppState& app);
// Closes the bar window, then the preview.
void close_shot_scroll_bar(AppState& app);

}  // namespace orvel_ui::windows::shot_scrolling
