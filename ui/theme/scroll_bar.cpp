#include "ui/theme/scroll_bar.hpp"

#include <QtWidgets/QScrollBar>

namespace orvel_ui::theme {

void style_scroll_bar(QScrollBar* bar, const ThemePalette& palette) {
  style_scroll_bar(bar, to_qcolor(palette.border_strong), to_qcolor(palette.text_tertiary));
}

void style_scroll_bar(QScrollBar* bar, const QColor& handle, const QColor& handle_hover) {
  if (bar == nullptr) return;
  const QString style =
      QStringLiteral(
          "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; border: none; }"
          "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 32px; }"
          "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %2; }"
          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
          .arg(handle.name(QColor::HexArgb), handle_hover.name(QColor::HexArgb));
  // Setting a style sheet repolishes the bar, so only a change is applied.
  if (bar->styleSheet() != style) bar->setStyleSheet(style);
}

}  // namespace orvel_ui::theme
