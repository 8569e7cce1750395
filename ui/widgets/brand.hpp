// The application logo as an element of any size (the About window at 64,
// the updater and permission windows at 32, the history window at 22).
// The logo is decoded once per process, on first use, and shared by every
// element.
#pragma once

#include <QtWidgets/QWidget>

#include "ui/ui_image.hpp"

namespace orvel_ui::brand {

// A side x side element showing the logo scaled to fill it.
QWidget* logo(qreal side, QWidget* parent = nullptr);

// The decoded logo (decoded on the first call).
ui_image::SharedImage logo_image();

class LogoWidget : public QWidget {
 public:
  LogoWidget(qreal side, QWidget* parent = nullptr);
  const ui_image::SharedImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui_image::SharedImage image_;
  QImage scaled_;  // the logo at this element's size in device pixels
};

}  // namespace orvel_ui::brand
