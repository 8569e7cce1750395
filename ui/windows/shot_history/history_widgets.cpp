#include "ui/windows/shot_history/history_widgets.hpp"

#include <QtCore/QRegularExpression>
#include <QtGui/QFontMetrics>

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

QString fitted_name(const QString& name, const QFontMetrics& fm, int width) {
  if (fm.horizontalAdvance(name) <= width) return name;
  // The time of day the name ends with ("...-23-10-15.png", "... 23.10.15
  // (2).png"), and what follows it.
  static const QRegularExpression time(QStringLiteral("\\d{1,2}[-.:]\\d{2}[-.:]\\d{2}\\D*$"));
  const QRegularExpressionMatch found = time.match(name);
  if (found.hasMatch() && found.capturedStart() > 0) {
    const QString tail = name.mid(found.capturedStart());
    const int room = width - fm.horizontalAdvance(tail);
    // The head keeps a few letters before its ellipsis, or the name is
    // shortened as a whole.
    const QString head =
        room > 0 ? fm.elidedText(name.left(found.capturedStart()), Qt::ElideRight, room) : QString();
    if (head.size() >= 4) return head + tail;
  }
  return fm.elidedText(name, Qt::ElideMiddle, width);
}

}  // namespace orvel_ui::windows::history_look
