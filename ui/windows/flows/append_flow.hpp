// Adding a capture to an open annotate editor: the area pickers run in
// Append mode for the editor named by AppState::shot_flow.append_target, which is
// hidden meanwhile; the new capture goes onto that editor's canvas, or, when
// the editor is gone, opens in an editor of its own, or, with no editor at
// all, takes the ordinary after-capture path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"

namespace orvel_ui::windows {

// Captures `target` (only post-processing `frozen` when there is one) for
// the append session, without saving or downscaling it.
void run_append_capture_from(AppState& app, LiveSource target,
                             std::optional<FrozenCrop> frozen = std::nullopt);
// Ends the append session: the target is forgotten and hidden editors come back.
void end_append_session(AppState& app);
// Brings every registered annotate editor back on screen.
void reveal_annotate_editors(AppState& app);
// Appends the shot to the editor with that id; false when no such editor is open.
bool append_to_target(AppState& app, uint64_t editor, const CapturedShot& shot);

}  // namespace orvel_ui::windows
