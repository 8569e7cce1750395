// A window test on a scaled X desktop: the server at the given size and
// Xft.dpi, the pattern desktop behind the windows, and an application state
// of its own (English, the takeover question already answered) in a folder
// of the test's own as HOME. The fixture calls start_scaled_app in SetUp.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"

namespace scaled_test {

template <class Param>
class ScaledAppTest : public ::testing::TestWithParam<Param> {
 protected:
  explicit ScaledAppTest(const char* folder) : dir_(folder) {}

  void start_scaled_app(int width, int height, int dpi) {
    picker_test::start_scaled_environment(width, height, dpi);
    aside_ = std::make_unique<editor_test::PatternAside>();
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_.path() / ".state").c_str(), 1);
    orvel_ui::i18n::apply(std::string("en-US"));
    orvel_app::settings::Settings s;
    s.general.locale = "en-US";
    s.screenshot.takeover_prompted = true;
    app_ = std::make_unique<orvel_ui::AppState>(std::move(s), nullptr);
    orvel_ui::state::set_app_state(app_.get());
  }

  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    orvel_ui::state::set_app_state(nullptr);
    app_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    aside_.reset();
  }

  test_support::TempDir dir_;
  std::unique_ptr<editor_test::PatternAside> aside_;
  std::unique_ptr<orvel_ui::AppState> app_;
  test_support::RealWiring wiring_;
};

}  // namespace scaled_test
