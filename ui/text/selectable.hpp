// Read-only texts the user can select with the mouse and copy with Ctrl+C.
// One label selection exists in the whole application; a label holds it when
// the selection's text equals its own text byte for byte, so two labels that
// show the same text are highlighted together.
#pragma once

#include <QtWidgets/QWidget>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/text/text_block.hpp"

namespace orvel_ui::selectable {

// The application's label selection: a copy of the selected label's text and
// two byte offsets into it.
struct LabelSelection {
  std::string text;
  std::size_t anchor = 0;
  std::size_t head = 0;
  bool dragging = false;
  friend bool operator==(const LabelSelection&, const LabelSelection&) = default;
};

// Nothing before the first press on any label.
const std::optional<LabelSelection>& label_selection();
// The selected part of the selection's own text, whether or not a label still
// shows it; nothing for an empty selection.
std::optional<std::string> selected_label();
// Empties the selection when there is one (without redrawing).
void clear_label_selection();

// #3B82F6 at alpha 0x59.
QColor highlight_colour();

class SelectableText : public QWidget {
  Q_OBJECT

 public:
  explicit SelectableText(const QString& text = {}, QWidget* parent = nullptr);
  ~SelectableText() override;

  void set_text(const QString& text);
  void set_text(std::string text);
  const std::string& text() const { return block_.text(); }
  const TextBlock& block() const { return block_; }
  // Where the text is drawn in the widget.
  QPointF text_origin() const { return {0, 0}; }

  bool holds_selection() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void press(QMouseEvent* event, int clicks);
  std::size_t byte_at(QPointF point) const;

  TextBlock block_;
  ClickCounter clicks_;
};

}  // namespace orvel_ui::selectable
