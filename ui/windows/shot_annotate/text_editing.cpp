#include "ui/windows/shot_annotate/text_editing.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <algorithm>
#include <cstring>

#include "app/document/layer_edit.hpp"
#include "app/raster/layers.hpp"
#include "app/raster/text_layer.hpp"
#include "ui/windows/shot_annotate/input.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

using orvel_app::annotate::CharSel;
using orvel_app::annotate::EditorModel;
using orvel_app::annotate::KeyEvent;
using orvel_app::annotate::KeyField;
using orvel_app::annotate::TextByteRange;

constexpr size_t kMaxLayerChars = orvel_app::overlay::kMaxOverlayTextChars;
constexpr size_t kMaxLabelChars = orvel_app::overlay::kMaxStepLabelChars;

std::optional<ime::ByteRange> to_ime(std::optional<TextByteRange> r) {
  if (!r) return std::nullopt;
  return ime::ByteRange{r->start, r->end};
}

std::optional<TextByteRange> from_ime(std::optional<ime::ByteRange> r) {
  if (!r) return std::nullopt;
  return TextByteRange{r->start, r->end};
}

std::string without_breaks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::optional<CaretMotion> motion_of(std::string_view key) {
  if (key == "left") return CaretMotion::Left;
  if (key == "right") return CaretMotion::Right;
  if (key == "home") return CaretMotion::Home;
  if (key == "end") return CaretMotion::End;
  return std::nullopt;
}

InputSel to_input(CharSel s) { return InputSel{s.anchor, s.head}; }
CharSel to_char(InputSel s) { return CharSel{s.anchor, s.head}; }

}  // namespace

const orvel_app::shot_annotate::TextMeasure& editor_text_measure() {
  static const orvel_app::shot_annotate::TextMeasure measure = measure_text;
  return measure;
}

const orvel_app::annotate::CaretMetrics& editor_caret_metrics() {
  // The font as the painter sets it: whole pixels.
  static const auto font_of = [](std::string_view family, float px, bool bold) {
    QFont font(QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    font.setBold(bold);
    return font;
  };
  static const orvel_app::annotate::CaretMetrics metrics{
      measure_text,
      [](std::string_view line, std::string_view family, float px, bool bold) {
        return static_cast<float>(
            QFontMetricsF(font_of(family, px, bold))
                .horizontalAdvance(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))));
      },
      [](std::string_view family, float px, bool bold) {
        return static_cast<float>(QFontMetricsF(font_of(family, px, bold)).lineSpacing());
      }};
  return metrics;
}

KeyField typing_field(const EditorModel& m) {
  if (m.step_label_edit) return KeyField::StepLabel;
  if (m.text_edit) return KeyField::TextEdit;
  return KeyField::None;
}

// ---- the text layer ---------------------------------------------------------------

void replace_edit_text(EditorModel& m, std::optional<ime::Utf16Range> range, std::string_view incoming,
                       bool mark) {
  if (!m.text_edit) return;
  std::string text;
  text.reserve(incoming.size());
  for (size_t i = 0; i < incoming.size(); ++i) {
    if (incoming[i] == '\r') {
      text += '\n';
      if (i + 1 < incoming.size() && incoming[i + 1] == '\n') ++i;
    } else {
      text += incoming[i];
    }
  }
  std::string buffer = m.text_edit->text;
  // The wrap's soft breaks take none of the 200 characters.
  const auto breaks = static_cast<size_t>(std::count(buffer.begin(), buffer.end(), '\n'));
  const ime::ReplaceResult r =
      ime::apply_replace(buffer, range, to_ime(m.text_edit->marked), m.input_selection.anchor,
                         m.input_selection.head, text, mark, kMaxLayerChars + breaks);
  orvel_app::annotate::set_edit_text(m, std::move(buffer), CharSel{r.anchor, r.head}, from_ime(r.marked),
                                     editor_text_measure());
}

void text_edit_command(EditorModel& m, ClipCmd cmd) {
  if (!m.text_edit) return;
  std::string text = m.text_edit->text;
  InputSel sel = to_input(m.input_selection);
  const size_t n = utf8::count(text);
  sel.anchor = std::min(sel.anchor, n);
  sel.head = std::min(sel.head, n);
  switch (cmd) {
    case ClipCmd::Copy:
    case ClipCmd::Cut: {
      // The soft breaks of the wrap are not part of the text.
      const std::optional<std::string> picked = textinput::selected_text(text, sel.anchor, sel.head);
      if (!picked) break;
      const std::string plain = without_breaks(*picked);
      if (plain.empty() || !textinput::copy_selection(plain, 0, utf8::count(plain))) break;
      if (cmd == ClipCmd::Cut) textinput::replace_selection(text, sel, {}, textinput::kNoLimit);
      break;
    }
    case ClipCmd::Paste:
      if (const std::optional<std::string> line = textinput::clipboard_line()) {
        const auto breaks = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        textinput::replace_selection(text, sel, *line, kMaxLayerChars + breaks);
      }
      break;
    case ClipCmd::SelectAll:
      sel = InputSel::all(text);
      break;
    case ClipCmd::None:
      return;
  }
  m.text_edit->marked.reset();
  orvel_app::annotate::set_edit_text(m, std::move(text), to_char(sel), std::nullopt, editor_text_measure());
}

bool text_edit_key(EditorModel& m, const KeyEvent& k) {
  if (!m.text_edit) return false;
  const std::string_view key = k.name;
  if (const ClipCmd cmd = textinput::clip_cmd(key, k.mods.command); cmd != ClipCmd::None) {
    text_edit_command(m, cmd);
    return true;
  }
  if (key == "enter" || key == "return") {
    orvel_app::annotate::commit_text_edit(m, editor_text_measure());
    return true;
  }
  if (key == "escape" || key == "esc") {
    orvel_app::annotate::cancel_text_edit(m);
    return true;
  }
  std::string text = m.text_edit->text;
  InputSel sel = to_input(m.input_selection);
  if (const std::optional<CaretMotion> motion = motion_of(key)) {
    textinput::move_caret(text, sel, *motion, k.mods.shift);
  } else if (key == "backspace" || key == "delete") {
    if (const std::optional<TextByteRange> marked = m.text_edit->marked) {
      // Deleting during a composition drops the composition only.
      text.erase(marked->start, marked->end - marked->start);
      const size_t at = utf8::chars_before(text, marked->start);
      sel = {at, at};
    } else if (key == "backspace") {
      textinput::delete_backward(text, sel);
    } else {
      textinput::delete_forward(text, sel);
    }
  } else {
    // Other keys are typed text, or nothing a text layer takes.
    return k.mods.command || k.mods.control;
  }
  orvel_app::annotate::set_edit_text(m, std::move(text), to_char(sel), std::nullopt, editor_text_measure());
  return true;
}

// ---- the step label ---------------------------------------------------------------

void replace_step_label_text(EditorModel& m, std::optional<ime::Utf16Range> range,
                             std::string_view incoming) {
  if (!m.step_label_edit) return;
  const std::string clean = orvel_app::overlay::sanitize_step_label(incoming);
  std::string buffer = *m.step_label_edit;
  const ime::ReplaceResult r = ime::apply_replace(buffer, range, std::nullopt, m.input_selection.anchor,
                                                  m.input_selection.head, clean, false, kMaxLabelChars);
  orvel_app::annotate::set_step_label_text(m, std::move(buffer), CharSel{r.anchor, r.head});
}

bool step_label_key(EditorModel& m, const KeyEvent& k) {
  if (!m.step_label_edit) return false;
  const std::string_view key = k.name;
  if (key == "enter" || key == "return") {
    orvel_app::annotate::commit_step_label_edit(m);
    return true;
  }
  if (key == "escape" || key == "esc") {
    orvel_app::annotate::cancel_step_label_edit(m);
    return true;
  }
  if (!ime::is_text_control_key(key, k.mods.command, k.mods.control)) return false;
  std::string text = *m.step_label_edit;
  InputSel sel = to_input(m.input_selection);
  switch (textinput::clip_cmd(key, k.mods.command)) {
    case ClipCmd::SelectAll:
      sel = InputSel::all(text);
      break;
    case ClipCmd::Copy:
      textinput::copy_selection(text, sel.anchor, sel.head);
      break;
    case ClipCmd::Paste:
      if (const std::optional<std::string> line = textinput::clipboard_line()) {
        const std::string clean = orvel_app::overlay::sanitize_step_label(*line);
        if (!clean.empty()) textinput::replace_selection(text, sel, clean, kMaxLabelChars);
      }
      break;
    case ClipCmd::Cut:
      if (textinput::copy_selection(text, sel.anchor, sel.head)) {
        textinput::replace_selection(text, sel, {}, textinput::kNoLimit);
      }
      break;
    case ClipCmd::None:
      if (const std::optional<CaretMotion> motion = motion_of(key)) {
        textinput::move_caret(text, sel, *motion, k.mods.shift);
      } else if (key == "backspace") {
        textinput::delete_backward(text, sel);
      } else if (key == "delete") {
        textinput::delete_forward(text, sel);
      } else {
        return true;  // another control key: used up, no effect
      }
      break;
  }
  orvel_app::annotate::set_step_label_text(m, std::move(text), to_char(sel));
  return true;
}

// ---- Qt's text input --------------------------------------------------------------

void input_method_event(EditorModel& m, const QInputMethodEvent& e) {
  const std::string commit = e.commitString().toStdString();
  const std::string preedit = e.preeditString().toStdString();
  std::optional<ime::Utf16Range> range;
  if (e.replacementLength() > 0 || e.replacementStart() != 0) {
    // Qt counts the replacement from the caret, in UTF-16 units.
    const std::string& text = m.text_edit ? m.text_edit->text : m.step_label_edit.value_or(std::string());
    const size_t caret = ime::selection(text, m.input_selection.head, m.input_selection.head).range.start;
    const auto start =
        static_cast<size_t>(std::max<qsizetype>(0, static_cast<qsizetype>(caret) + e.replacementStart()));
    range = ime::Utf16Range{start, start + static_cast<size_t>(std::max(0, e.replacementLength()))};
  }
  if (m.step_label_edit) {
    if (!commit.empty() || range) replace_step_label_text(m, range, commit);
    return;
  }
  if (!m.text_edit) return;
  const bool composing = m.text_edit->marked.has_value();
  if (!commit.empty() || range || (composing && preedit.empty())) {
    replace_edit_text(m, range, commit, false);
  }
  if (!preedit.empty()) replace_edit_text(m, std::nullopt, preedit, true);
}

QVariant input_method_query(const EditorModel& m, Qt::InputMethodQuery query, const QRectF& caret) {
  const std::optional<std::string> text =
      m.step_label_edit ? m.step_label_edit : (m.text_edit ? std::optional(m.text_edit->text) : std::nullopt);
  if (query == Qt::ImEnabled) return text.has_value();
  if (!text) return {};
  const ime::Utf16Selection sel = ime::selection(*text, m.input_selection.anchor, m.input_selection.head);
  const auto head = static_cast<int>(sel.backwards ? sel.range.start : sel.range.end);
  const auto anchor = static_cast<int>(sel.backwards ? sel.range.end : sel.range.start);
  switch (query) {
    case Qt::ImCursorRectangle:
      return caret;
    case Qt::ImSurroundingText:
      return QString::fromStdString(*text);
    case Qt::ImCursorPosition:
      return head;
    case Qt::ImAnchorPosition:
      return anchor;
    case Qt::ImCurrentSelection:
      return QString::fromStdString(
          std::string(textinput::char_slice(*text, std::min(m.input_selection.anchor, m.input_selection.head),
                                            std::max(m.input_selection.anchor, m.input_selection.head))));
    case Qt::ImMaximumTextLength:
      return static_cast<int>(m.step_label_edit ? kMaxLabelChars : kMaxLayerChars);
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    default:
      return {};
  }
}

bool type_key_text(EditorModel& m, const QKeyEvent& event) {
  if (typing_field(m) == KeyField::None) return false;
  if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QString text = event.text();
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (!c.isPrint()) return false;
  }
  const std::string utf8 = text.toStdString();
  if (m.step_label_edit) {
    replace_step_label_text(m, std::nullopt, utf8);
  } else {
    replace_edit_text(m, std::nullopt, utf8, false);
  }
  return true;
}

// ---- drawing the edited layer ------------------------------------------------------

QRectF TextEditPainter::box_of(const orvel_app::OverlayLayer& layer, const EditorModel& m,
                               const QRectF& frame) {
  const float W = static_cast<float>(std::max<uint32_t>(m.shot.width, 1));
  const float H = static_cast<float>(std::max<uint32_t>(m.shot.height, 1));
  const float k = static_cast<float>(frame.width()) / W;
  const orvel_app::OverlayRect box = orvel_app::shot_annotate::text_layer_box(layer, W, H);
  return QRectF(frame.left() + box.x * k, frame.top() + box.y * k, box.width * k, box.height * k);
}

std::optional<QRect> TextEditPainter::damage(const EditorModel& m, const QRectF& frame) const {
  if (!m.text_edit || m.text_edit->layer >= m.doc.layers().size() || box_.isEmpty()) return std::nullopt;
  // Typing has fitted the document's layer to the text already: its box is
  // the one the paint will draw, without measuring the text again.
  const orvel_app::OverlayLayer& now = m.doc.layers()[m.text_edit->layer].layer;
  // The layer's pixels reach 4 px past its box (where its buffer is drawn),
  // the edit box's dashes 1 px and the caret 2 px past the last character.
  constexpr qreal kReach = 6;
  return box_.united(caret_)
      .united(box_of(now, m, frame))
      .adjusted(-kReach, -kReach, kReach, kReach)
      .toAlignedRect();
}

void TextEditPainter::paint(QPainter& p, const EditorModel& m, const QRectF& frame, const QImage* under) {
  caret_ = {};
  box_ = {};
  if (!m.text_edit || frame.width() < 1 || frame.height() < 1) return;
  std::optional<orvel_app::ShotLayer> shown =
      orvel_app::annotate::edited_text_layer(m, editor_text_measure());
  if (!shown) return;
  shown->layer.content_mut().text = m.text_edit->text;
  const float W = static_cast<float>(std::max<uint32_t>(m.shot.width, 1));
  const float H = static_cast<float>(std::max<uint32_t>(m.shot.height, 1));
  box_ = box_of(shown->layer, m, frame);

  // The layer alone, at the size the picture is shown, over a copy of the
  // picture's pixels under its box (the rasteriser blends onto opaque
  // pixels); only the box's part of the buffer is drawn, where the picture is.
  const int fw = std::max(1, static_cast<int>(std::lround(frame.width())));
  const int fh = std::max(1, static_cast<int>(std::lround(frame.height())));
  const QPointF origin(std::round(frame.left()), std::round(frame.top()));
  if (buffer_.width() != fw || buffer_.height() != fh) {
    buffer_ = QImage(fw, fh, QImage::Format_ARGB32_Premultiplied);
  }
  const QRect dirty = box_.translated(-origin).toAlignedRect().adjusted(-4, -4, 4, 4) & QRect(0, 0, fw, fh);
  const bool same_size =
      under && under->size() == buffer_.size() && under->format() == QImage::Format_ARGB32_Premultiplied;
  if (same_size || !under || under->isNull()) {
    for (int y = dirty.top(); y <= dirty.bottom(); ++y) {
      uchar* row = buffer_.scanLine(y) + dirty.left() * 4;
      const size_t bytes = static_cast<size_t>(dirty.width()) * 4;
      if (same_size) {
        std::memcpy(row, under->constScanLine(y) + dirty.left() * 4, bytes);
      } else {
        std::memset(row, 0, bytes);
      }
    }
  } else {
    // A picture held at the screen's pixel ratio: that part of it, scaled.
    QPainter copy(&buffer_);
    copy.setCompositionMode(QPainter::CompositionMode_Source);
    copy.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal sx = static_cast<qreal>(under->width()) / fw;
    const qreal sy = static_cast<qreal>(under->height()) / fh;
    copy.drawImage(QRectF(dirty), *under,
                   QRectF(dirty.x() * sx, dirty.y() * sy, dirty.width() * sx, dirty.height() * sy));
  }
  std::span<uint8_t> px(buffer_.bits(), static_cast<size_t>(buffer_.sizeInBytes()));
  const orvel_app::ShotLayer layers[] = {*shown};
  orvel_app::shot_annotate::composite_layers_scaled(px, static_cast<uint32_t>(fw), static_cast<uint32_t>(fh),
                                                    layers, static_cast<uint32_t>(W),
                                                    static_cast<uint32_t>(H), static_cast<uint32_t>(fw));
  ++rasters_;
  if (!dirty.isEmpty()) p.drawImage(QPointF(dirty.topLeft()) + origin, buffer_, dirty);

  // The caret, the selection and the composition underline, placed by the
  // layout that also maps presses to characters.
  const orvel_app::annotate::CaretMetrics& metrics = editor_caret_metrics();
  const orvel_app::annotate::ViewRect vframe{
      static_cast<float>(frame.left()), static_cast<float>(frame.top()), static_cast<float>(frame.width()),
      static_cast<float>(frame.height())};
  const std::optional<orvel_app::annotate::EditTextLayout> layout =
      orvel_app::annotate::edit_text_layout(m, vframe, metrics);
  if (!layout) return;
  const std::string& text = m.text_edit->text;
  const qreal line_h = layout->line_h;
  auto place = [&](size_t chars) {
    const orvel_app::annotate::ViewPoint at =
        orvel_app::annotate::edit_caret_point(m, *layout, chars, metrics);
    return QPointF(at.x, at.y);
  };
  const QColor ink = QColor::fromRgb(0x3B, 0x82, 0xF6);
  if (!m.input_selection.empty()) {
    const size_t a = std::min(m.input_selection.anchor, m.input_selection.head);
    const size_t b = std::max(m.input_selection.anchor, m.input_selection.head);
    for (size_t i = a; i < b; ++i) {
      const QPointF from = place(i);
      const QPointF to = place(i + 1);
      if (to.y() != from.y()) continue;
      p.fillRect(QRectF(from, QPointF(to.x(), to.y() + line_h)), QColor(59, 130, 246, 70));
    }
  }
  if (const std::optional<TextByteRange> marked = m.text_edit->marked) {
    const size_t a = utf8::chars_before(text, marked->start);
    const size_t b = utf8::chars_before(text, marked->end);
    const QPointF from = place(a);
    const QPointF to = place(b);
    p.setPen(QPen(ink, 1.5));
    p.drawLine(QPointF(from.x(), from.y() + line_h), QPointF(to.x(), to.y() + line_h));
  }
  const QPointF at = place(m.input_selection.head);
  caret_ = QRectF(at.x(), at.y(), 2.0, line_h);
  p.fillRect(caret_, ink);
  // The edit box.
  p.setPen(QPen(ink, 1.0, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(box_.adjusted(-1, -1, 1, 1));
}

}  // namespace orvel_ui::windows::shot_annotate
