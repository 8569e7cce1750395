// Selecting layers and groups, the layer clipboard shared by every editor
// window of the process, deleting, grouping, and aligning or distributing
// the selected layers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/document/overlay_geometry.hpp"

namespace orvel_app::annotate {

// The indices of the layers sharing the group of `index` (itself included),
// in list order; just `index` when it has no group or lies outside the list.
std::vector<size_t> group_members(const LayerList& layers, size_t index);

// All selected layer indices, ascending, each once, inside the list.
std::vector<size_t> sorted_selection(const EditorModel& m);

// The layer becomes primary and the rest of its group the further selection.
void select_layer(EditorModel& m, size_t index);
// Adds the layer and its group to the selection, or removes them when all
// are selected already.
void toggle_layer_selection(EditorModel& m, size_t index);
// Ends the drag and clears every selection.
void deselect_all(EditorModel& m);
// Deletes the selected overlay, else the selected capture, else the selected
// layers (one undo entry). False when nothing was selected.
bool delete_selection(EditorModel& m);

// The process-wide layer clipboard.
namespace layer_clipboard {
// Replaces the clipboard with copies of the selected layers; with no
// selected layer it keeps its content.
void copy_selected(const EditorModel& m);
// Appends the clipboard's layers 0.03 further as the new selection (one undo
// entry). Copies keep their group ids: a pasted copy of a group forms one
// group with the layers it was copied from. False when the clipboard is
// empty.
bool paste(EditorModel& m);
// What it holds (tests, and whether Paste may be offered).
LayerList contents();
void clear();
}  // namespace layer_clipboard

// Appends `entries` moved by (dx, dy) and selects them; step copies take the
// next step labels; no undo entry of its own. With `fresh_groups` every
// distinct group id among the entries is replaced by a new one. The indices
// of the appended layers.
std::vector<size_t> insert_layers_offset(EditorModel& m, LayerList entries, float dx, float dy,
                                         bool fresh_groups);

// The normalised rectangle alignment uses for a layer: a stroke's point box
// (sides at least 0.01) or the layer box.
OverlayRect layer_norm_rect(const ShotLayer& l, float image_w, float image_h);

// Aligns (kinds 0 to 5: left, horizontal centre, right, top, vertical centre,
// bottom) or distributes (6 horizontally, 7 vertically) the selected layers,
// with one undo entry. False when fewer than two layers take part.
bool align_selected_layers(EditorModel& m, uint8_t kind);

// Gives the selected layers one new group id (largest + 1, saturating); needs
// two selected layers. Ungroup removes whole groups of the selected layers.
bool group_selected_layers(EditorModel& m);
bool ungroup_selected_layers(EditorModel& m);
// Whether any selected layer belongs to a group (the bar's ungroup button).
bool any_selected_grouped(const EditorModel& m);

}  // namespace orvel_app::annotate
