// The gallery: every view in its main states, written as pictures under
// ${build}/gallery for people to look at (nothing compares them). Each UI
// area adds its views here.
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <filesystem>
#include <memory>

#include "support/gallery.hpp"
#include "ui/window_options.hpp"

namespace {

using namespace orvel_ui;
namespace gallery = test_support::gallery;

class Gallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gallery::app(); }
};

std::unique_ptr<QWidget> sample_content(const QString& text) {
  auto content = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(content.get());
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addWidget(new QLabel(text));
  return content;
}

TEST_F(Gallery, WindowBackgrounds) {
  const std::pair<WindowBackground, const char*> backgrounds[] = {
      {WindowBackground::Opaque, "window-opaque"},
      {WindowBackground::Blurred, "window-blurred"},
  };
  for (const auto& [background, name] : backgrounds) {
    WindowOptions o;
    o.title = name;
    o.title_bar = false;
    o.kind = WindowKind::PopUp;
    o.background = background;
    o.bounds = QRect(0, 0, 240, 64);
    o.show = false;
    QWidget* view = open_window(sample_content(name), o);
    const auto path = gallery::save(*view->window(), name, true);
    EXPECT_TRUE(std::filesystem::file_size(path) > 0);
    delete view->window();
  }
}

}  // namespace
