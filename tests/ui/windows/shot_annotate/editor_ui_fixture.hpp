// What the editor's offscreen tests share: the gallery's application, an
// application state whose shots go to a folder of the test's own (a suite
// adjusts its settings in `configure`), an editor view at the window's
// opening size, the gallery's locales in turn, and a wait for the editor's
// picture to settle.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <string>

#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/editor_shots.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace editor_test {

// An editor's view as its window opens it: kWidth x kHeight (or taller,
// where a picture wants every section of a panel unscrolled).
class SizedEditor : public orvel_ui::windows::ShotAnnotateView {
 public:
  SizedEditor(orvel_ui::AppState* state, const CapturedShot& shot, uint64_t editor_id = 1,
              int height = kHeight)
      : ShotAnnotateView(state, shot, editor_id, false) {
    resize(kWidth, height);
  }
};

class EditorUiFixture : public ::testing::Test {
 protected:
  explicit EditorUiFixture(const char* folder) : dir_(folder) {}
  static void SetUpTestSuite() { test_support::gallery::app(); }
  void SetUp() override {
    orvel_app::settings::Settings s;
    s.screenshot.save_dir = dir_.path().string();
    configure(s);
    state_ = std::make_unique<orvel_ui::AppState>(s, nullptr);
    orvel_ui::state::set_app_state(state_.get());
  }
  void TearDown() override {
    // Work still on its way lands here, not in the next test.
    orvel_ui::work_pool().waitForDone(30000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    orvel_ui::state::set_app_state(nullptr);
    orvel_ui::i18n::init("en-US");
  }

  // The settings the application state starts from.
  virtual void configure(orvel_app::settings::Settings&) {}

  // Runs `body` in each locale the gallery's pictures are taken in, with
  // the suffix of that locale's picture names; a fatal failure ends the
  // test there.
  static void in_each_locale(const std::function<void(const std::string& suffix)>& body) {
    for (const char* locale : {"en-US", "zh-CN"}) {
      SCOPED_TRACE(locale);
      orvel_ui::i18n::init(locale);
      body(std::string("-") + locale);
      if (HasFatalFailure()) return;
    }
  }

  // Until the composed picture is shown and nothing more is being composed.
  static bool settle(orvel_ui::windows::ShotAnnotateView& v) {
    return QTest::qWaitFor(
        [&] {
          const auto& m = v.model();
          return m.display_image && !m.compose_dirty && !m.compose_running;
        },
        20000);
  }

  test_support::TempDir dir_;
  std::unique_ptr<orvel_ui::AppState> state_;
};

}  // namespace editor_test
