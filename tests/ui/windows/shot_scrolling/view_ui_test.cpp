// The scrolling-capture bar and preview through a whole run, on a desktop
// that the test draws itself (a long page that moves when the session
// scrolls it), plus gallery pictures of both windows in both themes and
// languages. The real X11 path is scrolling_x11_test.cpp.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/page_picture.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/own_snapshot/own_snapshot.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_scrolling/scroll_preview.hpp"
#include "ui/windows/shot_scrolling/shot_scrolling.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"
#include "ui/windows/wiring.hpp"
#include "ui/wiring.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_ui::windows::shot_scrolling;
using namespace std::chrono_literals;
namespace gallery = test_support::gallery;
namespace screenshot = orvel_app::screenshot;
using page_picture::Picture;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A desktop of one long page seen through the capture area: wheel steps move
// it by `step` rows while `moves` is on; `held` keeps every step waiting, so
// that a run stays in progress as long as a test needs.
class PageHost final : public screenshot::ScrollHost {
 public:
  PageHost(Picture page, uint32_t width, uint32_t height, uint32_t step)
      : page_(std::move(page)), width_(width), height_(height), step_(step) {}

  std::atomic<bool> moves{true};
  std::atomic<bool> held{false};
  std::atomic<uint32_t> steps{0};

  bool can_drive_scrolling() override { return true; }
  orvel_capture::CaptureResult<orvel_capture::StillImage> capture(
      const orvel_capture::LiveSource& area) override {
    const auto* a = area.get_if<orvel_capture::LiveSource::Area>();
    orvel_capture::StillImage still;
    still.width = width_;
    still.height = height_;
    still.rect = {double(a->x), double(a->y), double(a->width), double(a->height)};
    std::lock_guard lock(mutex_);
    still.bgra = page_.crop(0, offset_, width_, height_);
    return still;
  }
  void hide_pointer() override {}
  void show_pointer() override {}
  std::optional<orvel_capture::ScrollTarget> focus_target(double, double) override { return std::nullopt; }
  int32_t remembered_target_pid() override { return 0; }
  std::optional<std::string> bundle_id(int32_t) override { return std::nullopt; }
  void activate(int32_t) override {}
  void move_pointer(double, double) override {}
  void scroll_step(bool) override {
    while (held.load()) std::this_thread::sleep_for(2ms);
    ++steps;
    if (!moves.load()) return;
    std::lock_guard lock(mutex_);
    offset_ = std::min(offset_ + step_, page_.height - height_);
  }
  // The session's waits are for a real desktop; this one is ready at once.
  void sleep(std::chrono::milliseconds) override { std::this_thread::sleep_for(1ms); }
  void log(std::string_view) override {}

  // The user scrolls by hand.
  void scroll_to(uint32_t y) {
    std::lock_guard lock(mutex_);
    offset_ = std::min(y, page_.height - height_);
  }

 private:
  std::mutex mutex_;
  Picture page_;
  uint32_t width_;
  uint32_t height_;
  uint32_t step_;
  uint32_t offset_ = 0;
};

constexpr uint32_t kW = 160;
constexpr uint32_t kH = 120;
const ScrollArea kArea{200, 150, kW, kH};

Picture page(uint32_t rows) { return Picture::noise(kW, rows, 4242 + rows); }

class ScrollingView : public ::testing::Test {
 protected:
  void SetUp() override {
    gallery::app();
    i18n::init("en-US");
    test_support::set_env("HOME", home_.path().string());
    test_support::set_env("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    orvel_app::settings::Settings s;
    s.screenshot.save_dir = (home_.path() / "shots").string();
    s.screenshot.auto_save_to_file = false;
    s.screenshot.overlay_enabled = false;
    s.screenshot.auto_copy_to_clipboard = false;
    state_ = std::make_unique<AppState>(s, nullptr);
    state_->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    state::set_app_state(state_.get());
    services_->focus_target = [](double, double) {};
    services_->can_drive_scrolling = [] { return true; };
    services_->open_accessibility_settings = [this] { ++settings_opened_; };
  }
  void TearDown() override {
    if (host_) host_->held = false;
    close_shot_scroller(*state_);
    orvel_ui::work_pool().waitForDone(30000);
    QCoreApplication::processEvents();
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state::set_app_state(nullptr);
    state_.reset();
  }

  ShotScrollBarView* open_bar(std::shared_ptr<PageHost> host) {
    host_ = host;
    services_->scroll_host = [host]() -> std::shared_ptr<orvel_app::screenshot::ScrollHost> { return host; };
    open_shot_scroller_ex(*state_, kArea, false, false);
    return current_scroll_bar(*state_);
  }

  void click(ShotScrollBarView* bar, const char* id) {
    QWidget* w = find_element(bar, QString::fromLatin1(id));
    ASSERT_NE(w, nullptr) << id;
    ASSERT_TRUE(w->isVisible()) << id;
    QTest::mouseClick(w, Qt::LeftButton);
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME"};
  test_support::TempDir home_{"scrolling-view"};
  std::unique_ptr<AppState> state_;
  std::shared_ptr<PageHost> host_;
  // The desktop as each test wants it (the page host, scrolling access).
  orvel_ui::wiring::TestDouble<CaptureServices> services_;
  // The application's own flows: the finished run is presented through them.
  orvel_ui::wiring::TestDouble<WindowFlows> flows_{make_window_flows()};
  int settings_opened_ = 0;
};

TEST_F(ScrollingView, StartScrollsToTheEndAndPresentsThePageAsOneShot) {
  auto* bar = open_bar(std::make_shared<PageHost>(page(600), kW, kH, 40));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->mode(), ScrollBarMode::Ready);
  EXPECT_EQ(bar->state_text(), "Area selected");
  click(bar, "shot-scroll-start");
  EXPECT_EQ(bar->mode(), ScrollBarMode::Auto);
  EXPECT_EQ(bar->state_text(), "Scrolling…");
  ASSERT_NE(current_scroll_preview(*state_), nullptr) << "the preview opens with the run";
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }));
  const CapturedShot shot = *state_->latest_shot.whole();
  EXPECT_EQ(shot.mode, ShotMode::Scrolling);
  ASSERT_EQ(shot.width, kW);
  ASSERT_EQ(shot.height, 600u) << "the whole page";
  EXPECT_EQ(*shot.pixels, page(600).bgra);
  EXPECT_EQ(shot.rect, (CaptureRect{200, 150, kW, kH}));
  EXPECT_EQ(current_scroll_bar(*state_), nullptr) << "the bar closes when the shot is presented";
  EXPECT_EQ(current_scroll_preview(*state_), nullptr);
}

TEST_F(ScrollingView, WithAutoSaveTheStitchedPngIsWrittenBeforeTheShotIsPresented) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.auto_save_to_file = true; });
  auto* bar = open_bar(std::make_shared<PageHost>(page(600), kW, kH, 40));
  click(bar, "shot-scroll-start");
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }));
  const CapturedShot shot = *state_->latest_shot.whole();
  ASSERT_TRUE(shot.saved_path.has_value());
  EXPECT_EQ(shot.saved_path->parent_path(), home_.path() / "shots");
  const QImage file(QString::fromStdString(shot.saved_path->string()));
  ASSERT_EQ(file.size(), QSize(kW, 600)) << "the whole stitched page is in the file";
  const Picture p = page(600);
  const uint8_t* px = p.bgra.data() + (size_t{599} * kW + 7) * 4;
  EXPECT_EQ(file.pixelColor(7, 599), QColor(px[2], px[1], px[0])) << "its last row is the page's";
}

TEST_F(ScrollingView, ASaveThatFailsClosesEverythingAndSaysSo) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.auto_save_to_file = true; });
  // A plain file where the screenshot folder should be.
  { std::ofstream(home_.path() / "shots") << "x"; }
  auto* bar = open_bar(std::make_shared<PageHost>(page(600), kW, kH, 40));
  click(bar, "shot-scroll-start");
  ASSERT_TRUE(wait_for([&] { return current_shot_toast() != nullptr; }));
  EXPECT_EQ(current_shot_toast()->message(), i18n::t("shot-scroll-failed"));
  EXPECT_FALSE(state_->latest_shot) << "no shot is shown";
  EXPECT_EQ(current_scroll_bar(*state_), nullptr);
  EXPECT_EQ(current_scroll_preview(*state_), nullptr);
}

TEST_F(ScrollingView, PreviewGrowsWhileTheRunGoesAndStopKeepsWhatWasStitched) {
  auto host = std::make_shared<PageHost>(page(4000), kW, kH, 40);
  auto* bar = open_bar(host);
  click(bar, "shot-scroll-start");
  ShotScrollPreviewView* preview = current_scroll_preview(*state_);
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(wait_for([&] { return preview->revision() >= 4; })) << "the preview follows the stitcher";
  host->held = true;
  const QImage grown = preview->image();
  EXPECT_EQ(grown.width(), 160);
  EXPECT_GT(grown.height(), 120);
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(std::string(locale));
    bar->sync();
    gallery::save(*bar, std::string("scroll-bar-running-") + locale, true);
  }
  i18n::init("en-US");
  gallery::save(*preview, "scroll-preview-growing", true);
  click(bar, "shot-scroll-stop");
  host->held = false;
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }));
  const CapturedShot shot = *state_->latest_shot.whole();
  EXPECT_LT(shot.height, 4000u);
  EXPECT_GT(shot.height, 120u);
  EXPECT_EQ(*shot.pixels, page(4000).crop(0, 0, kW, shot.height)) << "the top of the page, as far as it went";
}

TEST_F(ScrollingView, AnAutoRunThatNeverMovesFallsBackToManualScrolling) {
  auto host = std::make_shared<PageHost>(page(600), kW, kH, 40);
  host->moves = false;
  auto* bar = open_bar(host);
  click(bar, "shot-scroll-start");
  ASSERT_TRUE(wait_for([&] { return bar->mode() == ScrollBarMode::Ready; }));
  EXPECT_EQ(bar->state_text(), i18n::t("shot-scroll-try-manual"));
  EXPECT_EQ(bar->run_alive(), nullptr);
  EXPECT_EQ(current_scroll_preview(*state_), nullptr) << "the preview closes";
  EXPECT_FALSE(state_->latest_shot) << "nothing is presented";
  gallery::save(*bar, "scroll-bar-try-manual", true);

  // The Manual control: the user scrolls, Done ends it.
  host->moves = true;
  click(bar, "shot-scroll-manual");
  EXPECT_EQ(bar->mode(), ScrollBarMode::Manual);
  EXPECT_EQ(bar->state_text(), "Scroll the area, then Done");
  gallery::save(*bar, "scroll-bar-manual-en-US", true);
  ShotScrollPreviewView* preview = current_scroll_preview(*state_);
  ASSERT_NE(preview, nullptr);
  // The run's first frame is where the page starts: on a loaded machine the
  // worker may not have taken it yet, and a scroll before it moves the start.
  ASSERT_TRUE(wait_for([&] { return preview->revision() >= 1; }));
  for (uint32_t y = 60; y <= 300; y += 60) {
    const uint64_t seen = preview->revision();
    host->scroll_to(y);
    ASSERT_TRUE(wait_for([&] { return preview->revision() > seen; })) << "at " << y;
  }
  const uint32_t steps_before = host->steps.load();
  click(bar, "shot-scroll-done");
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }));
  EXPECT_EQ(host->steps.load(), steps_before) << "a manual run posts no wheel steps";
  EXPECT_EQ(state_->latest_shot.whole()->height, 420u);
  EXPECT_EQ(*state_->latest_shot.whole()->pixels, page(600).crop(0, 0, kW, 420));
}

TEST_F(ScrollingView, CancelDuringARunClosesEverythingAndPresentsNothing) {
  auto host = std::make_shared<PageHost>(page(4000), kW, kH, 40);
  auto* bar = open_bar(host);
  click(bar, "shot-scroll-start");
  ShotScrollPreviewView* preview = current_scroll_preview(*state_);
  ASSERT_TRUE(wait_for([&] { return preview->revision() >= 2; }));
  auto alive = bar->run_alive();
  auto flags = bar->run_flags();
  click(bar, "shot-scroll-cancel-m");
  EXPECT_FALSE(alive->load()) << "the run is retired at once";
  EXPECT_TRUE(flags->stop->load());
  ASSERT_TRUE(wait_for([&] {
    return current_scroll_bar(*state_) == nullptr &&
           !state_->registry.registered(WindowSlot::ShotScrollPreview);
  }));
  orvel_ui::work_pool().waitForDone(30000);
  QCoreApplication::processEvents();
  EXPECT_FALSE(state_->latest_shot);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "shots")) << "no file";
}

TEST_F(ScrollingView, StartWithoutScrollingAccessOpensTheSettingsLinkAndStaysReady) {
  services_->can_drive_scrolling = [] { return false; };
  auto* bar = open_bar(std::make_shared<PageHost>(page(600), kW, kH, 40));
  click(bar, "shot-scroll-start");
  EXPECT_EQ(bar->mode(), ScrollBarMode::Ready);
  EXPECT_EQ(settings_opened_, 1);
  EXPECT_EQ(bar->state_text(), i18n::t("shot-scroll-need-ax"));
  EXPECT_EQ(bar->run_alive(), nullptr) << "no run starts";
  EXPECT_EQ(current_scroll_preview(*state_), nullptr);
  // Start while not Ready does nothing.
  bar->start_manual();
  auto alive = bar->run_alive();
  bar->start_auto();
  EXPECT_EQ(bar->run_alive(), alive);
}

TEST_F(ScrollingView, ANewerRunRetiresTheOlderOneAndOnlyItsOutcomeCounts) {
  auto host = std::make_shared<PageHost>(page(2000), kW, kH, 40);
  host->held = true;
  auto* bar = open_bar(host);
  bar->start(false);
  auto first_alive = bar->run_alive();
  auto first_flags = bar->run_flags();
  bar->start(true);
  EXPECT_FALSE(first_alive->load());
  EXPECT_TRUE(first_flags->stop->load());
  EXPECT_TRUE(bar->run_alive()->load());
  // Done once the manual session has its first frame.
  ASSERT_TRUE(wait_for([&] {
    auto* preview = current_scroll_preview(*state_);
    return preview && preview->revision() >= 1;
  }));
  host->moves = false;
  host->held = false;
  bar->stop_run();
  ASSERT_TRUE(wait_for([&] { return !state_->latest_shot.empty(); }));
  orvel_ui::work_pool().waitForDone(30000);
  QCoreApplication::processEvents();
  EXPECT_EQ(state_->latest_shot.whole()->height, kH)
      << "the manual run's single frame, not the automatic one";
}

TEST_F(ScrollingView, GalleryBarAndPreviewInBothThemesAndLanguages) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(std::string(locale));
    for (auto theme : {orvel_app::settings::ThemeMode::Light, orvel_app::settings::ThemeMode::Dark}) {
      state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) { s.general.theme = theme; });
      const std::string suffix =
          std::string("-") + locale + (theme == orvel_app::settings::ThemeMode::Dark ? "-dark" : "-light");
      ShotScrollBarView bar(*state_, kArea, false, false);
      gallery::save(bar, "scroll-bar-ready" + suffix, true);
      // Every control fits inside the bar.
      for (const char* id : {"shot-scroll-start", "shot-scroll-manual", "shot-scroll-cancel"}) {
        const auto r = element_rect_in(&bar, QString::fromLatin1(id));
        ASSERT_TRUE(r) << id;
        EXPECT_TRUE(bar.rect().contains(*r)) << id << suffix;
      }
      bar.reset_to_ready(i18n::t("shot-scroll-failed"));
      EXPECT_GE(bar.width(), ShotScrollBarView::kWidth) << "a long message widens the bar";
      gallery::save(bar, "scroll-bar-failed" + suffix, true);

      auto slot = std::make_shared<ScrollPreviewSlot>();
      {
        const Picture p = page(900);
        std::lock_guard lock(slot->mutex);
        slot->preview = orvel_app::scrolling::fit_preview(p.bgra, p.width, p.height, 200, 100000, 3);
      }
      ShotScrollPreviewView preview(*state_, kArea, slot, false);
      ASSERT_TRUE(preview.refresh_preview());
      EXPECT_FALSE(preview.refresh_preview()) << "the same revision is never copied twice";
      preview.sync();
      gallery::save(preview, "scroll-preview" + suffix, true);
      const QRectF box = preview.image_box();
      EXPECT_DOUBLE_EQ(box.width(), 200);
      EXPECT_DOUBLE_EQ(box.bottom(), preview.height() - 8) << "the newest rows are in view";
    }
  }
  i18n::init("en-US");
}

TEST_F(ScrollingView, PreviewIgnoresAShortSlotImageAndKeepsThePreviousOne) {
  auto slot = std::make_shared<ScrollPreviewSlot>();
  ShotScrollPreviewView preview(*state_, kArea, slot, false);
  EXPECT_FALSE(preview.refresh_preview()) << "an empty slot";
  {
    std::lock_guard lock(slot->mutex);
    slot->preview = orvel_app::scrolling::ScrollPreview{std::vector<uint8_t>(4 * 4 * 4, 200), 4, 4, 1};
  }
  ASSERT_TRUE(preview.refresh_preview());
  {
    std::lock_guard lock(slot->mutex);
    slot->preview = orvel_app::scrolling::ScrollPreview{std::vector<uint8_t>(10, 1), 4, 4, 2};
  }
  EXPECT_FALSE(preview.refresh_preview());
  EXPECT_EQ(preview.revision(), 1u);
  EXPECT_EQ(preview.image().size(), QSize(4, 4));
}

TEST_F(ScrollingView, GalleryOwnSnapshotBadges) {
  for (auto theme : {orvel_app::settings::ThemeMode::Light, orvel_app::settings::ThemeMode::Dark}) {
    state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) { s.general.theme = theme; });
    own_snapshot::UiShotBadge badge(*state_, 1, QRect(100, 100, 400, 300), 3);
    const QImage img = gallery::render(badge, 2.0);
    gallery::save(
        badge,
        std::string("ui-shot-badge-") + (theme == orvel_app::settings::ThemeMode::Dark ? "dark" : "light"),
        true);
    EXPECT_EQ(img.pixelColor(img.width() / 2, 12).rgb(), theme == orvel_app::settings::ThemeMode::Dark
                                                             ? QColor(0x9B, 0x8C, 0xFF).rgb()
                                                             : QColor(0x6C, 0x5C, 0xE7).rgb());
  }
  EXPECT_EQ(own_snapshot::UiShotBadge::badge_frame(QRect(100, 100, 400, 300)), QRect(452, 108, 40, 40));
}

}  // namespace
