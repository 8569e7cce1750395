// The gallery: pictures of the views, written for people to look at.
//
// A view test renders a view in a state and calls
//
//   test_support::gallery::save(view, "record-bar-recording");
//
// which writes ${build}/gallery/record-bar-recording.png (at device pixel
// ratio 1, and a second picture "<name>@2x.png" when asked for). Nothing
// compares these pictures; they exist so that a developer opens them after a
// change. `gallery::app()` gives the test process its QApplication on the
// offscreen platform when it has none yet (under Xvfb tests create their own
// on xcb first).
//
// Header-only: the support sources are built into every test binary, and
// only the UI tests link Qt Widgets.
#pragma once

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/runtime_dir.hpp"

namespace test_support::gallery {

// The process's QApplication, created on the offscreen platform if none
// exists yet. Qt wants a private runtime folder and would otherwise make one
// in /tmp.
inline QApplication& app() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) (void)make_runtime_dir("gallery");
  static int argc = 1;
  static char arg0[] = "glimara_test";
  static char* argv[] = {arg0, nullptr};
  return *new QApplication(argc, argv);  // lives as long as the process
}

// ${GLIMARA_BINARY_DIR}/gallery, created on first use.
inline std::filesystem::path dir() {
#ifdef GLIMARA_BINARY_DIR
  std::filesystem::path d = std::filesystem::path(GLIMARA_BINARY_DIR) / "gallery";
#else
  std::filesystem::path d = std::filesystem::temp_directory_path() / "glimara-gallery";
#endif
  std::filesystem::create_directories(d);
  return d;
}

// Renders `widget` (laid out at its current size, or its size hint when it
// has none) into a picture at `device_pixel_ratio`.
inline QImage render(QWidget& widget, qreal device_pixel_ratio = 1.0) {
  widget.ensurePolished();
  if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized)) widget.adjustSize();
  if (QLayout* l = widget.layout()) l->activate();
  const QSize px = (QSizeF(widget.size()) * device_pixel_ratio).toSize();
  QImage image(px.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(device_pixel_ratio);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return image;
}

// Writes `image` as <gallery>/<name>.png; returns the path.
inline std::filesystem::path save_image(const QImage& image, std::string_view name) {
  const std::filesystem::path path = dir() / (std::string(name) + ".png");
  image.save(QString::fromStdString(path.string()), "PNG");
  return path;
}

// Renders `widget` and writes <gallery>/<name>.png (and <name>@2x.png with
// `also_2x`); returns the path of the first picture.
inline std::filesystem::path save(QWidget& widget, std::string_view name, bool also_2x = false) {
  const std::filesystem::path path = save_image(render(widget), name);
  if (also_2x) save_image(render(widget, 2.0), std::string(name) + "@2x");
  return path;
}

}  // namespace test_support::gallery
