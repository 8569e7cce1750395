// The step marker controls of the properties panel as model operations: the
// marker's shape and fill, the size presets (every marker of the document
// at once), the numbering format and the start number. Each change to the
// document is one undo entry; a choice that changes nothing records none.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/annotate/editor_model.hpp"

namespace orvel_app::annotate {

// The marker shapes, as bit 1 of the step style.
enum class StepShape : uint8_t { Circle = 0, Square = 1 };

// The size presets S, M and L, as fractions of the image.
inline constexpr std::array<float, 3> kStepSizes{0.044f, 0.06f, 0.084f};
// A preset is shown chosen when the size lies this close to it.
inline constexpr float kStepSizeTolerance = 0.006f;
inline constexpr uint32_t kStepStartMax = 99;

// The style the section shows: the selected layer's, else the tool's.
OverlayStepStyle step_target_style(const EditorModel& m);
// The size the section shows: the selected layer's, else the tool's.
float step_target_size(const EditorModel& m);
// The start number as the format writes it.
std::string step_start_text(const EditorModel& m);
// Whether a step layer is the selected layer.
bool step_selected(const EditorModel& m);

// Shape choice: keeps outline or fill; closes the menu.
void choose_step_shape(EditorModel& m, StepShape shape);
// Fill toggle: flips outline and fill, keeps the shape.
void toggle_step_fill(EditorModel& m);
// Size chip: the tool's size, and every step marker of the document.
void choose_step_size(EditorModel& m, float size);
// Numbering chip: renumbers the automatic labels (a label being typed is
// committed first).
void choose_step_format(EditorModel& m, StepNumberFormat format);
// Start number minus (-1) or plus (+1), within 1..99.
void step_start_by(EditorModel& m, int delta);

}  // namespace orvel_app::annotate
