// Every window of the application opens within the screen it opens on: a
// private Xvfb of a small or a scaled desktop (Xft.dpi set as the desktop's
// scale setting does), openbox, the capture bar up, and Settings, History
// and Software Update opened through the application's own openers. Each
// window, its frame included, lies in the work area and clear of the bar;
// Escape (and Ctrl+W) closes each, and Return presses Software Update's
// marked button.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <functional>
#include <memory>
#include <string>

#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/scaled_app_fixture.hpp"
#include "ui/windows/settings/open_settings.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/updater/updater.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using picker_test::wait_for;
namespace ccb = orvel_ui::windows::capture_control_bar;

struct Desktop {
  int width, height, dpi;
};

class WindowFitX11 : public scaled_test::ScaledAppTest<Desktop> {
 protected:
  WindowFitX11() : ScaledAppTest("window-fit") {}
  void SetUp() override { start_scaled_app(GetParam().width, GetParam().height, GetParam().dpi); }

  // The shown top-level window titled `title`, framed by the window manager.
  static QWidget* framed(const QString& title) {
    QWidget* found = nullptr;
    wait_for([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title && w->frameGeometry() != w->geometry()) found = w;
      }
      return found != nullptr;
    });
    return found;
  }

  // Waits until `w`, frame and all, is within the work area and clear of
  // the bar (the fit after framing may take a moment); says where it is
  // when it is not.
  static void expect_fits(QWidget* w, const QWidget* bar, const char* what) {
    ASSERT_NE(w, nullptr) << what << " did not open";
    const QRect area = w->screen()->availableGeometry();
    const bool fits = wait_for(
        [&] {
          const QRect f = w->frameGeometry();
          return area.contains(f) && (bar == nullptr || !bar->frameGeometry().intersects(f));
        },
        std::chrono::seconds(10));
    const QRect f = w->frameGeometry();
    EXPECT_TRUE(fits) << what << " lies at " << f.x() << "," << f.y() << " " << f.width() << "x" << f.height()
                      << " on a work area of " << area.width() << "x" << area.height()
                      << (bar ? ", the bar at " + std::to_string(bar->frameGeometry().y()) : std::string());
    // Nothing of it is cut away: not smaller than the room forces.
    EXPECT_GE(w->width(), std::min(w->minimumWidth(), area.width() - 8)) << what;
  }

  static void save_screen(const std::string& name) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString(testing::TempDir() + name + ".png"));
  }

  std::string tag() const {
    const Desktop d = GetParam();
    return std::to_string(d.width) + "x" + std::to_string(d.height) + "-" + std::to_string(d.dpi);
  }

  // Escape (or Ctrl+W) typed into `w` closes it.
  static void expect_key_closes(QWidget* w, const QString& title, std::initializer_list<const char*> held,
                                const char* key) {
    QPointer<QWidget> p(w);
    w->activateWindow();
    w->raise();
    ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == w; })) << title.toStdString();
    editor_test::chord(held, key);
    EXPECT_TRUE(wait_for([&] { return p.isNull() || !p->isVisible(); }, std::chrono::seconds(10)))
        << title.toStdString() << " stays open after " << key;
  }
};

TEST_P(WindowFitX11, EveryWindowOpensWithinTheWorkAreaClearOfTheBarAndClosesByKey) {
  ccb::open_record_bar(*app_);
  ASSERT_TRUE(wait_for([&] { return ccb::capture_bar_view(*app_) != nullptr; }));
  QWidget* bar = ccb::capture_bar_view(*app_)->window();
  ASSERT_TRUE(wait_for([&] { return bar->isVisible(); }));

  open_settings(*app_);
  QWidget* settings = framed(i18n::t("common-settings"));
  expect_fits(settings, bar, "Settings");
  save_screen("fit-settings-" + tag());
  expect_key_closes(settings, "Settings", {}, "Escape");

  open_shot_history(*app_);
  QWidget* history = framed(i18n::t("shot-menu-history"));
  expect_fits(history, bar, "History");
  save_screen("fit-history-" + tag());
  expect_key_closes(history, "History", {"Control_L"}, "w");

  updater::open_updater(*app_, std::nullopt);
  QWidget* updater = framed(i18n::t("updater-title"));
  expect_fits(updater, bar, "Software Update");
  save_screen("fit-updater-" + tag());
  expect_key_closes(updater, "Software Update", {}, "Escape");
}

// The takeover question by keys alone: it opens with its marked answer
// focused, Tab moves the focus to the other, Return takes the focused one
// and Escape keeps the desktop's keys.
TEST_P(WindowFitX11, TheQuestionIsAnsweredByKeysAlone) {
  const auto open_question = [&] {
    app_->settings.change_unwritten(
        [&](orvel_app::settings::Settings& s) { s.screenshot.takeover_prompted = false; });
    open_shot_takeover_prompt(*app_);
    QWidget* q = framed(i18n::t("shot-takeover-title"));
    EXPECT_NE(q, nullptr);
    if (q == nullptr) return q;
    expect_fits(q, nullptr, "the takeover question");
    q->activateWindow();
    EXPECT_TRUE(wait_for([&] { return QApplication::activeWindow() == q && q->focusWidget() != nullptr; }));
    return q;
  };
  const auto answered = [&] {
    return app_->settings->screenshot.takeover_prompted && !app_->registry.registered(WindowSlot::Takeover);
  };

  QWidget* q = open_question();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->focusWidget()->objectName(), "takeover-accept") << "the marked answer has the keyboard";
  save_screen("takeover-" + tag());
  picker_test::tap("Return");
  ASSERT_TRUE(wait_for(answered)) << "Return answers";
  EXPECT_TRUE(app_->settings->screenshot.hotkey_takeover);

  q = open_question();
  ASSERT_NE(q, nullptr);
  editor_test::xdotool({"key", "Tab"});
  ASSERT_TRUE(
      wait_for([&] { return q->focusWidget() && q->focusWidget()->objectName() == "takeover-keep"; }));
  picker_test::tap("Return");
  ASSERT_TRUE(wait_for(answered)) << "Return takes the focused answer";
  EXPECT_FALSE(app_->settings->screenshot.hotkey_takeover);

  app_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.hotkey_takeover = true; });
  q = open_question();
  ASSERT_NE(q, nullptr);
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for(answered)) << "Escape answers";
  EXPECT_FALSE(app_->settings->screenshot.hotkey_takeover);
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowFitX11,
                         ::testing::Values(Desktop{1024, 600, 96}, Desktop{1366, 768, 96},
                                           Desktop{1920, 1080, 144}, Desktop{1920, 1080, 192}),
                         [](const testing::TestParamInfo<Desktop>& i) {
                           return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) +
                                  "Dpi" + std::to_string(i.param.dpi);
                         });

}  // namespace
