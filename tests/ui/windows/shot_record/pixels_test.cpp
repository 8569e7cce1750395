#include "ui/windows/shot_record/pixels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/annotate/output.hpp"

namespace {

std::vector<uint8_t> gradient(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + i / 13);
  return px;
}

// The pin's, the overlay's, the history's and the recognizer's copies go
// through the window-side bgra_to_png; the editor's through the app's. A user
// pasting any of them gets the same file, and no caller gets a PNG the other
// would refuse.
TEST(ClipboardPngTest, EveryCopyWritesTheEditorsPng) {
  const std::vector<uint8_t> none;
  const auto picture = gradient(37, 11);
  const struct {
    const std::vector<uint8_t>* px;
    uint32_t w, h;
    bool ok;
  } cases[] = {
      {&picture, 37, 11, true},
      {&picture, 11, 37, true},
      {&picture, 37, 12, false},
      {&none, 0, 0, false},
      {&picture, 0, 11, false},
      {&picture, 37, 0, false},
      {&picture, 0xFFFFFFFFu, 0xFFFFFFFFu, false},  // a size whose byte count wraps
  };
  for (const auto& c : cases) {
    const auto window_copy = orvel_ui::windows::bgra_to_png(*c.px, c.w, c.h);
    const auto editor_copy = orvel_app::annotate::bgra_to_png(*c.px, c.w, c.h);
    ASSERT_EQ(window_copy.has_value(), c.ok) << c.w << "x" << c.h;
    ASSERT_EQ(editor_copy.has_value(), c.ok) << c.w << "x" << c.h;
    if (!c.ok) continue;
    EXPECT_EQ(window_copy->toStdString(), *editor_copy) << c.w << "x" << c.h;
    const QImage back = QImage::fromData(*window_copy, "PNG").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(back.size(), QSize(static_cast<int>(c.w), static_cast<int>(c.h)));
    EXPECT_EQ(0, std::memcmp(back.constBits(), c.px->data(), size_t{c.w} * c.h * 4)) << "pixels survive";
  }
}

}  // namespace
