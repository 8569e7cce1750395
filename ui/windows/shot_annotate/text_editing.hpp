// The window's side of typing in the editor: keys, typed characters, input
// method compositions (UTF-16 ranges from Qt) and the clipboard reach the
// text layer being edited on the canvas or the step label being typed, and
// the edited text layer is drawn live over the cached canvas picture by the
// same rasteriser that draws it into every output.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QVariant>
#include <QtGui/QImage>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/annotate/key_router.hpp"
#include "app/annotate/text_edit.hpp"
#include "ui/text/ime.hpp"
#include "ui/text/textinput.hpp"

class QInputMethodEvent;
class QKeyEvent;
class QPainter;

namespace orvel_ui::windows::shot_annotate {

// The measure text layers are fitted with: the text rasteriser itself.
const orvel_app::shot_annotate::TextMeasure& editor_text_measure();

// The rasteriser's font measures that place the caret in the edited text.
const orvel_app::annotate::CaretMetrics& editor_caret_metrics();

// Which of this file's fields has the keyboard.
orvel_app::annotate::KeyField typing_field(const orvel_app::annotate::EditorModel& m);

// ---- the text layer ---------------------------------------------------------------

// Typed or composed text into the edit buffer: CR LF and CR become LF; the
// UTF-16 range (else the composition, else the selection) is replaced; with
// `mark` the text becomes the composition.
void replace_edit_text(orvel_app::annotate::EditorModel& m, std::optional<ime::Utf16Range> range,
                       std::string_view text, bool mark);
// Copy, cut, paste (the clipboard's text as one line, within 200
// characters) and select all on the buffer.
void text_edit_command(orvel_app::annotate::EditorModel& m, ClipCmd cmd);
// A key while a text layer is edited; true when it was used.
bool text_edit_key(orvel_app::annotate::EditorModel& m, const orvel_app::annotate::KeyEvent& key);

// ---- the step label ---------------------------------------------------------------

// Typed text into the label buffer: cleaned, at most 12 characters; a
// composition is taken only once committed.
void replace_step_label_text(orvel_app::annotate::EditorModel& m, std::optional<ime::Utf16Range> range,
                             std::string_view text);
// A key while a label is edited: every key stops here.
bool step_label_key(orvel_app::annotate::EditorModel& m, const orvel_app::annotate::KeyEvent& key);

// ---- Qt's text input --------------------------------------------------------------

// A composition update or commit from the input method (or a test).
void input_method_event(orvel_app::annotate::EditorModel& m, const QInputMethodEvent& event);
// What the input method asks about the field with the keyboard; `caret` is
// the caret's rectangle in the asking widget's coordinates.
QVariant input_method_query(const orvel_app::annotate::EditorModel& m, Qt::InputMethodQuery query,
                            const QRectF& caret);
// A key the router left: its text goes into the field with the keyboard.
// True when it was taken.
bool type_key_text(orvel_app::annotate::EditorModel& m, const QKeyEvent& event);

// ---- drawing the edited layer ------------------------------------------------------

// Draws the edited text layer over the picture in `frame` (the canvas
// widget's coordinates), with its caret, selection and composition
// underline. Only that layer is rasterised, over a copy of the part of the
// shown picture (`under`: the cached composite without the layer, at the
// frame's size or at the screen's pixel ratio) that its box covers, so it
// blends as it will in the output.
class TextEditPainter {
 public:
  void paint(QPainter& p, const orvel_app::annotate::EditorModel& m, const QRectF& frame,
             const QImage* under = nullptr);
  // The caret as last drawn, in the canvas widget's coordinates.
  QRectF caret_rect() const { return caret_; }
  // The edited layer's box as last drawn.
  QRectF box_rect() const { return box_; }
  uint64_t rasters() const { return rasters_; }
  // What the next paint changes when only the edited layer changed: its box
  // as last drawn and as it is now, with the caret; none while no layer is
  // edited or none has been drawn.
  std::optional<QRect> damage(const orvel_app::annotate::EditorModel& m, const QRectF& frame) const;

 private:
  static QRectF box_of(const orvel_app::OverlayLayer& layer, const orvel_app::annotate::EditorModel& m,
                       const QRectF& frame);

  QImage buffer_;  // frame-sized; the picture under the box, then the layer
  QRectF caret_;
  QRectF box_;
  uint64_t rasters_ = 0;
};

}  // namespace orvel_ui::windows::shot_annotate
