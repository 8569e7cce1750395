#include "ui/windows/shot_history/history_widgets.hpp"

#include "ui/windows/shot_settings.hpp"

namespace orvel_ui::windows::history_look {

theme::ThemePalette palette_of(const AppState* app) {
  return theme::choose_palette(settings_of(app).general.theme, theme::system_appearance());
}

QColor col(const theme::ThemePalette& p, size_t i) { return theme::to_qcolor(p.slot(i)); }

QFont px_font(const QFont& base, int px, int weight) {
  QFont f = base;
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

void set_text_colour(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  if (pal.color(QPalette::WindowText) == c) return;
  pal.setColor(QPalette::WindowText, c);
  w->setPalette(pal);
}

}  // namespace orvel_ui::windows::history_look
