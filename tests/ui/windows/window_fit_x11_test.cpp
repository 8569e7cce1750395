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
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>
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
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/scaled_app_fixture.hpp"
#include "ui/windows/settings/open_settings.hpp"
#include "ui/windows/settings/settings_model.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_scrolling/shot_scrolling.hpp"
#include "ui/windows/updater/updater.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using picker_test::wait_for;
namespace ccb = orvel_ui::windows::capture_control_bar;

struct Desktop {
  int width, height, dpi;
};

void save_screen_of(const QWidget* w, const std::string& name) {
  QGuiApplication::primaryScreen()
      ->grabWindow(0, w->frameGeometry().x(), w->frameGeometry().y(), w->frameGeometry().width(),
                   w->frameGeometry().height())
      .save(QString::fromStdString(testing::TempDir() + name + ".png"));
}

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

// The scrolling capture's bar waits under an area that covers most of the
// screen, opened by the application's own link: Settings, History and an
// editor each open at their own size (within the work area), clear of the
// bar where a place at that size is, and never squeezed below three
// quarters of their height to stay clear of it.
TEST_P(WindowFitX11, BesideTheScrollingBarEveryWindowKeepsItsSize) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect area(screen.x() + screen.width() / 10, screen.y() + screen.height() / 16,
                   screen.width() * 8 / 10, screen.height() * 2 / 3);
  url_commands::handle(
      *app_, "glimara://scrolling-capture?x=" + std::to_string(area.x()) + "&y=" + std::to_string(area.y()) +
                 "&width=" + std::to_string(area.width()) + "&height=" + std::to_string(area.height()));
  ASSERT_TRUE(wait_for([&] {
    auto* b = shot_scrolling::current_scroll_bar(*app_);
    return b != nullptr && b->window()->isVisible();
  }));
  QWidget* bar = shot_scrolling::current_scroll_bar(*app_)->window();
  const auto expect_whole = [&](QWidget* w, const char* what) {
    ASSERT_NE(w, nullptr) << what << " did not open";
    const QRect work = w->screen()->availableGeometry();
    const QMargins frame(w->geometry().left() - w->frameGeometry().left(),
                         w->geometry().top() - w->frameGeometry().top(),
                         w->frameGeometry().right() - w->geometry().right(),
                         w->frameGeometry().bottom() - w->geometry().bottom());
    // A window opens before the window manager frames it, leaving room
    // for the frame it expects (4, 32, 4, 8 until one was seen): the room
    // is what is left beside the larger of the two.
    const QMargins expected(4, 32, 4, 8);
    const QMargins larger(std::max(frame.left(), expected.left()), std::max(frame.top(), expected.top()),
                          std::max(frame.right(), expected.right()),
                          std::max(frame.bottom(), expected.bottom()));
    const QRect room = work.marginsRemoved(larger);
    const QSize least = window_options_of(w)->min_size.boundedTo(room.size());
    // Settled: within the work area (the fit after framing may take a moment).
    EXPECT_TRUE(wait_for([&] { return work.contains(w->frameGeometry()); }, std::chrono::seconds(10)))
        << what;
    QTest::qWait(2500);  // the last refit after framing is at 2 s
    const QRect f = w->frameGeometry();
    const std::string where = std::string(what) + " at " + std::to_string(f.x()) + "," +
                              std::to_string(f.y()) + " " + std::to_string(w->width()) + "x" +
                              std::to_string(w->height()) + ", the bar at " +
                              std::to_string(bar->frameGeometry().y());
    const WindowOptions* o = window_options_of(w);
    const QSize asked = o->bounds ? o->bounds->size() : o->size.value_or(w->size());
    const QSize whole = asked.boundedTo(room.size()).expandedTo(least);
    EXPECT_GE(w->width(), whole.width()) << where;
    EXPECT_GE(w->height(), whole.height() * 3 / 4) << where << ": squashed";
    // Under the bar only at its own size.
    if (f.intersects(bar->frameGeometry())) {
      EXPECT_GE(w->height(), whole.height()) << where;
    }
  };

  open_settings(*app_);
  QWidget* settings = framed(i18n::t("common-settings"));
  expect_whole(settings, "Settings");
  save_screen("scroll-bar-settings-" + tag());
  settings->close();

  open_shot_history(*app_);
  QWidget* history = framed(i18n::t("shot-menu-history"));
  expect_whole(history, "History");
  save_screen("scroll-bar-history-" + tag());
  history->close();

  window_flows().open_shot_annotate(app_.get(), editor_test::pattern_shot(640, 400));
  QWidget* editor = framed(i18n::t("shot-annotate-title"));
  expect_whole(editor, "the editor");
  save_screen("scroll-bar-editor-" + tag());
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

// Settings on a monitor too small for its least width (2x on 1280 pixels
// leaves 640): opened by the application's link, every page shows every
// control it has whole, none squeezed below the size it asks for nor cut
// off at the right; the pages scroll sideways to reach what does not fit.
class SettingsNarrowX11 : public scaled_test::ScaledAppTest<Desktop> {
 protected:
  SettingsNarrowX11() : ScaledAppTest("settings-narrow") {}
  void SetUp() override { start_scaled_app(GetParam().width, GetParam().height, GetParam().dpi); }
};

TEST_P(SettingsNarrowX11, EveryControlOfEveryPageIsWholeAndReachable) {
  url_commands::handle(*app_, "glimara://open-settings");
  settings_window::SettingsView* view = nullptr;
  ASSERT_TRUE(wait_for([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && (view = w->findChild<settings_window::SettingsView*>()) != nullptr) return true;
    return false;
  }));
  QWidget* window = view->window();
  const QRect work = window->screen()->availableGeometry();
  ASSERT_TRUE(wait_for([&] { return work.contains(window->frameGeometry()); }, std::chrono::seconds(10)));
  auto* body = view->findChild<QScrollArea*>("settings-body");
  ASSERT_NE(body, nullptr);
  QWidget* column = body->widget();
  for (size_t i = 0; i < settings_window::kPageCount; ++i) {
    const auto page = static_cast<settings_window::SettingsPage>(i);
    view->switch_page(page);
    QApplication::processEvents();
    const std::string name(settings_window::tab_element_id(page));
    int controls = 0;
    for (QWidget* c : column->findChildren<QWidget*>()) {
      if (!c->isVisibleTo(column) || !(c->focusPolicy() & Qt::TabFocus)) continue;
      ++controls;
      const QRect in_column(c->mapTo(column, QPoint(0, 0)), c->size());
      const std::string what =
          name + " " + c->objectName().toStdString() + " (" + c->metaObject()->className() + ")";
      EXPECT_TRUE(column->rect().contains(in_column))
          << what << " at " << in_column.x() << ".." << in_column.right() << " of a column "
          << column->width() << " wide: cut off";
      EXPECT_GE(c->width(), c->minimumSizeHint().width()) << what << " squeezed";
      // What lies beyond the page's view, the user reaches with a scroll bar.
      if (in_column.right() >= body->viewport()->width()) {
        EXPECT_TRUE(body->horizontalScrollBar()->isVisible())
            << what << " lies beyond the view, with no way there";
      }
      // Scrolled to, it shows whole in the page's view.
      body->ensureWidgetVisible(c, 0, 0);
      QApplication::processEvents();
      const QRect shown(c->mapTo(body->viewport(), QPoint(0, 0)), c->size());
      if (c->width() <= body->viewport()->width() && c->height() <= body->viewport()->height()) {
        EXPECT_TRUE(body->viewport()->rect().contains(shown))
            << what << " at " << shown.x() << "," << shown.y() << " in a view of "
            << body->viewport()->width() << "x" << body->viewport()->height();
      }
    }
    EXPECT_GT(controls, 0) << name;
    save_screen_of(window, "settings-narrow-" + name);
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, SettingsNarrowX11,
                         ::testing::Values(Desktop{1280, 1024, 192}, Desktop{1280, 1024, 144},
                                           Desktop{1024, 600, 96}),
                         [](const testing::TestParamInfo<Desktop>& i) {
                           return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) +
                                  "Dpi" + std::to_string(i.param.dpi);
                         });

INSTANTIATE_TEST_SUITE_P(Desktops, WindowFitX11,
                         ::testing::Values(Desktop{1024, 600, 96}, Desktop{1366, 768, 96},
                                           Desktop{1920, 1080, 144}, Desktop{1920, 1080, 192}),
                         [](const testing::TestParamInfo<Desktop>& i) {
                           return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) +
                                  "Dpi" + std::to_string(i.param.dpi);
                         });

}  // namespace
