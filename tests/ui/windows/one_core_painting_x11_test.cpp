// The process on one core, as on a small machine or a container with one CPU:
// Qt's raster engine then has a single thread in its pool to split its fills
// across, and waits for them. A capture whose history another process holds
// and a download on a line that went quiet must leave every window painting,
// the capture must end with its file and a word about the history, and the
// download must stop at Cancel.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <filesystem>
#include <memory>
#include <string>

#include "app/history/library.hpp"
#include "app/screenshot/naming.hpp"
#include "core/files.hpp"
#include "flows_x11_support.hpp"
#include "support/cores.hpp"
#include "support/foreign_lock.hpp"
#include "support/sandbox.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/updater/updater.hpp"
#include "updater/feed_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = orvel_ui::windows::updater;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace std::chrono_literals;

// Every thread of this process, those to come included, on one core; Qt's
// pool, made before, gets the one thread a one-core process gives it.
void pin_process_to_one_core() {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const cpu_set_t one = test_support::first_core_of(all);
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    const pid_t tid = std::stoi(task.path().filename().string());
    (void)::sched_setaffinity(tid, sizeof one, &one);
  }
  ASSERT_EQ(QThread::idealThreadCount(), 1);
  QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
}

// A window that repaints on a timer, with the fills Qt splits across its
// pool: a gradient and a picture scaled smoothly over its whole area.
class PaintProbe : public QWidget {
 public:
  PaintProbe() : picture_(320, 240, QImage::Format_ARGB32_Premultiplied) {
    picture_.fill(Qt::darkCyan);
    // Above the screen's pattern (a window of its own that no manager
    // stacks) and away from what the capture takes.
    setWindowFlag(Qt::X11BypassWindowManagerHint);
    setGeometry(picker_test::kMonitorW + 100, 100, 800, 600);
    timer_.setInterval(15);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    timer_.start();
  }
  int paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, QColor(paints_ % 256, 40, 90));
    gradient.setColorAt(1, Qt::white);
    p.fillRect(rect(), gradient);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(0.5);
    p.drawImage(rect(), picture_);
    ++paints_;
  }

 private:
  QImage picture_;
  QTimer timer_;
  int paints_ = 0;
};

class OneCorePainting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }

  void SetUp() override {
    i18n::init("en-US");
    pin_process_to_one_core();
    probe_ = std::make_unique<PaintProbe>();
    probe_->show();
    probe_->raise();
    ASSERT_TRUE(picker_test::wait_for([&] { return probe_->paints() > 0; }, 30s));
  }
  void TearDown() override {
    work_pool().waitForDone(60000);
    wait_pool().waitForDone(60000);
    close_shot_toast();
    probe_.reset();
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state::set_app_state(nullptr);
    state_.reset();
  }

  // Whether the probe paints `n` more times before `over` holds.
  bool paints_before(int n, const std::function<bool()>& over) {
    const int from = probe_->paints();
    picker_test::wait_for([&] { return probe_->paints() >= from + n || over(); }, 60s);
    return probe_->paints() >= from + n && !over();
  }

  std::unique_ptr<PaintProbe> probe_;
  std::unique_ptr<AppState> state_;
};

TEST_F(OneCorePainting, AHeldHistoryLeavesWindowsPaintingAndKeepsTheShot) {
  test_support::TempDir folder("held-history");
  auto settings = flows_test::quiet_capture_settings(folder.path());
  settings.screenshot.auto_save_to_file = true;
  state_ = std::make_unique<AppState>(settings, nullptr);
  state_->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  state::set_app_state(state_.get());
  test_support::ForeignHistoryLock lock(folder.path());
  ASSERT_TRUE(lock.held());

  run_shot_capture_from(*state_, LiveSource::Area{40, 60, 120, 90});
  auto saved = [&]() -> std::optional<fs::path> {
    for (const auto& e : fs::directory_iterator(folder.path()))
      if (e.path().extension() == ".png") return e.path();
    return std::nullopt;
  };
  ASSERT_TRUE(picker_test::wait_for([&] { return saved().has_value(); }, 60s)) << "the capture saves first";
  // The capture now waits on the history: the windows paint on meanwhile.
  EXPECT_TRUE(paints_before(5, [&] { return !state_->latest_shot.empty(); }))
      << "the probe stopped painting while the capture waited for the history";

  // Past the wait the shot is presented, with a word about its history entry.
  ASSERT_TRUE(picker_test::wait_for([&] { return !state_->latest_shot.empty(); }, 60s));
  ASSERT_NE(current_shot_toast(), nullptr);
  EXPECT_EQ(current_shot_toast()->message(), i18n::t("shot-history-busy"));
  EXPECT_TRUE(current_shot_toast()->is_notice());
  EXPECT_FALSE(state_->last_error.has_value());
  ASSERT_TRUE(state_->latest_shot.saved_path());
  EXPECT_EQ(*state_->latest_shot.saved_path(), *saved());
  QImage img(QString::fromStdString(saved()->string()));
  ASSERT_EQ(img.size(), QSize(120, 90));
  EXPECT_EQ(flows_test::pattern_mismatches(img, 40, 60), 0);

  // The entry waits for the lock, and is written once the other program
  // lets go.
  const fs::path index = folder.path() / ".orvel-shots.json";
  const std::string name = saved()->filename().string();
  auto indexed = [&] {
    return orvel_core::files::read_all(index).value_or("").find(name) != std::string::npos;
  };
  EXPECT_FALSE(indexed());
  lock.let_go();
  EXPECT_TRUE(picker_test::wait_for(indexed, 60s)) << orvel_core::files::read_all(index).value_or("(none)");
}

TEST_F(OneCorePainting, AHeldHistoryLeavesTheHistoryWindowPaintingAndItsFilesInPlace) {
  test_support::TempDir folder("held-history-window");
  state_ = std::make_unique<AppState>(flows_test::quiet_capture_settings(folder.path()), nullptr);
  state::set_app_state(state_.get());
  auto library = orvel_app::history::ScreenshotLibrary::read(folder.path(), 30);
  QImage picture(24, 16, QImage::Format_RGB32);
  picture.fill(Qt::darkRed);
  for (const char* name : {"older.png", "newer.png"}) {
    const fs::path p = folder.path() / name;
    ASSERT_TRUE(picture.save(QString::fromStdString(p.string()), "PNG"));
    orvel_app::history::ShotEntry e;
    e.path = p;
    e.created_unix = orvel_app::screenshot::unix_now();
    e.width = 24;
    e.height = 16;
    ASSERT_TRUE(library.record(e));
  }
  ShotHistoryView* history = open_shot_history(*state_);
  ASSERT_NE(history, nullptr);
  ASSERT_TRUE(picker_test::wait_for([&] { return history->rows().size() == 2; }, 60s));

  test_support::ForeignHistoryLock lock(folder.path());
  ASSERT_TRUE(lock.held());
  const HistoryRow row = history->rows()[0];
  history->delete_row(row);
  EXPECT_EQ(history->rows().size(), 1u) << "the row goes at once";
  auto refused = [&] {
    return current_shot_toast() && current_shot_toast()->message() == i18n::t("shot-history-delete-busy");
  };
  EXPECT_TRUE(paints_before(5, refused))
      << "the probe stopped painting while the delete waited for the history";
  ASSERT_TRUE(picker_test::wait_for(refused, 60s));
  EXPECT_TRUE(fs::exists(row.path)) << "nothing is deleted past the lock";
  ASSERT_TRUE(picker_test::wait_for([&] { return history->rows().size() == 2; }, 60s))
      << "the list is read again and shows the row that stayed";

  lock.let_go();
  history->delete_row(history->rows()[0]);
  EXPECT_TRUE(picker_test::wait_for([&] { return !fs::exists(row.path); }, 60s));
}

TEST_F(OneCorePainting, AStalledDownloadLeavesWindowsPaintingAndStopsAtCancel) {
  // A server that takes the connection and never says a word: the kernel
  // completes the handshake, nobody accepts.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  test_support::TempDir home("stalled-download");
  test_support::EnvGuard env{"ORVEL_UPDATES_DIR"};
  test_support::set_env("ORVEL_UPDATES_DIR", (home.path() / "updates").string());
  orvel_app::settings::Settings settings;
  settings.advanced.update_url = base + "/feed.json";
  state_ = std::make_unique<AppState>(settings, nullptr);
  state::set_app_state(state_.get());
  orvel_updater::AvailableUpdate update{updater_test::sample_manifest(base + "/pkg.tar"), false};

  up::UpdaterView view(state_.get(), update);
  view.resize(460, 320);
  view.show();
  view.start_download(update);
  ASSERT_EQ(view.phase().kind, up::UpdaterPhase::Kind::Downloading);
  EXPECT_TRUE(paints_before(5, [&] { return view.phase().kind != up::UpdaterPhase::Kind::Downloading; }))
      << "the probe stopped painting while the download waited";

  auto* cancel = view.findChild<QWidget*>("updater-cancel");
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(
      picker_test::wait_for([&] { return view.phase().kind != up::UpdaterPhase::Kind::Downloading; }, 60s));
  EXPECT_EQ(view.phase().kind, up::UpdaterPhase::Kind::Available) << view.phase().message.toStdString();
  EXPECT_TRUE(paints_before(5, [] { return false; })) << "painting goes on after the cancel";
  ::close(listener);
}

}  // namespace
