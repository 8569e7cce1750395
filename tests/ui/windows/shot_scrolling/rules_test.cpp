// Where the scrolling-capture bar and preview go, and how the own-window
// snapshot names and writes its files.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/sandbox.hpp"
#include "ui/windows/own_snapshot/own_snapshot.hpp"
#include "ui/windows/shot_scrolling/scroll_bar.hpp"
#include "ui/windows/shot_scrolling/scroll_preview.hpp"

namespace {

using namespace orvel_ui::windows;
using shot_scrolling::PreviewLayout;
using shot_scrolling::ScrollArea;

TEST(ScrollBarFrame, GoesUnderTheAreaAboveItOrAtTheTopAndStaysOnScreenSideways) {
  const QRect screen(0, 0, 1440, 900);
  struct Case {
    const char* what;
    ScrollArea area;
    QRect expected;
  };
  const Case cases[] = {
      {"room below", {100, 200, 400, 300}, QRect(120, 508, 360, 48)},
      // 8 + 48 + 8 must fit under the area's bottom edge.
      {"bottom edge 64 above the screen's bottom", {100, 500, 400, 336}, QRect(120, 844, 360, 48)},
      {"bottom edge 63 above", {100, 500, 400, 337}, QRect(120, 444, 360, 48)},
      {"tall area starting near the top", {100, 30, 400, 860}, QRect(120, 8, 360, 48)},
      {"area at the left edge", {0, 100, 100, 100}, QRect(0, 208, 360, 48)},
      {"area at the right edge", {1400, 100, 40, 100}, QRect(1080, 208, 360, 48)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shot_scrolling::scroll_bar_frame(c.area, screen, 360, 48), c.expected) << c.what;
  }
  // A second screen to the right: its own edges count.
  EXPECT_EQ(shot_scrolling::scroll_bar_frame({1500, 100, 200, 100}, QRect(1440, 0, 1280, 800), 360, 48),
            QRect(1440, 208, 360, 48));
  // Far-off coordinates neither wrap nor leave the screen.
  const QRect far = shot_scrolling::scroll_bar_frame(
      {INT32_MAX - 10, INT32_MAX - 10, 4000000000u, 4000000000u}, screen, 360, 48);
  EXPECT_TRUE(screen.contains(far)) << far.x() << "," << far.y();
}

TEST(ScrollPreviewLayout, VerticalColumnBesideOrInsideTheAreaAndHorizontalStripUnderIt) {
  const QRectF display(0, 0, 1440, 900);
  struct Case {
    const char* what;
    double size;
    ScrollArea area;
    bool horizontal;
    QRectF display;
    PreviewLayout expected;
  };
  const Case cases[] = {
      {"room on the right", 240, {100, 100, 400, 300}, false, display, {512, 100, 216, 256, 200, 240}},
      {"near the display's bottom", 240, {100, 800, 400, 90}, false, display, {512, 636, 216, 256, 200, 240}},
      {"near the right edge: inside the area",
       240,
       {1200, 100, 230, 300},
       false,
       display,
       {1214, 100, 216, 256, 200, 240}},
      {"narrow area at the right edge: pushed 8 from the left",
       240,
       {1300, 100, 100, 60},
       false,
       QRectF(1280, 0, 160, 900),
       {1288, 100, 216, 60, 200.0 * 44 / 240, 44}},
      {"very short display",
       240,
       {10, 10, 100, 20},
       false,
       QRectF(0, 0, 800, 40),
       {122, -16, 216, 48, 200.0 * 32 / 240, 32}},
      {"horizontal", 120, {100, 100, 400, 300}, true, display, {100, 468, 216, 136, 200, 120}},
      {"horizontal near the bottom: inside the area",
       120,
       {100, 600, 400, 250},
       true,
       display,
       {100, 714, 216, 136, 200, 120}},
      {"horizontal narrow area", 120, {100, 100, 100, 60}, true, display, {100, 228, 116, 76, 100, 60}},
  };
  for (const Case& c : cases) {
    const PreviewLayout l = shot_scrolling::scroll_preview_layout(c.size, c.area, c.display, c.horizontal);
    EXPECT_DOUBLE_EQ(l.x, c.expected.x) << c.what;
    EXPECT_DOUBLE_EQ(l.y, c.expected.y) << c.what;
    EXPECT_DOUBLE_EQ(l.width, c.expected.width) << c.what;
    EXPECT_DOUBLE_EQ(l.height, c.expected.height) << c.what;
    EXPECT_DOUBLE_EQ(l.inner_width, c.expected.inner_width) << c.what;
    EXPECT_DOUBLE_EQ(l.inner_height, c.expected.inner_height) << c.what;
  }
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(OwnSnapshotFile, NeverReplacesAFileOfTheSameNameAndLeavesNoTemporaryFile) {
  test_support::TempDir desktop("snapshot-desktop");
  const QString stamp = "2026-12-14-18-40-05";
  auto first = own_snapshot::write_snapshot(desktop.path(), 2, stamp, QByteArray("first"));
  auto second = own_snapshot::write_snapshot(desktop.path(), 2, stamp, QByteArray("second"));
  auto third = own_snapshot::write_snapshot(desktop.path(), 2, stamp, QByteArray("third"));
  auto other = own_snapshot::write_snapshot(desktop.path(), 3, stamp, QByteArray("other"));
  ASSERT_TRUE(first && second && third && other);
  EXPECT_EQ(first->filename(), "Glimara-2-2026-12-14-18-40-05.png");
  EXPECT_EQ(second->filename(), "Glimara-2-2026-12-14-18-40-05-2.png");
  EXPECT_EQ(third->filename(), "Glimara-2-2026-12-14-18-40-05-3.png");
  EXPECT_EQ(other->filename(), "Glimara-3-2026-12-14-18-40-05.png");
  EXPECT_EQ(read(*first), "first");
  EXPECT_EQ(read(*second), "second");
  EXPECT_EQ(desktop.names().size(), 4u) << "no temporary file stays behind";
}

TEST(OwnSnapshotFile, AFolderThatCannotBeWrittenGivesNoFile) {
  test_support::TempDir base("snapshot-blocked");
  // A plain file where the Desktop folder should be.
  { std::ofstream(base / "Desktop") << "x"; }
  EXPECT_FALSE(own_snapshot::write_snapshot(base / "Desktop", 1, "2026-01-01-00-00-00", QByteArray("png")));
  EXPECT_EQ(base.names().size(), 1u);
}

}  // namespace
