// The painted rows and blocks of the drop-down panels.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "ui/theme/palette.hpp"

namespace orvel_ui::windows::capture_control_bar {

inline const QColor kRowHighlight{0x0A, 0x84, 0xFF};

// A clickable row: check row (check slot + label), action row (label), a
// two-line recording row or a recent-screenshot row with its thumbnail.
class MenuRow : public QWidget {
 public:
  enum class Style { Check, Action, Recording, Shot, Text };
  MenuRow(const QString& id, Style style, const theme::ThemePalette& palette, QWidget* parent);
  QString label;
  QString detail;        // second line (recording, shot rows)
  bool checked = false;  // check rows
  bool with_chevron = false;
  bool selected = false;  // shot rows: the row of the preview
  bool keyed = false;     // the row the arrow keys are on, lit as a hovered one
  std::optional<QImage> thumbnail;
  std::function<void()> on_click;
  std::function<void()> on_enter;
  bool hovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Style style_;
  theme::ThemePalette palette_;
  bool hovered_ = false;
};

// The panel frame: rounded, translucent panel background, 1 px border.
class PanelFrame : public QWidget {
 public:
  PanelFrame(const QString& id, const theme::ThemePalette& palette, QWidget* parent);
  std::function<void()> on_leave;
  bool painted = true;  // false: a plain container

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  theme::ThemePalette palette_;
};

// A full-width 1 px line with 4 px margins.
QWidget* menu_divider(const theme::ThemePalette& palette, QWidget* parent);
// The loading and empty captions (12 px, tertiary text, wrapping).
QWidget* dropdown_caption(const QString& text, const theme::ThemePalette& palette, QWidget* parent);

// Paths compared element by element, as the lists and the preview store them.
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace orvel_ui::windows::capture_control_bar
