// The UI layer's conventions on the offscreen platform: background work
// delivered to live receivers only, element lookup, window options.
#include <gtest/gtest.h>
#include <pthread.h>

#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <atomic>
#include <expected>
#include <latch>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/app_global.hpp"
#include "ui/background.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/window_error.hpp"

namespace {

using namespace orvel_ui;

class FoundationCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::gallery::app(); }
  // Runs every queued job to its end and delivers what it posted.
  static void drain() {
    orvel_ui::work_pool().waitForDone();
    QCoreApplication::sendPostedEvents();
  }
};

TEST_F(FoundationCore, BackgroundResultArrivesOnTheUiThread) {
  QObject receiver;
  QThread* delivered_on = nullptr;
  QThread* worked_on = nullptr;
  int value = 0;
  run_in_background(
      &receiver,
      [&] {
        worked_on = QThread::currentThread();
        return 42;
      },
      [&](int v) {
        delivered_on = QThread::currentThread();
        value = v;
      });
  EXPECT_TRUE(QTest::qWaitFor([&] { return value != 0; }, 10000));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(delivered_on, QCoreApplication::instance()->thread());
  EXPECT_NE(worked_on, QCoreApplication::instance()->thread());
}

// Work that throws (a decode out of memory) ends nothing but itself: its
// caller hears the failure its result type can say, and the pool goes on.
TEST_F(FoundationCore, BackgroundWorkThatThrowsDeliversItsFailure) {
  QObject receiver;
  std::optional<std::optional<int>> maybe;
  std::optional<std::expected<int, std::string>> expected;
  std::optional<bool> flag;
  run_in_background(
      &receiver, []() -> std::optional<int> { throw std::bad_alloc(); },
      [&](std::optional<int> v) { maybe = v; });
  run_in_background(
      &receiver, []() -> std::expected<int, std::string> { throw std::runtime_error("decoder gave up"); },
      [&](std::expected<int, std::string> v) { expected = std::move(v); });
  run_in_background(
      &receiver, []() -> bool { throw 7; }, [&](bool v) { flag = v; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return maybe && expected && flag; }, 10000));
  ASSERT_TRUE(maybe && expected && flag);
  EXPECT_FALSE(maybe->has_value());
  ASSERT_FALSE(expected->has_value());
  EXPECT_EQ(expected->error(), "decoder gave up");
  EXPECT_FALSE(*flag);
  int after = 0;
  run_in_background(
      &receiver, [] { return 5; }, [&](int v) { after = v; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return after == 5; }, 10000));
}

// A take's jobs run on the pool for jobs that wait, and one that throws (an
// encoder process gone, a disk full) still answers its caller: with the
// failure its result type makes of the exception, as a start's outcome does.
TEST_F(FoundationCore, WorkOnTheWaitPoolThatThrowsDeliversTheFailureItsTypeSays) {
  struct Outcome {
    bool started = false;
    std::optional<std::string> error;
    static Outcome failed(std::string why) { return Outcome{false, std::move(why)}; }
  };
  QObject receiver;
  std::string worked_on;
  std::optional<Outcome> outcome;
  run_on(
      wait_pool(), &receiver,
      [&]() -> Outcome {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        worked_on = name;
        throw std::runtime_error("the encoder process went away");
      },
      [&](Outcome o) { outcome = std::move(o); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->started);
  EXPECT_EQ(outcome->error, "the encoder process went away");
  EXPECT_EQ(worked_on, "glimara-wait");
}

TEST_F(FoundationCore, BackgroundResultIsDroppedWhenTheReceiverIsGone) {
  auto receiver = std::make_unique<QObject>();
  std::latch release(1);
  std::atomic<bool> worked = false;
  bool delivered = false;
  run_in_background(
      receiver.get(),
      [&] {
        release.wait();
        worked = true;
        return std::string("late");
      },
      [&](std::string) { delivered = true; });
  receiver.reset();  // the view closes while the work runs
  release.count_down();
  drain();
  EXPECT_TRUE(worked);
  EXPECT_FALSE(delivered);
}

TEST_F(FoundationCore, BackgroundResultOfAnOldGenerationIsDropped) {
  QObject receiver;
  Generation generation;
  generation.next();
  std::latch release(1);
  int delivered = 0;
  run_in_background(
      &receiver, [&] { release.wait(); }, [&] { ++delivered; }, &generation);
  generation.next();  // the user moved on before the work finished
  release.count_down();
  drain();
  EXPECT_EQ(delivered, 0);

  run_in_background(
      &receiver, [] {}, [&] { ++delivered; }, &generation);
  drain();
  EXPECT_EQ(delivered, 1);
}

// Jobs that wait (a lock, a disk, a line gone quiet) run on threads of the
// application's own pools, never on the pool Qt paints with; three held at
// once leave the next job running, and Qt's pool idle.
TEST_F(FoundationCore, HeldJobsLeaveQtsPoolFreeAndTheNextJobRunning) {
  QObject receiver;
  std::latch release(1);
  std::atomic<int> held{0};
  for (int i = 0; i < 3; ++i) {
    run_in_background(
        &receiver,
        [&] {
          ++held;
          release.wait();
        },
        [] {});
  }
  std::atomic<bool> waited = false;
  wait_pool().start([&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    waited = std::string(name) == "glimara-wait";
  });
  std::string worker;
  run_in_background(
      &receiver,
      [] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name);
      },
      [&](std::string name) { worker = std::move(name); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return !worker.empty() && held == 3; }, 30000));
  EXPECT_EQ(worker, "glimara-work");
  EXPECT_TRUE(wait_pool().waitForDone(30000));
  EXPECT_TRUE(waited);
  EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
  release.count_down();
  drain();
}

// A view with one drawn element besides its child widgets.
class SampleView : public View {
 public:
  SampleView() {
    auto* layout = new QVBoxLayout(this);
    auto* row = new QWidget(this);
    row->setObjectName("row");
    auto* inner = new QVBoxLayout(row);
    auto* label = new QLabel("Label", row);
    label->setObjectName("row-label");
    inner->addWidget(label);
    layout->addWidget(row);
    resize(200, 120);
  }
  std::optional<QRect> element_rect(QStringView id) const override {
    if (id == u"dot") return QRect(4, 4, 8, 8);
    return View::element_rect(id);
  }
  int syncs = 0;
  StateChanges seen;
  void sync() override {
    ++syncs;
    seen = changed_parts();
  }
};

class Changing : public QObject {
  Q_OBJECT
 signals:
  void changed();
};

TEST_F(FoundationCore, ElementsAreFoundByIdWhetherWidgetOrDrawn) {
  SampleView view;
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QWidget* label = find_element(&view, u"row-label");
  ASSERT_NE(label, nullptr);
  const auto rect = view.element_rect(u"row-label");
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ(rect->topLeft(), label->mapTo(&view, QPoint(0, 0)));
  EXPECT_EQ(rect->size(), label->size());
  EXPECT_EQ(view.element_rect(u"dot"), QRect(4, 4, 8, 8));
  EXPECT_FALSE(view.element_rect(u"missing").has_value());

  // Through a plain widget that holds the view, drawn elements included.
  QWidget holder;
  auto* layout = new QVBoxLayout(&holder);
  layout->setContentsMargins(10, 20, 0, 0);
  auto* nested = new SampleView;
  layout->addWidget(nested);
  holder.resize(300, 200);
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  EXPECT_EQ(element_rect_in(&holder, u"dot"), QRect(14, 24, 8, 8));
}

TEST_F(FoundationCore, FollowSyncsOnEveryChange) {
  SampleView view;
  Changing state;
  // A plain changed() is a change of every part, whichever the view follows.
  ASSERT_TRUE(view.follow(&state, StateChange::Shot));
  emit state.changed();
  emit state.changed();
  EXPECT_EQ(view.syncs, 2);
  EXPECT_EQ(view.seen, kAllStateChanges);
  EXPECT_EQ(view.followed_syncs(), 2u);
  QObject no_signal;
  EXPECT_FALSE(view.follow(&no_signal, kAllStateChanges));
}

// Views and the shell reach one and the same state object, and a view
// following it syncs on its changes.
TEST_F(FoundationCore, TheApplicationStateHasOneAccessor) {
  EXPECT_EQ(app_state(), nullptr);
  test_support::EnvGuard env{"HOME", "XDG_CONFIG_HOME"};
  test_support::TempDir home("foundation-state");
  test_support::set_env("HOME", home.path().string());
  test_support::set_env("XDG_CONFIG_HOME", (home.path() / ".config").string());
  orvel_app::settings::Settings settings;
  settings.advanced.recordings_folder = home.path();
  settings.general.locale = "en-US";
  AppState state(settings, nullptr);
  state::set_app_state(&state);
  EXPECT_EQ(app_state(), &state);
  install_app_state(nullptr);
  EXPECT_EQ(state::app_state_if_any(), nullptr);
  install_app_state(&state);
  EXPECT_EQ(&state::app_state(), &state);

  SampleView view;
  ASSERT_TRUE(view.follow(app_state(), kAllStateChanges));
  app_state()->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(view.syncs, 1);

  // A view that shows some parts of the state syncs on their changes only,
  // and learns which of them changed.
  SampleView bar_view;
  ASSERT_TRUE(bar_view.follow(app_state(), StateChange::Bar | StateChange::Settings));
  app_state()->notify(StateChange::Recording);
  EXPECT_EQ(bar_view.syncs, 0);
  app_state()->notify(StateChange::Bar | StateChange::Recording);
  EXPECT_EQ(bar_view.syncs, 1);
  EXPECT_EQ(bar_view.seen, StateChange::Bar | StateChange::Recording);
  app_state()->notify(orvel_ui::kAllStateChanges);
  EXPECT_EQ(bar_view.syncs, 2);
  EXPECT_EQ(bar_view.seen, kAllStateChanges);
  // A sync the view asks for itself carries no change.
  bar_view.sync();
  EXPECT_EQ(bar_view.seen, StateChanges());
  EXPECT_EQ(view.syncs, 4);
  install_app_state(nullptr);
}

TEST_F(FoundationCore, WindowOptionsShapeTheTopLevelWindow) {
  struct Case {
    const char* name;
    WindowOptions options;
    Qt::WindowType type;
    bool frameless;
    bool on_top;
  };
  WindowOptions normal;
  normal.title = "Settings";
  normal.bounds = QRect(100, 80, 400, 300);
  normal.min_size = QSize(320, 240);
  normal.resizable = true;
  WindowOptions bar;
  bar.title = "Orvel Record Bar";
  bar.title_bar = false;
  bar.kind = WindowKind::PopUp;
  bar.level = WindowLevel::Bar;
  bar.background = WindowBackground::Blurred;
  bar.focus = false;
  bar.bounds = QRect(300, 900, 490, 56);
  WindowOptions picker;
  picker.title = "Orvel Overlay 1";
  picker.full_screen_picker = true;
  picker.kind = WindowKind::PopUp;
  picker.background = WindowBackground::Transparent;
  const Case cases[] = {
      {"normal", normal, Qt::Window, false, false},
      {"bar", bar, Qt::Tool, true, true},
      {"picker", picker, Qt::Window, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* view = open_window(std::make_unique<SampleView>(), c.options);
    QPointer<QWidget> window = view->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), c.options.title);
    EXPECT_EQ(window->accessibleName(), c.options.title);
    EXPECT_EQ(window->windowType(), c.type);
    EXPECT_EQ(window->windowFlags().testFlag(Qt::FramelessWindowHint), c.frameless);
    EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.on_top);
    EXPECT_EQ(window_options_of(view), window_options_of(window));
    ASSERT_NE(window_options_of(view), nullptr);
    if (c.options.full_screen_picker) {
      EXPECT_TRUE(window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
      EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->geometry());
    } else {
      EXPECT_EQ(window->size(), c.options.bounds->size());
    }
    if (!c.options.resizable && !c.options.full_screen_picker) {
      EXPECT_EQ(window->minimumSize(), window->maximumSize());
      resize_window(view, QSize(500, 60));
      EXPECT_EQ(window->size(), QSize(500, 60));
    } else if (c.options.resizable) {
      EXPECT_EQ(window->minimumSize(), c.options.min_size);
    }
    window->close();  // closing deletes the window and its view
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
  }
}

// A window that cannot be opened leaves nothing behind and its reason is
// there for the error line; the next window that opens clears it.
TEST_F(FoundationCore, AWindowThatCannotOpenLeavesNothingAndSaysWhy) {
  WindowOptions o;
  o.title = "Nothing";
  o.bounds = QRect(10, 10, 120, 80);
  const auto windows = QApplication::topLevelWidgets().size();
  EXPECT_EQ(open_window(std::unique_ptr<SampleView>(), o), nullptr);
  EXPECT_EQ(last_window_error(), "no view to show");
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windows) << "no empty frame is left open";

  auto* view = open_window(std::make_unique<SampleView>(), o);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(last_window_error().empty());
  QPointer<QWidget> window = view->window();
  window->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
}

}  // namespace

#include "foundation_core_ui_test.moc"
