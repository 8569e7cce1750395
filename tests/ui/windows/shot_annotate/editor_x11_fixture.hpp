// The annotate editor on a real X server with openbox, driven by XTest: the
// picker fixture's own pattern window put aside while an editor is tested,
// and a fixture that opens editors through the flows and clicks their
// controls (the helpers it builds on are in editor_x11_support.hpp).
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "ui/background.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_annotate/editor_shots.hpp"
#include "ui/windows/shot_annotate/editor_x11_support.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace editor_test {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using picker_test::wait_for;

// The picker fixture keeps its pattern in an override-redirect window over
// the whole screen, above every managed window: while an editor is tested it
// is unmapped, so the editor is what the pointer and the screen see.
class PatternAside {
 public:
  PatternAside() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, screen->root), nullptr);
    if (!tree) return;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* attrs =
          xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, kids[i]), nullptr);
      auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, kids[i]), nullptr);
      if (attrs && geo && attrs->override_redirect && attrs->map_state == XCB_MAP_STATE_VIEWABLE &&
          geo->width == screen->width_in_pixels && geo->height == screen->height_in_pixels) {
        hidden_.push_back(kids[i]);
        xcb_unmap_window(conn_, kids[i]);
      }
      std::free(attrs);
      std::free(geo);
    }
    std::free(tree);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  ~PatternAside() {
    for (xcb_window_t w : hidden_) xcb_map_window(conn_, w);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    xcb_disconnect(conn_);
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  std::vector<xcb_window_t> hidden_;
};

class EditorX11Fixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }

  void SetUp() override {
    pattern_aside_ = std::make_unique<PatternAside>();
    orvel_app::settings::Settings s;
    s.screenshot.save_dir = folder_.path().string();
    s.screenshot.overlay_enabled = false;
    s.screenshot.auto_copy_to_clipboard = false;
    state_ = std::make_unique<AppState>(s, nullptr);
    state::set_app_state(state_.get());
  }

  void TearDown() override {
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A closed editor may still be copying its picture (the copy made on
    // close): the test's process must not end under that job, as the
    // application's does not.
    orvel_ui::work_pool().waitForDone();
    QCoreApplication::sendPostedEvents();
    state::set_app_state(nullptr);
    state_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pattern_aside_.reset();
  }

  std::vector<ShotAnnotateView*> editors() {
    std::vector<ShotAnnotateView*> out;
    for (const auto& h : state_->registry.list(WindowGroup::Editors))
      if (auto* v = annotate_view_of(h.data())) out.push_back(v);
    return out;
  }

  // Opens an editor through the flows and waits for its first picture.
  ShotAnnotateView* open_editor(const CapturedShot& shot) {
    const size_t before = editors().size();
    window_flows().open_shot_annotate(state_.get(), shot);
    if (!wait_for([&] { return editors().size() == before + 1; })) return nullptr;
    ShotAnnotateView* v = editors().back();
    if (!wait_for([&] { return v->window()->isVisible() && v->model().display_image != nullptr; }))
      return nullptr;
    return v;
  }

  // An editor opened at the screen's top-left corner, active (see
  // place_editor); null, with the failure added, when it is not.
  ShotAnnotateView* open_placed(const CapturedShot& shot) { return place_editor(open_editor(shot)); }

  static QPoint centre_of(QWidget* root, QStringView id) {
    const auto r = element_rect_in(root, id);
    return r ? root->mapToGlobal(r->center()) : QPoint();
  }

  static void click(QPoint at) {
    picker_test::move_pointer(at.x() + 2, at.y() + 1);
    QTest::qWait(30);
    picker_test::move_pointer(at.x(), at.y());
    QTest::qWait(30);
    picker_test::press_button(1, true);
    QTest::qWait(20);
    picker_test::press_button(1, false);
  }

  // Clicks until `done` holds: on a loaded machine a click can land while
  // the window is still being restacked.
  static bool click_until(QPoint at, const std::function<bool()>& done) {
    for (int i = 0; i < 3; ++i) {
      click(at);
      if (wait_for(done, std::chrono::seconds(5))) return true;
    }
    return false;
  }

  std::unique_ptr<PatternAside> pattern_aside_;
  test_support::TempDir folder_{"editor"};
  std::unique_ptr<AppState> state_;
  test_support::RealWiring wiring_;
};

}  // namespace editor_test
