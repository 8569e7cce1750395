// Turning an `Icon` into pixels, three ways that share one catalogue:
//  - IconWidget (or `icon()`): the element views place in their layouts;
//  - paint_icon: for views that draw their chips themselves in paintEvent;
//  - template_png: PNG bytes of an icon in black, for the tray and menus.
// SVG icons are drawn in the caller's colour (their "currentColor"), at the
// screen's device pixel ratio; glyph icons are stroked by paint_glyph.
//
//   auto* mic = new orvel_ui::widgets::IconWidget(Icon::Microphone, QColor(230, 230, 235), 16, parent);
//   mic->set_icon(muted ? Icon::MicrophoneSlash : Icon::Microphone);  // in sync()
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <optional>
#include <string_view>
#include <vector>

#include "icons/kind.hpp"

class QPainter;

namespace orvel_ui::widgets {

using orvel_icons::kind::Icon;

// An icon of one colour in a square of `size` logical pixels. It has no
// padding, no hover or click behaviour; wrap it when that is needed.
class IconWidget : public QWidget {
 public:
  IconWidget(Icon icon, QColor colour, qreal size, QWidget* parent = nullptr);

  Icon icon() const { return icon_; }
  QColor colour() const { return colour_; }
  void set_icon(Icon icon);
  void set_colour(QColor colour);
  void set_size(qreal size);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
  QColor colour_;
  qreal size_;
};

// A new icon element (owned by `parent`, or by the caller without one).
IconWidget* icon(Icon icon, QColor colour, qreal size, QWidget* parent = nullptr);

// Draws `icon` into `bounds` in `colour`.
void paint_icon(QPainter& painter, const QRectF& bounds, Icon icon, const QColor& colour);

// The icon drawn black on a transparent side x side canvas (side raised to
// at least 1), centred and scaled to fit, as PNG bytes. None for glyphs,
// unknown assets, unreadable SVGs and sides of 2^29 or more.
std::optional<QByteArray> template_png(Icon icon, uint32_t side);

// The catalogue as an asset source: the SVG bytes under a path (borrowed),
// not found (none) for unknown paths; listing answers nothing.
struct IconAssets {
  static std::optional<QByteArrayView> load(std::string_view path);
  static std::vector<std::string> list(std::string_view prefix);
};

}  // namespace orvel_ui::widgets
