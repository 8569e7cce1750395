// The desktop's colour dialog for the custom swatches: one non-modal dialog
// per editor, without an alpha channel and without OK or Cancel, like a
// colour panel that applies as the user picks. Each colour it shows is
// previewed on its target; closing the dialog commits the last one with one
// undo entry (colour_targets.hpp).
//
// Also here: the 1.2 s expiry of the hover colour's "Copied" confirmation.
#pragma once

#include "app/annotate/style_state.hpp"

class QColorDialog;

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

// Opens the dialog bound to `target`, starting at the target's colour (or
// the fallback violet). Does nothing while the dialog is open for any target.
void open_colour_dialog(ShotAnnotateView& view, orvel_app::annotate::ColorTarget target);
// The editor's open dialog, or null.
QColorDialog* colour_dialog_of(const ShotAnnotateView& view);

// Call after the hover colour was copied: the confirmation is cleared and
// the view redrawn once 1.2 s have passed since the latest copy.
void confirm_hover_color_copied(ShotAnnotateView& view);

}  // namespace orvel_ui::windows::shot_annotate
