// The step marker section of the properties panel: the marker's shape menu
// and fill toggle, the selected step's label with its down and up buttons,
// the size presets, the numbering format and the start number. It shows
// for a selected step marker, or under the step tool.
#pragma once

#include "app/annotate/editor_model.hpp"
#include "ui/windows/shot_annotate/controls.hpp"

namespace orvel_ui::windows::shot_annotate {

class PanelColumn;

// Whether the section shows for the tool and the selection.
bool step_section_wanted(const orvel_app::annotate::EditorModel& m);

// Lays the section out at the column's next place when it is wanted, else
// hides it. Its controls are made on first use and kept by the column.
void place_step_section(PanelColumn& column, const EditorPalette& palette);
// Hides the section's controls (when the column shows no step section).
void hide_step_section(PanelColumn& column);

}  // namespace orvel_ui::windows::shot_annotate
