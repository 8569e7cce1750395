// Drawing in a real editor window under openbox, driven by XTest as a user
// would: the tool chips, drags on the canvas for every tool, the modifier
// keys (Shift locks the axis, Alt squares and duplicates), a drag released
// outside the canvas, undo after a whole drag, the layer clipboard between
// two editors, the remembered tool styles and the cursors over the handles.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/annotate/hit_test.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/output.hpp"
#include "app/annotate/package.hpp"
#include "app/annotate/pending_hiding.hpp"
#include "app/annotate/selection.hpp"
#include "app/document/shot_package.hpp"
#include "app/raster/burn_in.hpp"
#include "app/settings/settings.hpp"
#include "support/openbox.hpp"
#include "ui/background.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::OverlayMode;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using picker_test::wait_for;
using namespace editor_test;

class EditorDrawingX11 : public editor_test::EditorX11Fixture {
 protected:
  static bool choose(ShotAnnotateView* v, AnnotateTool tool, const char* chip) {
    if (v->model().tool == tool) return true;
    // The blur tool has no chip in the bar: it is chosen as the window's
    // other controls choose it.
    if (find_element(v, QString::fromLatin1(chip)) == nullptr) {
      v->choose_tool(tool);
      return v->model().tool == tool;
    }
    return click_until(centre_of(v, QString::fromLatin1(chip)), [&] { return v->model().tool == tool; });
  }

  static orvel_app::OverlayRect box_px(const EditorModel& m, size_t i) {
    return orvel_app::annotate::layer_box_image_px(m.doc.layers()[i], static_cast<float>(m.shot.width),
                                                   static_cast<float>(m.shot.height));
  }

  // The window manager's default binds Alt+drag on a window's frame and
  // client to moving the window. This one leaves Alt+drag to applications:
  // openbox is replaced by one whose Frame mouse bindings are gone.
  void leave_alt_drag_to_applications() {
    QFile in("/etc/xdg/openbox/rc.xml");
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray rc = in.readAll();
    const qsizetype from = rc.indexOf("<context name=\"Frame\">");
    ASSERT_GE(from, 0);
    const qsizetype to = rc.indexOf("</context>", from);
    ASSERT_GT(to, from);
    rc.remove(from, to + qsizetype(sizeof("</context>") - 1) - from);
    const std::string path = (folder_.path() / "rc.xml").string();
    {
      std::ofstream out(path, std::ios::binary);
      out.write(rc.constData(), rc.size());
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 5, "WM_S0"), nullptr);
    ASSERT_NE(atom, nullptr);
    const xcb_atom_t wm_s0 = atom->atom;
    std::free(atom);
    auto owner = [&] {
      auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, wm_s0), nullptr);
      const xcb_window_t w = r ? r->owner : 0;
      std::free(r);
      return w;
    };
    const xcb_window_t before = owner();
    ASSERT_GT(
        test_support::spawn_quiet({"openbox", "--replace", "--sm-disable", "--config-file", path.c_str()}),
        0);
    const bool replaced = wait_for([&] {
      const xcb_window_t now = owner();
      return now != 0 && now != before;
    });
    xcb_disconnect(c);
    ASSERT_TRUE(replaced) << "a second openbox should take over";
    QTest::qWait(300);
  }
};

// A light page with lines of dark "words": 16 px high every 48 px, each
// word 80 px wide and 40 px from the next; the highlighter needs a text
// line to run along, the mosaic and the blur something to hide.
CapturedShot page_shot(uint32_t w, uint32_t h) {
  return painted_shot(w, h, [&](uint32_t x, uint32_t y, uint8_t* p) {
    const bool word = y % 48 >= 30 && y % 48 < 46 && x >= 40 && (x - 40) % 120 < 80 && x % 5 < 2;
    p[0] = word ? 40 : static_cast<uint8_t>(250 - x * 40 / w);
    p[1] = word ? 36 : 244;
    p[2] = word ? 32 : static_cast<uint8_t>(232 + y * 16 / h);
  });
}

// The tools that draw a layer with a drag, with the chip that chooses them
// and the mode of the layer made. Text is typed, not dragged: the typing
// tests draw it.
struct ToolCase {
  AnnotateTool tool;
  const char* chip;
  OverlayMode mode;
};
constexpr ToolCase kDrawingTools[] = {
    {AnnotateTool::Arrow, "shot-tool-arrow", OverlayMode::Arrow},
    {AnnotateTool::Rectangle, "shot-tool-rectangle", OverlayMode::Outline},
    {AnnotateTool::Ellipse, "shot-tool-ellipse", OverlayMode::Outline},
    {AnnotateTool::Polygon, "shot-tool-polygon", OverlayMode::Outline},
    {AnnotateTool::Highlighter, "shot-tool-highlighter", OverlayMode::Highlighter},
    {AnnotateTool::Spotlight, "shot-tool-spotlight", OverlayMode::Highlight},
    {AnnotateTool::Magnifier, "shot-tool-magnifier", OverlayMode::Magnifier},
    {AnnotateTool::Mosaic, "shot-tool-mosaic", OverlayMode::Mosaic},
    {AnnotateTool::Blur, "shot-tool-blur", OverlayMode::Blur},
    {AnnotateTool::Step, "shot-tool-step", OverlayMode::Step},
    {AnnotateTool::Pen, "shot-tool-pen", OverlayMode::Pen},
};

TEST_F(EditorDrawingX11, AnArrowDrawnOnTheCanvasIsPaintedLiveAndUndoesInOneStep) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1; }));
  ASSERT_TRUE(choose(v, AnnotateTool::Arrow, "shot-tool-arrow"));
  auto* canvas = v->findChild<shot_annotate::AnnotateCanvas*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);
  const uint64_t live_before = canvas->live_frames();
  drag(v, at(v, 0.2f, 0.3f), at(v, 0.7f, 0.6f));
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));
  EXPECT_GT(canvas->live_frames(), live_before) << "the arrow was painted while it was drawn";
  const auto& layer = m.doc.layers()[0];
  EXPECT_EQ(layer.mode, OverlayMode::Arrow);
  const auto [from, to] = orvel_app::overlay::arrow_points(layer.layer);
  EXPECT_NEAR(from[0], 0.2f, 0.005f);
  EXPECT_NEAR(from[1], 0.3f, 0.005f);
  EXPECT_NEAR(to[0], 0.7f, 0.005f);
  EXPECT_NEAR(to[1], 0.6f, 0.005f);
  EXPECT_EQ(m.undo_stack.size(), 1u);
  EXPECT_EQ(m.selected_layer, 0u);

  // The picture on screen now carries the arrow: the middle of its shaft is
  // no longer the shot's pattern.
  ASSERT_TRUE(wait_for([&] { return !m.compose_dirty && !m.compose_running; }));
  QTest::qWait(150);
  const QPoint mid = at(v, 0.45f, 0.45f);
  const QImage shown = grab_screen(QRect(mid - QPoint(1, 1), QSize(3, 3)));
  const auto* px = v->model().shot.pixels->data() + (size_t(0.45f * 400) * 600 + size_t(0.45f * 600)) * 4;
  const QRgb got = shown.pixel(1, 1);
  EXPECT_GT(std::abs(qRed(got) - px[2]) + std::abs(qGreen(got) - px[1]) + std::abs(qBlue(got) - px[0]), 60);

  ASSERT_TRUE(activate(v));
  chord("z");
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().empty(); }));
}

// Each tool, chosen by its chip and dragged across the shot: the layer is
// made in one undo step, a shot package written to disk gives it back as
// drawn, the exported picture is the shot with exactly those layers
// rasterised and differs from the shot, and Ctrl+Z takes the drag back.
TEST_F(EditorDrawingX11, EveryToolDrawsItsLayerIntoThePackageAndTheExport) {
  ShotAnnotateView* v = open_placed(page_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  m.look = {};  // the plain output: the layers over the shot
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1; }));
  ASSERT_TRUE(activate(v));
  const std::vector<uint8_t>& shot = *m.shot.pixels;
  for (const ToolCase& c : kDrawingTools) {
    SCOPED_TRACE(c.chip);
    ASSERT_TRUE(choose(v, c.tool, c.chip));
    const size_t undo = m.undo_stack.size();
    if (c.tool == AnnotateTool::Highlighter) {
      // Along the text line at 222..238 px, from inside its second word.
      drag(v, at(v, 170.0f / 600, 230.0f / 400), at(v, 0.6f, 230.0f / 400), 8);
    } else {
      drag(v, at(v, 0.25f, 0.3f), at(v, 0.6f, 0.7f), 8);
    }
    // A mosaic grows to the words it touches once they are read.
    ASSERT_TRUE(wait_for(
        [&] { return !m.doc.layers().empty() && !m.drag && !orvel_app::annotate::hiding_growth_pending(m); },
        std::chrono::seconds(30)));
    EXPECT_EQ(m.doc.layers().front().mode, c.mode);
    EXPECT_EQ(m.undo_stack.size(), undo + 1);

    const std::filesystem::path path = folder_.path() / (std::string(c.chip) + ".snip");
    const orvel_app::annotate::PackageOutcome saved = orvel_app::annotate::write_shot_package(
        orvel_app::annotate::take_package_request(m, path, orvel_core::ShotMode::Area, *state_->settings));
    ASSERT_TRUE(saved.path);
    auto loaded = orvel_app::shot_package::load_shot_package(*saved.path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // A layer without a content record reads back like one with the
    // default record: compare both with their records made.
    auto with_content = [](orvel_app::LayerList layers) {
      for (orvel_app::ShotLayer& l : layers) l.layer.content_mut();
      return layers;
    };
    EXPECT_EQ(with_content(loaded->project.elements), with_content(m.doc.layers()));

    const auto out = orvel_app::annotate::compose_output(orvel_app::annotate::take_output_snapshot(m),
                                                         shot_annotate::look_functions());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 600u);
    ASSERT_EQ(out->height, 400u);
    const std::vector<uint8_t> rasterised = orvel_app::shot_annotate::burn_in_scaled(
        std::span<const uint8_t>(loaded->base_image), loaded->base_width, loaded->base_height,
        loaded->project.elements, 600, 400, 600);
    EXPECT_TRUE(out->pixels == rasterised) << "the export draws the layers as the rasteriser does";
    size_t changed = 0;
    for (size_t i = 0; i + 3 < shot.size(); i += 4) {
      if (std::memcmp(&shot[i], &out->pixels[i], 3) != 0) ++changed;
    }
    EXPECT_GT(changed, 400u) << "the layer shows in the exported picture";

    chord("z");
    ASSERT_TRUE(wait_for([&] { return m.doc.layers().empty(); }));
    EXPECT_EQ(m.undo_stack.size(), undo);
  }
}

// The modifiers as the window manager passes them: Shift locks a new arrow
// to its longer axis, Alt makes a 100 x 40 rectangle drag a 100 x 100
// square, an Alt click copies nothing while an Alt drag leaves a copy behind
// in the same undo step, and Super on a corner handle turns the layer.
TEST_F(EditorDrawingX11, ShiftLocksTheAxisAltSquaresAndDuplicatesSuperRotates) {
  leave_alt_drag_to_applications();
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1; }));
  ASSERT_TRUE(activate(v));

  ASSERT_TRUE(choose(v, AnnotateTool::Arrow, "shot-tool-arrow"));
  picker_test::key("Shift_L", true);
  drag(v, at(v, 0.2f, 0.3f), at(v, 0.7f, 0.38f));
  picker_test::key("Shift_L", false);
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));
  {
    const auto [from, to] = orvel_app::overlay::arrow_points(m.doc.layers()[0].layer);
    EXPECT_FLOAT_EQ(from[1], to[1]) << "Shift keeps the arrow level";
    EXPECT_NEAR(to[0], 0.7f, 0.005f);
  }

  // 100 x 40 image pixels, drawn with Alt held.
  ASSERT_TRUE(choose(v, AnnotateTool::Rectangle, "shot-tool-rectangle"));
  picker_test::key("Alt_L", true);
  drag(v, at(v, 300.0f / 600, 200.0f / 400), at(v, 400.0f / 600, 240.0f / 400));
  picker_test::key("Alt_L", false);
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 2 && !m.drag; }));
  const orvel_app::OverlayRect square = box_px(m, 1);
  EXPECT_NEAR(square.width, 100.0f, 2.0f);
  EXPECT_NEAR(square.height, 100.0f, 2.0f);
  EXPECT_NEAR(square.x, 300.0f, 2.0f);
  EXPECT_NEAR(square.y, 200.0f, 2.0f);

  // The select tool: an Alt click on the square copies nothing; an Alt
  // drag leaves the copy behind and moves the selection on.
  ASSERT_TRUE(choose(v, AnnotateTool::Select, "shot-tool-select"));
  const size_t undo = m.undo_stack.size();
  const QPoint inside = at(v, 350.0f / 600, 250.0f / 400);
  picker_test::key("Alt_L", true);
  click(inside);
  picker_test::sync_server();
  QTest::qWait(200);
  EXPECT_EQ(m.doc.layers().size(), 2u) << "an Alt click copies nothing";
  drag(v, inside, at(v, 350.0f / 600, 330.0f / 400), 8);
  picker_test::key("Alt_L", false);
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 3 && !m.drag; }));
  EXPECT_NEAR(box_px(m, 1).y, 200.0f, 2.0f) << "the copy stays behind";
  EXPECT_NEAR(box_px(m, 2).y, 280.0f, 3.0f) << "the selection moved on";
  EXPECT_EQ(m.undo_stack.size(), undo + 1) << "the copy and its move are one gesture";

  // Super on the moved square's top-left corner turns it.
  ASSERT_EQ(m.selected_layer, 2u);
  const orvel_app::OverlayRect moved = box_px(m, 2);
  const float before = m.doc.layers()[2].layer.rotate;
  picker_test::key("Super_L", true);
  drag(v, at(v, moved.x / 600, moved.y / 400), at(v, (moved.x + 60) / 600, (moved.y - 40) / 400), 8);
  picker_test::key("Super_L", false);
  ASSERT_TRUE(wait_for([&] { return !m.drag; }));
  EXPECT_EQ(m.doc.layers().size(), 3u);
  EXPECT_GT(std::abs(m.doc.layers()[2].layer.rotate - before), 5.0f) << "Super+drag on a corner rotates";
  EXPECT_EQ(m.undo_stack.size(), undo + 2);
}

// The layer clipboard between two editor windows: Ctrl+C on selected layers
// in the first and Ctrl+V in the second pastes the layers 0.03 further,
// keeping their group id.
TEST_F(EditorDrawingX11, LayersCopiedInOneEditorPasteIntoAnother) {
  // Ctrl+V pastes a picture on the system clipboard as an image overlay
  // before the layers: an editor with layers closed by an earlier test
  // copied its picture there on closing.
  orvel_ui::work_pool().waitForDone(30000);
  QCoreApplication::processEvents();
  QGuiApplication::clipboard()->clear();
  ShotAnnotateView* a = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(a, nullptr);
  EditorModel& ma = a->model();
  for (float x : {0.2f, 0.5f}) {
    orvel_app::annotate::add_drawn_layer(ma.doc, OverlayMode::Outline, "#EF4444", {}, {x, 0.3f},
                                         {x + 0.2f, 0.5f}, 600, 400, 4);
  }
  ma.doc.layers_mut()[0].group = 5;
  ma.doc.layers_mut()[1].group = 5;
  orvel_app::annotate::select_layer(ma, 0);
  ma.mark(orvel_app::annotate::kDirtyAll);
  ma.notify();
  const orvel_app::LayerList originals = ma.doc.layers();
  ASSERT_TRUE(activate(a));
  // Ctrl+C copies the selected layers as layers.
  chord("c");
  ASSERT_TRUE(wait_for([] { return orvel_app::annotate::layer_clipboard::contents().size() == 2; }));

  ShotAnnotateView* b = open_editor(editor_test::pattern_shot(500, 300));
  ASSERT_NE(b, nullptr);
  EditorModel& mb = b->model();
  orvel_app::annotate::add_drawn_layer(mb.doc, OverlayMode::Box, "#3B82F6", {}, {0.1f, 0.1f}, {0.2f, 0.2f},
                                       500, 300, 4);
  mb.doc.layers_mut()[0].group = 5;
  ASSERT_TRUE(activate(b));
  chord("v");
  ASSERT_TRUE(wait_for([&] { return mb.doc.layers().size() == 3; }));
  EXPECT_EQ(mb.undo_stack.size(), 1u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& copy = mb.doc.layers()[i + 1];
    EXPECT_EQ(copy.mode, originals[i].mode);
    EXPECT_NEAR(copy.layer.center[0], originals[i].layer.center[0] + 0.03f, 1e-5f);
    EXPECT_NEAR(copy.layer.center[1], originals[i].layer.center[1] + 0.03f, 1e-5f);
    ASSERT_TRUE(copy.group);
    EXPECT_EQ(*copy.group, 5u) << "the copies keep their group";
  }
  EXPECT_EQ(ma.doc.layers(), originals) << "the first editor is unchanged";
  EXPECT_TRUE(mb.image_overlays.empty());
  chord("z");
  ASSERT_TRUE(wait_for([&] { return mb.doc.layers().size() == 1; }));
}

// The remembered pen style in the real settings.json: with remembering on,
// a swatch chosen for the pen writes exactly the pen's keys, and an editor
// opened after the first is closed, on settings read back from the file,
// draws with it; with remembering off the file does not change by a byte.
TEST_F(EditorDrawingX11, APenColourChosenIsRememberedInTheSettingsFileAcrossEditors) {
  test_support::EnvGuard env{"XDG_CONFIG_HOME"};
  test_support::set_env("XDG_CONFIG_HOME", (folder_.path() / "config").string());
  auto read = [] {
    QFile f(QString::fromStdString(orvel_app::settings::settings_file().string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  auto pick_green = [&](ShotAnnotateView* v) {
    EditorModel& m = v->model();
    if (!choose(v, AnnotateTool::Pen, "shot-tool-pen")) return false;
    QWidget* swatch = nullptr;
    if (!wait_for([&] {
          swatch = find_element(&v->side_panel(), u"shot-color-#22C55E");
          return swatch && swatch->isVisible();
        }))
      return false;
    if (auto* area = v->findChild<QScrollArea*>("shot-props-scroll")) area->ensureWidgetVisible(swatch, 0, 0);
    QTest::qWait(50);
    return click_until(swatch->mapToGlobal(swatch->rect().center()),
                       [&] { return m.style.color == "#22C55E"; });
  };

  for (const bool remember : {false, true}) {
    SCOPED_TRACE(remember);
    ASSERT_TRUE(state_->settings.change([&](orvel_app::settings::Settings& s) {
      s.screenshot.remember_annotate_style = remember;
      s.screenshot.annotate_style_memory = {};
    }));
    const QByteArray before = read();
    ASSERT_FALSE(before.isEmpty());

    ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(pick_green(v));
    QTest::qWait(100);
    v->window()->close();
    ASSERT_TRUE(wait_for([&] { return editors().empty(); }));

    const QByteArray after = read();
    if (!remember) {
      EXPECT_EQ(after, before) << "without remembering settings.json stays byte-identical";
      continue;
    }
    const QJsonObject memory =
        QJsonDocument::fromJson(after).object()["screenshot"].toObject()["annotate_style_memory"].toObject();
    const QJsonObject pen = memory["pen"].toObject();
    EXPECT_EQ(pen.keys(), (QStringList{"color", "stroke_px", "stroke_style"}));
    EXPECT_EQ(pen["color"].toString(), "#22C55E");

    // As the next start reads them.
    state_->settings.change_unwritten(
        [](orvel_app::settings::Settings& s) { s = orvel_app::settings::Settings::load(); });
    ShotAnnotateView* again = open_placed(editor_test::pattern_shot(600, 400));
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(choose(again, AnnotateTool::Pen, "shot-tool-pen"));
    EXPECT_EQ(again->model().style.color, "#22C55E") << "the pen draws in the remembered colour";
  }
}

}  // namespace
