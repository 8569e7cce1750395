// The cursor a user sees over the editor's canvas, read back from the X
// server through XFixes while the XTest pointer rests over each kind of
// place: the eight box handles, a corner with Super held, a layer's body, a
// selected arrow's end point, empty canvas, the drawing tools, a drag in
// progress, the crop frame's handles and the 3D tab. Each is compared with the cursor
// Qt shows for the expected shape on a probe window of this process.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QtTest/QTest>
#include <QtWidgets/QWidget>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/annotate/hit_test.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/selection.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::OverlayMode;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using picker_test::wait_for;
using namespace editor_test;

// The cursor image the server shows now, as XFixes reports it.
struct CursorImage {
  uint16_t width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<uint32_t> argb;
  friend bool operator==(const CursorImage&, const CursorImage&) = default;
};

class CursorReader {
 public:
  CursorReader() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) return;
    // XFixes answers cursor requests only once the client named its version.
    std::free(xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 4, 0), nullptr));
    ok_ = true;
  }
  ~CursorReader() { xcb_disconnect(conn_); }
  bool ok() const { return ok_; }

  std::optional<CursorImage> now() {
    auto* r = xcb_xfixes_get_cursor_image_reply(conn_, xcb_xfixes_get_cursor_image(conn_), nullptr);
    if (!r) return std::nullopt;
    CursorImage c{r->width, r->height, r->xhot, r->yhot, {}};
    const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r);
    c.argb.assign(px, px + xcb_xfixes_get_cursor_image_cursor_image_length(r));
    std::free(r);
    return c;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  bool ok_ = false;
};

struct Shape {
  Qt::CursorShape shape;
  const char* name;
};
constexpr Shape kShapes[] = {
    {Qt::ArrowCursor, "arrow"},
    {Qt::CrossCursor, "crosshair"},
    {Qt::ClosedHandCursor, "closed hand"},
    {Qt::OpenHandCursor, "open hand"},
    {Qt::PointingHandCursor, "pointing hand"},
    {Qt::SizeHorCursor, "left-right resize"},
    {Qt::SizeVerCursor, "up-down resize"},
    {Qt::SizeFDiagCursor, "diagonal resize, upper left to lower right"},
    {Qt::SizeBDiagCursor, "diagonal resize, upper right to lower left"},
    {Qt::DragLinkCursor, "rotate (drag link)"},
    {Qt::BlankCursor, "hidden"},
};

std::string name_of(Qt::CursorShape s) {
  for (const Shape& k : kShapes)
    if (k.shape == s) return k.name;
  return "shape " + std::to_string(static_cast<int>(s));
}

class EditorCursorsX11 : public editor_test::EditorX11Fixture {
 protected:
  // What each Qt shape looks like on this server: a probe window of this
  // process shows each in turn under the pointer.
  void learn_shapes() {
    QWidget probe;
    probe.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    probe.setGeometry(400, 300, 200, 200);
    probe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe));
    picker_test::move_pointer(500, 400);
    picker_test::sync_server();
    for (const Shape& k : kShapes) {
      probe.setCursor(k.shape);
      std::optional<CursorImage> last;
      // The image once it stops changing after the shape was set.
      ASSERT_TRUE(wait_for(
          [&] {
            QTest::qWait(40);
            std::optional<CursorImage> c = reader_.now();
            const bool settled = c && last && *c == *last && (known_.empty() || !matches_other(*c, k.shape));
            last = std::move(c);
            return settled;
          },
          std::chrono::seconds(10)))
          << k.name;
      known_[k.shape] = *last;
    }
    probe.close();
    // Every shape the canvas uses looks different, or the checks below
    // could not tell them apart.
    for (const Shape& a : kShapes) {
      for (const Shape& b : kShapes) {
        if (a.shape < b.shape) {
          EXPECT_FALSE(known_[a.shape] == known_[b.shape]) << a.name << " / " << b.name;
        }
      }
    }
  }

  bool matches_other(const CursorImage& c, Qt::CursorShape other_than) const {
    for (const auto& [shape, image] : known_)
      if (shape != other_than && image == c) return true;
    return false;
  }

  // The shape whose image the server shows now; none for an image of no
  // known shape.
  std::optional<Qt::CursorShape> shown() {
    const std::optional<CursorImage> c = reader_.now();
    if (!c) return std::nullopt;
    for (const auto& [shape, image] : known_)
      if (image == *c) return shape;
    return std::nullopt;
  }

  // Rests the pointer at `p` (after a step beside it, so that the canvas
  // sees a move) and waits for `want` to show.
  ::testing::AssertionResult shows_at(QPoint p, Qt::CursorShape want) {
    picker_test::move_pointer(p.x() + 1, p.y() + 1);
    picker_test::sync_server();
    QTest::qWait(20);
    picker_test::move_pointer(p.x(), p.y());
    picker_test::sync_server();
    return shows(want);
  }

  ::testing::AssertionResult shows(Qt::CursorShape want) {
    if (wait_for([&] { return shown() == want; }, std::chrono::seconds(5)))
      return ::testing::AssertionSuccess();
    const std::optional<Qt::CursorShape> got = shown();
    return ::testing::AssertionFailure()
           << "shows " << (got ? name_of(*got) : "an unknown cursor") << ", wanted " << name_of(want);
  }

  static void refresh(EditorModel& m) {
    m.mark(orvel_app::annotate::kDirtyAll);
    m.notify();
  }

  CursorReader reader_;
  std::map<Qt::CursorShape, CursorImage> known_;
};

TEST_F(EditorCursorsX11, TheCursorOverEachPlaceOfTheCanvasIsTheOneItsRuleNames) {
  ASSERT_TRUE(reader_.ok());
  learn_shapes();
  if (HasFatalFailure()) return;

  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1; }));
  // A box from (120, 100) to (300, 260) image px, selected, and an arrow
  // beside it.
  orvel_app::annotate::add_drawn_layer(m.doc, OverlayMode::Box, "#EF4444", {}, {0.2f, 0.25f}, {0.5f, 0.65f},
                                       600, 400, 4);
  orvel_app::annotate::add_drawn_layer(m.doc, OverlayMode::Arrow, "#3B82F6", {}, {0.65f, 0.3f}, {0.9f, 0.55f},
                                       600, 400, 4);
  orvel_app::annotate::select_layer(m, 0);
  refresh(m);
  ASSERT_TRUE(wait_for([&] { return v->findChild<QWidget*>("shot-annotate-canvas")->isVisible(); }));

  // The eight box handles: each corner's diagonal runs through the corner
  // it drags (top-left and bottom-right along upper left to lower right).
  const float x0 = 0.2f, x1 = 0.5f, y0 = 0.25f, y1 = 0.65f, xm = 0.35f, ym = 0.45f;
  struct Place {
    const char* what;
    float u, w;
    Qt::CursorShape want;
  };
  const Place handles[] = {
      {"top-left handle", x0, y0, Qt::SizeFDiagCursor},
      {"top-right handle", x1, y0, Qt::SizeBDiagCursor},
      {"bottom-left handle", x0, y1, Qt::SizeBDiagCursor},
      {"bottom-right handle", x1, y1, Qt::SizeFDiagCursor},
      {"top edge handle", xm, y0, Qt::SizeVerCursor},
      {"bottom edge handle", xm, y1, Qt::SizeVerCursor},
      {"right edge handle", x1, ym, Qt::SizeHorCursor},
      {"left edge handle", x0, ym, Qt::SizeHorCursor},
      {"the selected box's body", 0.3f, 0.4f, Qt::OpenHandCursor},
      {"an unselected arrow's shaft", 0.775f, 0.425f, Qt::OpenHandCursor},
      {"empty canvas", 0.3f, 0.85f, Qt::ArrowCursor},
  };
  for (const Place& p : handles) {
    SCOPED_TRACE(p.what);
    EXPECT_TRUE(shows_at(at(v, p.u, p.w), p.want));
  }

  // Super held over a corner turns the layer: the rotate cursor, and the
  // handle's own again once Super is let go.
  picker_test::key("Super_L", true);
  EXPECT_TRUE(shows_at(at(v, x1, y1), Qt::DragLinkCursor)) << "Super over a corner";
  EXPECT_TRUE(shows_at(at(v, xm, y1), Qt::SizeVerCursor)) << "Super over an edge handle";
  picker_test::key("Super_L", false);
  EXPECT_TRUE(shows_at(at(v, x1, y1), Qt::SizeFDiagCursor)) << "the corner without Super";

  // A press on the body and a move: the closed hand while dragging.
  const QPoint body = at(v, 0.3f, 0.4f);
  EXPECT_TRUE(shows_at(body, Qt::OpenHandCursor));
  picker_test::press_button(1, true);
  ASSERT_TRUE(wait_for([&] { return m.drag.has_value(); }));
  picker_test::move_pointer(body.x() + 20, body.y() + 10);
  picker_test::sync_server();
  EXPECT_TRUE(shows(Qt::ClosedHandCursor)) << "moving the selection";
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] { return !m.drag.has_value(); }));
  m.undo();
  refresh(m);

  // The selected arrow's end points take the pointing hand.
  orvel_app::annotate::select_layer(m, 1);
  refresh(m);
  EXPECT_TRUE(shows_at(at(v, 0.9f, 0.55f), Qt::PointingHandCursor)) << "the arrow's end point";
  EXPECT_TRUE(shows_at(at(v, 0.65f, 0.3f), Qt::PointingHandCursor)) << "the arrow's start point";

  // The drawing tools: a crosshair for shapes, nothing while the
  // highlighter follows a text line.
  struct ToolPlace {
    AnnotateTool tool;
    const char* what;
    Qt::CursorShape want;
  };
  const ToolPlace tools[] = {
      {AnnotateTool::Rectangle, "rectangle tool", Qt::CrossCursor},
      {AnnotateTool::Pen, "pen tool", Qt::CrossCursor},
      {AnnotateTool::Highlighter, "highlighter tool", Qt::BlankCursor},
      {AnnotateTool::Mosaic, "mosaic tool", Qt::BlankCursor},
  };
  for (const ToolPlace& t : tools) {
    SCOPED_TRACE(t.what);
    m.select_tool(t.tool);
    EXPECT_TRUE(shows_at(at(v, 0.3f, 0.85f), t.want));
  }

  // The crop frame, over the whole image at first: its corner and edge
  // handles, and the open hand inside it.
  m.select_tool(AnnotateTool::Crop);
  ASSERT_TRUE(m.crop_active);
  const Place crop[] = {
      {"crop top-left", 0.0f, 0.0f, Qt::SizeFDiagCursor},
      {"crop bottom-left", 0.0f, 1.0f, Qt::SizeBDiagCursor},
      {"crop right edge", 1.0f, 0.5f, Qt::SizeHorCursor},
      {"crop bottom edge", 0.5f, 1.0f, Qt::SizeVerCursor},
      {"inside the crop frame", 0.5f, 0.5f, Qt::OpenHandCursor},
  };
  for (const Place& p : crop) {
    SCOPED_TRACE(p.what);
    EXPECT_TRUE(shows_at(at(v, p.u, p.w), p.want));
  }

  // The 3D tab aims the card whatever the tool: an open hand over it.
  m.select_tool(AnnotateTool::Select);
  m.props_tab = orvel_app::annotate::PropsTab::ThreeD;
  refresh(m);
  EXPECT_TRUE(shows_at(at(v, 0.3f, 0.4f), Qt::OpenHandCursor)) << "the 3D tab";
}

}  // namespace
