// The annotate editor on a real X server with openbox: opening from an
// area dragged for Annotate and from the flows (size, cascade, the shot's
// pixels on screen), the too-tall refusal,
// a failed open, zoom and pan with the display image rebuilt past zoom 1,
// the hover read-out, undo and redo from the top bar, the taskbar rule, the
// append flow and closing back to the capture bar.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <memory>

#include "app/annotate/layer_create.hpp"
#include "app/document/shot_package.hpp"
#include "app/opening/gate.hpp"
#include "support/app_process.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "support/take_walk.hpp"
#include "ui/native/app_hooks.hpp"
#include "ui/native/window_options.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/preset_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::annotate::kDisplayBudgetFit;
using picker_test::wait_for;

class EditorX11 : public editor_test::EditorX11Fixture {};
using editor_test::pattern_shot;

TEST_F(EditorX11, OpensAnOrdinaryWindowAndCascadesTheNext) {
  ShotAnnotateView* first = open_editor(pattern_shot(600, 400));
  ASSERT_NE(first, nullptr);
  QWidget* w1 = first->window();
  EXPECT_EQ(w1->windowTitle(), QStringLiteral("Annotate"));
  // The 1200 x 800 monitor is narrower than the editor's 1432 x 800: the
  // window, its frame included, is brought within it.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(wait_for([&] {
    return area.contains(w1->frameGeometry()) && w1->frameGeometry() != w1->geometry();
  })) << w1->frameGeometry().x()
      << "," << w1->frameGeometry().y() << " " << w1->frameGeometry().width() << "x"
      << w1->frameGeometry().height();
  EXPECT_GT(first->width(), area.width() - 40);
  EXPECT_LE(first->height(), 800);
  EXPECT_EQ(w1->minimumSize(), QSize(720, 480));
  EXPECT_FALSE(w1->windowFlags().testFlag(Qt::Tool));
  EXPECT_FALSE(w1->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(first->model().captures.size(), 1u);
  EXPECT_EQ(state_->latest_shot.whole()->width, 600u);

  ShotAnnotateView* second = open_editor(pattern_shot(300, 200));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->editor_id(), first->editor_id() + 1);
  const auto o1 = window_options_of(first->window());
  const auto o2 = window_options_of(second->window());
  ASSERT_TRUE(o1 && o2 && o1->bounds && o2->bounds);
  EXPECT_TRUE(wait_for([&] { return area.contains(second->window()->frameGeometry()); }));

  // After the first closes, a new one takes the place of the current count.
  close_shot_annotate(*state_, first->editor_id(), 2);
  ASSERT_TRUE(wait_for([&] { return editors().size() == 1; }));
  ShotAnnotateView* third = open_editor(pattern_shot(300, 200));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(window_options_of(third->window())->bounds->topLeft(), o2->bounds->topLeft());
}

// A closed editor of a picture opened from a file gives its share of the
// windows budget back as it closes, before its window is deleted: a picture
// opened the moment after finds the room.
TEST_F(EditorX11, AClosedEditorGivesItsRoomBackAtOnce) {
  const uint64_t before = orvel_app::opening::windows_shared();
  CapturedShot shot = pattern_shot(300, 200);
  auto share = orvel_app::opening::take_share(0, 300 * 200 * 4);
  ASSERT_TRUE(share);
  shot.window_share = std::move(*share);
  ShotAnnotateView* v = open_editor(shot);
  shot.window_share.reset();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(orvel_app::opening::windows_shared(), before + 300 * 200 * 4);
  QPointer<QWidget> window = v->window();
  close_shot_annotate(*state_, v->editor_id(), 2);
  EXPECT_FALSE(window.isNull()) << "deleted later, by the event loop";
  EXPECT_EQ(orvel_app::opening::windows_shared(), before);
}

// Where each editor opens on screens of several sizes: 1432 x 800 centred
// in the work area less the frame, each further one 32 px right and down,
// and on a smaller screen smaller, not below 720 x 480, its frame inside.
TEST_F(EditorX11, PlacementFitsTheWorkAreaAndCascadesWithinIt) {
  struct Case {
    const char* name;
    QRect area;
    QMargins frame;
    int n;
    QRect want;
  };
  const Case cases[] = {
      {"full HD", {0, 0, 1920, 1080}, {0, 30, 0, 0}, 0, {244, 155, 1432, 800}},
      {"full HD, third", {0, 0, 1920, 1080}, {0, 30, 0, 0}, 2, {308, 219, 1432, 800}},
      {"1280 x 720", {0, 0, 1280, 720}, {1, 24, 1, 1}, 0, {1, 24, 1278, 695}},
      {"1280 x 720, second", {0, 0, 1280, 720}, {1, 24, 1, 1}, 1, {1, 24, 1278, 695}},
      {"1366 x 768 less a panel", {0, 0, 1366, 728}, {0, 30, 0, 0}, 0, {0, 30, 1366, 698}},
      {"a second monitor", {1920, 0, 1600, 900}, {0, 30, 0, 0}, 1, {2036, 97, 1432, 800}},
      {"smaller than the minimum", {0, 0, 640, 400}, {0, 30, 0, 0}, 0, {0, 30, 720, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowOptions o = ShotAnnotateView::window_options(c.n, c.area, c.frame);
    ASSERT_TRUE(o.bounds);
    EXPECT_EQ(*o.bounds, c.want);
    EXPECT_EQ(o.min_size, QSize(720, 480));
  }
}

// A user's way in: Annotate chosen, an area dragged in the picker with
// XTest, and the editor opens on the dragged pixels as an ordinary window
// that the X server and the window manager see with its title and size.
TEST_F(EditorX11, AnAreaDraggedForAnnotateOpensTheEditorOnItsPixels) {
  pattern_aside_.reset();  // the picker freezes the screen's pattern
  open_shot_area_picker_with(*state_, ShotPickMode::Capture, std::nullopt, AfterCaptureAction::Annotate);
  ASSERT_FALSE(state_->registry.list(WindowGroup::ShotAreaPickers).empty());
  ASSERT_TRUE(wait_for([&] { return picker_test::keyboard_grabbed_by_someone(); }));
  const int x0 = 150, y0 = 130, x1 = 470, y1 = 330;
  picker_test::move_pointer(x0, y0);
  QTest::qWait(100);
  picker_test::press_button(1, true);
  for (int i = 1; i <= 4; ++i) {
    picker_test::move_pointer(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
    QTest::qWait(30);
  }
  QTest::qWait(100);
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] { return editors().size() == 1; }, std::chrono::seconds(30)));
  ShotAnnotateView* v = editors().front();
  ASSERT_TRUE(wait_for([&] { return v->window()->isVisible() && v->model().display_image; }));
  pattern_aside_ = std::make_unique<editor_test::PatternAside>();

  const auto& shot = v->model().shot;
  ASSERT_EQ(shot.width, static_cast<uint32_t>(x1 - x0));
  ASSERT_EQ(shot.height, static_cast<uint32_t>(y1 - y0));
  int mismatches = 0;
  for (int y = 0; y < y1 - y0; y += 7) {
    for (int x = 0; x < x1 - x0; x += 7) {
      const uint8_t* p = shot.pixels->data() + (size_t(y) * shot.width + x) * 4;
      const uint32_t rgb = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      if (rgb != picker_test::pattern_rgb(x0 + x, y0 + y)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0) << "the editor shows the dragged region";

  // What the X server knows of the window.
  const auto xid = native::x11::window_of(v->window());
  ASSERT_TRUE(xid);
  char id[32];
  std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(*xid));
  ASSERT_TRUE(wait_for([&] {
    const std::string info =
        test_support::run_tool({"xwininfo", "-id", id}, folder_.path() / "info.txt").second;
    return info.find("\"Annotate\"") != std::string::npos &&
           info.find("Width: " + std::to_string(v->window()->width())) != std::string::npos &&
           info.find("Height: " + std::to_string(v->window()->height())) != std::string::npos &&
           info.find("Map State: IsViewable") != std::string::npos;
  })) << test_support::run_tool({"xwininfo", "-id", id}, folder_.path() / "info.txt").second;
}

TEST_F(EditorX11, TheShotOnScreenIsTheCapturedPixels) {
  const CapturedShot shot = pattern_shot(400, 300);
  ShotAnnotateView* v = open_editor(shot);
  ASSERT_NE(v, nullptr);
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);
  const auto frame = v->model().image_view_rect();
  ASSERT_TRUE(frame);
  EXPECT_FLOAT_EQ(frame->w, 400.0f) << "a small shot is shown at its own size";
  QTest::qWait(200);
  const QPoint origin = v->mapToGlobal(QPoint(static_cast<int>(frame->x), static_cast<int>(frame->y)));
  const QImage screen = editor_test::grab_screen(QRect(origin, QSize(400, 300)));
  ASSERT_EQ(screen.size(), QSize(400, 300));
  int wrong = 0;
  const auto& px = *shot.pixels;
  for (int y = 4; y < 296; y += 7) {
    for (int x = 4; x < 396; x += 7) {
      const QRgb got = screen.pixel(x, y);
      const uint8_t* want = px.data() + (size_t(y) * 400 + size_t(x)) * 4;
      if (std::abs(qBlue(got) - want[0]) > 2 || std::abs(qGreen(got) - want[1]) > 2 ||
          std::abs(qRed(got) - want[2]) > 2) {
        ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(EditorX11, ATooTallShotOnlyToasts) {
  const uint64_t before = state_->latest_shot.serial();
  window_flows().open_shot_annotate(state_.get(), pattern_shot(4, 16385));
  ASSERT_TRUE(wait_for([&] { return state_->registry.registered(WindowSlot::ShotToast) != nullptr; }));
  auto* toast = qobject_cast<ShotToastView*>(
      view_in<ShotToastView>(state_->registry.registered(WindowSlot::ShotToast)));
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(),
            QStringLiteral("This image is too tall to annotate here — please use an external editor"));
  QTest::qWait(150);
  EXPECT_TRUE(editors().empty());
  EXPECT_EQ(state_->latest_shot.serial(), before) << "the latest shot stays as it was";

  // 16384 itself is accepted.
  EXPECT_NE(open_editor(pattern_shot(4, 16384)), nullptr);
}

// Opening can fail (no display, shutting down): the user who asked for an
// editor is told so instead of seeing nothing happen.
TEST_F(EditorX11, AFailedOpenSaysScreenshotFailed) {
  testing::internal::CaptureStderr();
  ShotAnnotateView* v = open_annotate_window(
      *state_, pattern_shot(50, 50), nullptr,
      [](std::unique_ptr<QWidget>, const WindowOptions&) -> QWidget* { return nullptr; });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v, nullptr);
  EXPECT_NE(err.find("Could not open the editor: "), std::string::npos) << err;
  EXPECT_TRUE(state_->registry.list(WindowGroup::Editors).empty());
  ASSERT_TRUE(wait_for([&] { return state_->registry.registered(WindowSlot::ShotToast) != nullptr; }));
  auto* toast = view_in<ShotToastView>(state_->registry.registered(WindowSlot::ShotToast));
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), QStringLiteral("Screenshot failed"));
}

TEST_F(EditorX11, WheelZoomsPastOneWithALargerDisplayImageAndTheChipResets) {
  ShotAnnotateView* v = open_editor(pattern_shot(3840, 2160));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  EXPECT_EQ(m.display_size.width, 1600u);
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  const QPoint c = canvas->mapToGlobal(canvas->rect().center());
  picker_test::move_pointer(c.x(), c.y());
  ASSERT_TRUE(wait_for([&] { return canvas->underMouse(); })) << "the wheel must find the canvas there";
  // Ctrl + wheel notches zoom: mice here give notches only.
  picker_test::key("Control_L", true);
  for (int i = 0; i < 4; ++i) {
    picker_test::press_button(4, true);
    picker_test::press_button(4, false);
  }
  picker_test::key("Control_L", false);
  ASSERT_TRUE(wait_for([&] { return m.zoom > 1.0f; }));
  ASSERT_TRUE(wait_for([&] { return m.display_size.width == 3200u; })) << m.display_size.width;
  EXPECT_EQ(m.display_budget, 3200u);
  // A plain wheel notch pans.
  const float pan_before = m.pan_y;
  picker_test::press_button(5, true);
  picker_test::press_button(5, false);
  ASSERT_TRUE(wait_for([&] { return m.pan_y != pan_before; }));
  EXPECT_NEAR(m.pan_y - pan_before, -28.0f, 0.01f);
  // A drag with the select tool pans a zoomed canvas.
  const float pan_x = m.pan_x;
  picker_test::press_button(1, true);
  ASSERT_TRUE(wait_for([&] { return m.pan_drag.has_value(); }));
  picker_test::move_pointer(c.x() + 30, c.y());
  ASSERT_TRUE(wait_for([&] { return m.pan_x > pan_x + 1.0f; }));
  picker_test::move_pointer(c.x() + 60, c.y() + 10);
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] { return !m.pan_drag; }));
  EXPECT_NEAR(m.pan_x - pan_x, 60.0f, 0.5f);

  ASSERT_TRUE(click_until(centre_of(v, u"shot-zoom-chip"), [&] { return !m.zoomed() && !m.panned(); }));
  ASSERT_TRUE(wait_for([&] { return m.display_size.width == kDisplayBudgetFit; }));
}

TEST_F(EditorX11, HoverReadsThePixelUnderThePointer) {
  const CapturedShot shot = pattern_shot(400, 300);
  ShotAnnotateView* v = open_editor(shot);
  ASSERT_NE(v, nullptr);
  const auto frame = v->model().image_view_rect();
  ASSERT_TRUE(frame);
  const QPoint at = v->mapToGlobal(QPoint(static_cast<int>(frame->x) + 123, static_cast<int>(frame->y) + 77));
  // From elsewhere on the canvas, so that the last move is a real motion.
  picker_test::move_pointer(at.x() + 40, at.y() + 30);
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);
  ASSERT_TRUE(wait_for([&] { return canvas->underMouse(); })) << "the motion must find the canvas there";
  picker_test::move_pointer(at.x(), at.y());
  const uint8_t* p = shot.pixels->data() + (77 * 400 + 123) * 4;
  const std::string want = QColor(p[2], p[1], p[0]).name(QColor::HexRgb).toUpper().toStdString();
  ASSERT_TRUE(wait_for([&] { return v->model().hover_color == want; }))
      << v->model().hover_color.value_or("none") << " vs " << want;
  ASSERT_TRUE(wait_for([&] { return find_element(v, u"shot-hover-color")->isVisible(); }));
}

TEST_F(EditorX11, UndoAndRedoFromTheTopBar) {
  ShotAnnotateView* v = open_editor(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  m.edit(orvel_app::annotate::kDirtyCanvas, [&] {
    orvel_app::annotate::add_drawn_layer(m.doc, orvel_app::OverlayMode::Box, "#FF0000", {}, {0.2f, 0.2f},
                                         {0.6f, 0.6f}, 600, 400, 6);
  });
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1 && !m.compose_dirty; }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-undo"), [&] { return m.doc.layers().empty(); }));
  EXPECT_TRUE(m.can_redo());
  ASSERT_TRUE(click_until(centre_of(v, u"shot-redo"), [&] { return m.doc.layers().size() == 1; }));
  // Ctrl+Z from the keyboard too.
  ASSERT_TRUE(editor_test::activate(v));
  editor_test::chord("z");
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().empty(); }));
}

TEST_F(EditorX11, TheTaskbarShowsTheAppWhileAnEditorIsOpenAndTheBarReturns) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.general.hide_dock_icon = true; });
  native::set_dock_icon_hidden(true);
  ShotAnnotateView* v = open_editor(pattern_shot(300, 200));
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(wait_for([&] { return !native::DOCK_ICON_HIDDEN.load(); }));
  EXPECT_FALSE(native::skips_taskbar(v->window()));
  EXPECT_EQ(state_->registry.registered(WindowSlot::CaptureBar), nullptr)
      << "the bar is closed while editing";
  // Closed by the user through the window manager.
  v->window()->close();
  ASSERT_TRUE(wait_for([&] { return state_->registry.list(WindowGroup::Editors).empty(); }));
  ASSERT_TRUE(wait_for([&] { return native::DOCK_ICON_HIDDEN.load(); }));
  ASSERT_TRUE(wait_for([&] { return state_->registry.registered(WindowSlot::CaptureBar) != nullptr; }));
  EXPECT_FALSE(state_->take.bar_hidden());
  native::set_dock_icon_hidden(false);
}

TEST_F(EditorX11, ClosingTheLastEditorDuringARecordingKeepsTheBarAway) {
  ShotAnnotateView* v = open_editor(pattern_shot(300, 200));
  ASSERT_NE(v, nullptr);
  test_support::walk_take(state_->take, RecordingPhase::Recording);
  close_shot_annotate(*state_, v->editor_id(), 2);
  ASSERT_TRUE(wait_for([&] { return state_->registry.list(WindowGroup::Editors).empty(); }));
  QTest::qWait(100);
  EXPECT_EQ(state_->registry.registered(WindowSlot::CaptureBar), nullptr);
  test_support::walk_take(state_->take, RecordingPhase::Idle);
}

TEST_F(EditorX11, AddCaptureHidesTheEditorAndAnAppendedShotGoesBelow) {
  ShotAnnotateView* v = open_editor(pattern_shot(400, 300));
  ASSERT_NE(v, nullptr);
  const uint64_t id = v->editor_id();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-add-capture"), [&] { return !v->window()->isVisible(); }));
  ASSERT_TRUE(wait_for([&] { return state_->shot_flow.append_target == id; }));
  ASSERT_TRUE(wait_for([&] { return !state_->registry.list(WindowGroup::ShotAreaPickers).empty(); }));
  EXPECT_EQ(state_->registry.list(WindowGroup::Editors).size(), 1u) << "a hidden editor stays registered";
  // A drag in the Append picker captures the region and hands it over.
  ASSERT_TRUE(wait_for([] { return picker_test::pointer_grabbed_by_someone(); }));
  picker_test::move_pointer(200, 200);
  QTest::qWait(100);
  picker_test::press_button(1, true);
  picker_test::move_pointer(300, 260);
  picker_test::move_pointer(420, 330);
  QTest::qWait(100);
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] { return v->model().captures.size() == 2; }, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_for([&] { return v->window()->isVisible(); }));
  const auto& second = v->model().captures[1];
  EXPECT_EQ(second.x, 0.0f);
  EXPECT_EQ(second.y, 300.0f + 16.0f);
  EXPECT_EQ(second.width, 220u);
  EXPECT_EQ(second.height, 130u);
  EXPECT_TRUE(find_element(v, u"shot-layer-panel")->isVisible());
  EXPECT_TRUE(find_element(v, u"shot-layer-cap-1"));

  // Up to twelve; the thirteenth is refused with the limit in the status line.
  for (int i = 2; i < 12; ++i) ASSERT_TRUE(append_to_editor(*state_, id, pattern_shot(20, 10)));
  EXPECT_EQ(v->model().captures.size(), 12u);
  ASSERT_TRUE(click_until(centre_of(v, u"shot-add-capture"), [&] { return v->model().notice.has_value(); }));
  EXPECT_EQ(*v->model().notice, "This canvas already has 12 screenshots");
  EXPECT_TRUE(v->window()->isVisible());

  // Undo takes the last capture back off.
  ASSERT_TRUE(click_until(centre_of(v, u"shot-undo"), [&] { return v->model().captures.size() == 11; }));
}

TEST_F(EditorX11, LinksOpenImagesAndPackagesAndATallImageOnlyToasts) {
  // A 16385 px high PNG named by a link.
  QImage tall(2, 16385, QImage::Format_ARGB32);
  tall.fill(Qt::white);
  const std::filesystem::path tall_png = folder_.path() / "tall.png";
  ASSERT_TRUE(tall.save(QString::fromStdString(tall_png.string()), "PNG"));
  url_commands::handle(*state_, "glimara://open-annotate?filepath=" + tall_png.string());
  ASSERT_TRUE(wait_for([&] { return state_->registry.registered(WindowSlot::ShotToast) != nullptr; }));
  EXPECT_EQ(view_in<ShotToastView>(state_->registry.registered(WindowSlot::ShotToast))->message(),
            QStringLiteral("This image is too tall to annotate here — please use an external editor"));
  QTest::qWait(150);
  EXPECT_TRUE(editors().empty());

  // A shot package opens with its layers, captures and look.
  const CapturedShot base = pattern_shot(320, 200);
  orvel_app::LayerList layers;
  orvel_app::AnnotateDoc doc;
  orvel_app::annotate::add_drawn_layer(doc, orvel_app::OverlayMode::Box, "#FF0000", {}, {0.1f, 0.1f},
                                       {0.4f, 0.4f}, 320, 200, 4);
  orvel_app::ShotPackageContent content;
  content.base_image = *base.pixels;
  content.base_width = 320;
  content.base_height = 200;
  content.elements = doc.layers();
  content.step_start = 0;
  content.transform.flip_h = true;
  content.flash_ms = 50;
  const auto written = orvel_app::shot_package::save_shot_package(folder_.path() / "kept.snip", content);
  ASSERT_TRUE(written) << written.error().message;
  url_commands::handle(*state_, "file://" + written->string());
  ASSERT_TRUE(wait_for([&] { return editors().size() == 1; }));
  ShotAnnotateView* v = editors().front();
  EXPECT_EQ(v->model().doc.layers().size(), 1u);
  EXPECT_EQ(v->model().doc.step_start(), 1u) << "a step start of 0 is raised to 1";
  EXPECT_TRUE(v->model().look.transform.flip_h);
  EXPECT_EQ(v->model().compare_flash_ms, 200u);
  EXPECT_EQ(v->model().captures.size(), 1u);
  ASSERT_TRUE(v->model().package_path) << "it saves back where it came from";
  EXPECT_EQ(std::filesystem::path(*v->model().package_path), *written);
  EXPECT_TRUE(v->model().undo_stack.empty());
}

// Another window taking the activation closes the background preset menu;
// with the menu closed, the switch changes nothing.
TEST_F(EditorX11, AnotherWindowTakingTheActivationClosesThePresetMenu) {
  ShotAnnotateView* v = open_editor(pattern_shot(400, 300));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  auto activate = [](QWidget* w) {
    w->activateWindow();
    w->raise();
    return wait_for([&] { return w->isActiveWindow(); });
  };
  ASSERT_TRUE(activate(v->window()));
  shot_annotate::toggle_preset_menu(*v);
  ASSERT_TRUE(m.bg_panel.preset_menu_open);

  QWidget other;
  other.setWindowTitle("other");
  other.resize(200, 120);
  other.show();
  ASSERT_TRUE(activate(&other));
  ASSERT_TRUE(wait_for([&] { return !m.bg_panel.preset_menu_open; }));
  EXPECT_FALSE(m.bg_panel.preset_name_editing);
  EXPECT_FALSE(m.bg_panel.default_list_open);

  // Back and away again with the menu closed: it stays closed.
  ASSERT_TRUE(activate(v->window()));
  ASSERT_TRUE(activate(&other));
  EXPECT_FALSE(m.bg_panel.preset_menu_open);
  EXPECT_EQ(editors().size(), 1u);
}

}  // namespace
