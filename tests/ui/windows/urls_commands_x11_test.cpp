// The "glimara:" commands run through `handle` on a real X server with two
// monitors side by side and a known pattern on screen: captures that land in
// the screenshot folder and on the real clipboard (read back with xclip from
// another process), regions relative to a display, URL-started recordings
// that always count down with the bar up, paths that are only ever read, and
// texts that are no command changing nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QCursor>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>

#include "app/document/shot_package.hpp"
#include "app/live_env.hpp"
#include "capture/sources.hpp"
#include "core/channel.hpp"
#include "flows_x11_support.hpp"
#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "support/take_walk.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/bar_switching.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/record_bar/record_bar.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/shot_window_picker/shot_window_picker.hpp"
#include "ui/windows/window_ports.hpp"
#include "ui/wiring.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;
namespace urls = orvel_ui::windows::url_commands;
using flows_test::logged;
using flows_test::pattern_mismatches;
using flows_test::stills_taken;
using orvel_app::settings::CaptureSourceKind;
using orvel_app::settings::ScreenRect;

std::optional<std::string> read_clipboard_png() { return flows_test::read_clipboard("image/png"); }

// Every file under `dir` with its bytes.
std::map<fs::path, std::string> snapshot(const fs::path& dir) {
  std::map<fs::path, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path()] = test_support::read_file(e.path());
  return out;
}

class UrlCommandsX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }

  void SetUp() override {
    i18n::init("en-US");
    layer_->switch_to_record_bar = [this] { ++record_bar_switches_; };
    orvel_app::settings::Settings s;
    s.screenshot.save_dir = shots_.path().string();
    s.screenshot.auto_save_to_file = false;
    s.screenshot.overlay_enabled = false;
    s.screenshot.auto_copy_to_clipboard = false;
    s.screenshot.takeover_prompted = true;
    s.recording.countdown_secs = 0;
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    state_ = std::make_unique<AppState>(s, nullptr);
    state_->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    state::set_app_state(state_.get());
    QApplication::clipboard()->setText("before");
  }
  void TearDown() override {
    if (state_->take.phase() == RecordingPhase::Countdown) state_->cancel_countdown();
    close_shot_pickers(*state_);
    orvel_ui::work_pool().waitForDone(30000);
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state::set_app_state(nullptr);
    state_.reset();
  }

  std::vector<fs::path> shot_files() const {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(shots_.path()))
      if (e.is_regular_file() && e.path().extension() == ".png") out.push_back(e.path());
    return out;
  }

  std::optional<QImage> clipboard_image(int w, int h) {
    std::optional<QImage> got;
    picker_test::wait_for(
        [&] {
          auto bytes = read_clipboard_png();
          if (!bytes || bytes->empty()) return false;
          QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()));
          if (img.width() != w || img.height() != h) return false;
          got = img;
          return true;
        },
        std::chrono::seconds(30));
    return got;
  }

  void handle(const std::string& url) { urls::handle(*state_, url); }

  // The action each open area picker (or window picker) hands to its capture.
  std::vector<std::optional<AfterCaptureAction>> picker_actions() const {
    std::vector<std::optional<AfterCaptureAction>> out;
    for (const auto& h : state_->registry.list(WindowGroup::ShotAreaPickers)) {
      if (auto* v = qobject_cast<ShotAreaPickerView*>(h.data())) out.push_back(v->after_capture());
    }
    for (const auto& h : state_->registry.list(WindowGroup::ShotWindowPickers)) {
      if (auto* v = qobject_cast<orvel_ui::windows::ShotWindowPickerView*>(h.data()))
        out.push_back(v->after_capture());
    }
    return out;
  }
  static std::vector<std::optional<AfterCaptureAction>> both(std::optional<AfterCaptureAction> a) {
    return {a, a};
  }

  test_support::TempDir shots_{"urls-shots"};
  // settings.json of this test alone: what a command stores is read back.
  test_support::EnvGuard config_env_{"XDG_CONFIG_HOME"};
  test_support::TempDir config_{"urls-config"};
  std::unique_ptr<AppState> state_;
  int record_bar_switches_ = 0;
  // The bars a link reaches are recorded unless a test puts the real ones in.
  orvel_ui::wiring::TestDouble<WindowLayer> layer_;
};

TEST_F(UrlCommandsX11, FullscreenSaveLeavesAPngOfThatDisplayInTheScreenshotFolder) {
  auto displays = orvel_capture::sources::list_displays();
  ASSERT_TRUE(displays && displays->size() == 2u);
  const auto d = (*displays)[1];
  handle("glimara://capture-fullscreen?display=2&action=save");
  ASSERT_TRUE(picker_test::wait_for([&] { return state_->latest_shot && state_->latest_shot.saved_path(); },
                                    std::chrono::seconds(30)));
  EXPECT_TRUE(logged("url scheme: CaptureFullscreen { display: Some(2), action: Some(Save) }"));
  const auto saved = shot_files();
  ASSERT_EQ(saved.size(), 1u);
  QImage img(QString::fromStdString(saved.front().string()));
  ASSERT_EQ(img.size(), QSize(int(d.width), int(d.height)));
  EXPECT_EQ(pattern_mismatches(img, int(d.x), int(d.y)), 0);
}

TEST_F(UrlCommandsX11, AreaCopyPutsTheDisplayRelativeRegionOnTheClipboardAndPreviousAreaRepeatsIt) {
  handle("glimara://capture-area?x=30&y=40&width=200&height=120&display=2&action=copy");
  auto img = clipboard_image(200, 120);
  ASSERT_TRUE(img) << "the region should be offered as image/png";
  EXPECT_EQ(pattern_mismatches(*img, picker_test::kMonitorW + 30, 40), 0);
  const ScreenRect stored{picker_test::kMonitorW + 30, 40, 200, 120};
  EXPECT_EQ(state_->settings->screenshot.last_area, std::optional<ScreenRect>(stored));
  EXPECT_EQ(orvel_app::settings::Settings::load().screenshot.last_area, std::optional<ScreenRect>(stored))
      << "the next start repeats it too";
  EXPECT_TRUE(shot_files().empty()) << "a copy writes no file";

  QApplication::clipboard()->setText("between");
  state_->latest_shot.clear();
  handle("glimara://capture-previous-area?action=copy");
  img = clipboard_image(200, 120);
  ASSERT_TRUE(img);
  EXPECT_EQ(pattern_mismatches(*img, picker_test::kMonitorW + 30, 40), 0);
  ASSERT_TRUE(state_->latest_shot);
  EXPECT_EQ(state_->latest_shot.whole()->rect.x, picker_test::kMonitorW + 30);
}

TEST_F(UrlCommandsX11, CaptureWindowOpensThePickersAndTheSelfTimerTakesTheDisplayUnderThePointer) {
  handle("glimara://capture-window?action=copy");
  ASSERT_TRUE(picker_test::wait_for([&] {
    return state_->registry.list(WindowGroup::ShotWindowPickers).size() == 2u;
  })) << "one window picker per display";
  EXPECT_EQ(picker_actions(), both(AfterCaptureAction::Copy)) << "the pickers carry the link's action";
  close_shot_pickers(*state_);
  ASSERT_TRUE(
      picker_test::wait_for([&] { return state_->registry.list(WindowGroup::ShotWindowPickers).empty(); }));

  auto displays = orvel_capture::sources::list_displays();
  ASSERT_TRUE(displays && displays->size() == 2u);
  const auto d = (*displays)[1];
  picker_test::move_pointer(int(d.x) + 300, int(d.y) + 200);
  state_->latest_shot.clear();
  handle("glimara://self-timer?delay=1&action=save");
  EXPECT_TRUE(shot_files().empty()) << "nothing is taken before the count ends";
  ASSERT_TRUE(picker_test::wait_for([&] { return state_->latest_shot && state_->latest_shot.saved_path(); },
                                    std::chrono::seconds(30)));
  const auto saved = shot_files();
  ASSERT_EQ(saved.size(), 1u);
  QImage img(QString::fromStdString(saved.front().string()));
  ASSERT_EQ(img.size(), QSize(int(d.width), int(d.height)));
  EXPECT_EQ(pattern_mismatches(img, int(d.x), int(d.y)), 0) << "the countdown is not in the picture";
}

TEST_F(UrlCommandsX11, ARegionIsResolvedAgainstItsDisplay) {
  picker_test::move_pointer(picker_test::kMonitorW + 50, 50);
  ASSERT_TRUE(picker_test::wait_for([] { return QCursor::pos().x() > picker_test::kMonitorW; }));
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    urls::UrlRegion region;
    std::optional<uint32_t> display;
    ScreenRect want;
  };
  const Case cases[] = {
      {{5, 6, 7, 8}, 1u, {5, 6, 7, 8}},
      {{5, 6, 7, 8}, 2u, {picker_test::kMonitorW + 5, 6, 7, 8}},
      // No display 3: the region is taken as global points.
      {{5, 6, 7, 8}, 3u, {5, 6, 7, 8}},
      // No display named: the one under the pointer.
      {{5, 6, 7, 8}, std::nullopt, {picker_test::kMonitorW + 5, 6, 7, 8}},
      {{kMax - 10, -4, 1, 1}, 2u, {kMax, -4, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region.x);
    EXPECT_EQ(urls::resolve_region(c.region, c.display), c.want);
  }
}

TEST_F(UrlCommandsX11, URLStartedRecordingsAlwaysCountDownWithTheBarUp) {
  struct Case {
    const char* url;
    CaptureSourceKind source;
  };
  const Case cases[] = {
      {"glimara://record-fullscreen?display=2", CaptureSourceKind::Display},
      {"glimara://record-area?x=10&y=10&width=640&height=480", CaptureSourceKind::Area},
      {"glimara://record-screen?x=1&y=2&width=300&height=200&display=2", CaptureSourceKind::Area},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Countdown off and the bar hidden: the settings a link would need to
    // record unnoticed.
    state_->settings.change_unwritten(
        [&](orvel_app::settings::Settings& s) { s.recording.countdown_secs = 0; });
    state_->take.hide_bar();
    record_bar_switches_ = 0;
    handle(c.url);
    EXPECT_EQ(state_->take.phase(), RecordingPhase::Countdown);
    EXPECT_GE(state_->take.countdown_remaining(), urls::kUrlMinCountdownSecs);
    EXPECT_FALSE(state_->take.bar_hidden());
    EXPECT_GE(record_bar_switches_, 1) << "the record bar comes up";
    EXPECT_EQ(state_->settings->last_source, c.source);
    EXPECT_EQ(orvel_app::settings::Settings::load().last_source, c.source) << "stored for the next start";
    EXPECT_EQ(state_->settings->recording.countdown_secs, 0) << "the setting itself stays";
    state_->cancel_countdown();
    picker_test::wait_for([] { return false; }, std::chrono::milliseconds(50));
  }
  EXPECT_EQ(state_->settings->last_display, 1u);
  EXPECT_EQ(state_->settings->last_area,
            std::optional<ScreenRect>(ScreenRect{picker_test::kMonitorW + 1, 2, 300, 200}));

  // A longer configured countdown is kept.
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.recording.countdown_secs = 5; });
  handle("glimara://record-fullscreen?display=1");
  EXPECT_EQ(state_->take.countdown_remaining(), 5);
  state_->cancel_countdown();
}

// The whole way of a link-started take with the real bars: the record bar
// counts down from 3 although the settings ask for no countdown, the take
// starts when the count ends, and the bar's stop button leaves a bundle whose
// screen movie plays.
TEST_F(UrlCommandsX11, ALinkStartedTakeCountsDownOnTheRecordBarAndItsStopLeavesAPlayableBundle) {
  test_support::TempDir recordings{"urls-recordings"};
  layer_->switch_to_record_bar = [this] { switch_to_record_bar(*state_); };
  layer_->switch_to_capture_control_bar = [this] {
    capture_control_bar::switch_to_capture_control_bar(*state_);
  };
  state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.recording.countdown_secs = 0;
    s.recording.sys_audio_mode = orvel_app::settings::SystemAudioMode::Off;
    s.recording.screen = true;
    s.advanced.recordings_folder = recordings.path();
  });
  state_->take.hide_bar();

  handle("glimara://record-fullscreen?display=1");
  ASSERT_EQ(state_->take.phase(), RecordingPhase::Countdown);
  record_bar::RecordBarView* bar = nullptr;
  ASSERT_TRUE(picker_test::wait_for([&] {
    bar = record_bar::record_bar_view(*state_);
    return bar && bar->isVisible();
  })) << "the record bar shows the countdown";
  auto* count = bar->findChild<QLabel*>("countdown-text");
  ASSERT_TRUE(count);
  // A loaded machine may show the bar a second into the count.
  EXPECT_TRUE(count->text() == "3" || count->text() == "2") << count->text().toStdString();

  // The recording tick of the launch step.
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [this] {
    state_->tick_recording();
    state_->notify(orvel_ui::kAllStateChanges);
  });
  tick.start(250);
  ASSERT_TRUE(picker_test::wait_for([&] { return state_->take.phase() != RecordingPhase::Countdown; },
                                    std::chrono::seconds(30)));
  ASSERT_TRUE(picker_test::wait_for([&] { return state_->take.phase() == RecordingPhase::Recording; },
                                    std::chrono::seconds(30)))
      << state_->last_error.value_or("");
  ASSERT_TRUE(state_->take.bundle());
  const fs::path bundle = *state_->take.bundle();
  ASSERT_TRUE(
      picker_test::wait_for([&] { return state_->take.recorded_ms() >= 600; }, std::chrono::seconds(30)));

  QWidget* stop = nullptr;
  ASSERT_TRUE(picker_test::wait_for([&] {
    bar = record_bar::record_bar_view(*state_);
    stop = bar ? bar->findChild<QWidget*>("bar-stop") : nullptr;
    return stop && stop->isVisible();
  }));
  bool saved = false;
  QObject::connect(state_.get(), &AppState::save_finished, [&] { saved = true; });
  // The fixture's pattern is an override-redirect window above every managed
  // one, so the click is delivered to the button itself.
  const QPointF centre = QRectF(stop->rect()).center();
  const QPointF global = stop->mapToGlobal(centre);
  QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(stop, &press);
  QApplication::sendEvent(stop, &release);
  ASSERT_TRUE(picker_test::wait_for([&] { return saved; }, std::chrono::seconds(60)));
  tick.stop();
  EXPECT_EQ(state_->take.phase(), RecordingPhase::Idle);
  EXPECT_FALSE(state_->last_error) << *state_->last_error;
  auto frames = live_env::movie_frame_times(bundle / "screen.mov");
  ASSERT_TRUE(frames) << "ffprobe cannot read the screen movie of " << bundle;
  EXPECT_GT(frames->size(), 0u);
}

TEST_F(UrlCommandsX11, RecordCommandsDuringATakeAndBadDisplaysChangeNothing) {
  const auto before = *state_->settings;
  test_support::walk_take(state_->take, RecordingPhase::Recording);
  for (const char* url :
       {"glimara://record-fullscreen?display=1", "glimara://record-area?x=1&y=1&width=9&height=9",
        "glimara://capture", "glimara://record-screen"}) {
    SCOPED_TRACE(url);
    handle(url);
    EXPECT_EQ(state_->take.phase(), RecordingPhase::Recording);
    EXPECT_EQ(*state_->settings, before);
  }
  test_support::walk_take(state_->take, RecordingPhase::Idle);
  handle("glimara://record-fullscreen?display=7");
  EXPECT_EQ(state_->take.phase(), RecordingPhase::Idle);
  EXPECT_EQ(*state_->settings, before);
  EXPECT_TRUE(logged("url scheme: there is no display 7"));
}

TEST_F(UrlCommandsX11, CaptureAndRecordScreenShowTheBarOnTheirSide) {
  state_->take.hide_bar();
  handle("glimara://record-screen");
  EXPECT_FALSE(state_->take.bar_hidden());
  EXPECT_EQ(state_->bar.mode, orvel_ui::windows::capture_control_bar::CaptureBarMode::Record);
  handle("glimara://capture");
  EXPECT_EQ(state_->bar.mode, orvel_ui::windows::capture_control_bar::CaptureBarMode::Screenshot);
  EXPECT_TRUE(picker_test::wait_for([&] {
    return state_->registry.registered(WindowSlot::CaptureBar) &&
           state_->registry.registered(WindowSlot::CaptureBar)->isVisible();
  }));
}

TEST_F(UrlCommandsX11, EveryCommandResetsTheOneShotChoicesAndEachPickerKeepsItsOwnAction) {
  state_->shot_flow.ocr_keep_linebreaks = false;
  handle("glimara://open-history");
  EXPECT_TRUE(state_->shot_flow.ocr_keep_linebreaks);
  EXPECT_TRUE(
      picker_test::wait_for([&] { return state_->registry.registered(WindowSlot::ShotHistory) != nullptr; }));

  // A following area command without an action opens pickers with none.
  handle("glimara://capture-area?action=pin");
  EXPECT_EQ(state_->registry.list(WindowGroup::ShotAreaPickers).size(), 2u) << "one area picker per display";
  ASSERT_TRUE(stills_taken(*state_));
  EXPECT_EQ(picker_actions(), both(AfterCaptureAction::Pin));
  handle("glimara://capture-area");
  ASSERT_TRUE(stills_taken(*state_));
  EXPECT_EQ(picker_actions(), both(std::nullopt));
  EXPECT_EQ(state_->shot_flow.pick_mode, ShotPickMode::Capture);
}

// Texts that are no command are logged as ignored, escaped, and leave the
// state, the settings, the windows and the folders as they were.
TEST_F(UrlCommandsX11, TextsThatAreNoCommandChangeNothing) {
  state_->shot_flow.ocr_keep_linebreaks = false;
  const auto settings = *state_->settings;
  // Windows other than the toast that says why.
  const auto windows_but_toasts = [] {
    size_t n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (!w->findChild<ShotToastView*>() && !qobject_cast<ShotToastView*>(w)) ++n;
    return n;
  };
  const size_t windows = windows_but_toasts();
  for (const char* text : {"glimara://no-such-command", "glimara:", "http://capture-fullscreen", "",
                           "glimara://capture-fullscreen\n[orvel] fake line", "file:", "file:///?x=1",
                           "GLIMARA-NOT://capture"}) {
    SCOPED_TRACE(text);
    close_shot_toast();
    handle(text);
    EXPECT_TRUE(logged("url scheme: ignore " + orvel_app::url_scheme::escape_for_log(text)));
    EXPECT_TRUE(picker_test::wait_for([] { return current_shot_toast() != nullptr; })) << "the user is told";
  }
  EXPECT_TRUE(picker_test::wait_for([] {
    auto* t = current_shot_toast();
    return t && t->message() == i18n::t("shot-link-refused-not-a-link");
  }));
  EXPECT_TRUE(logged("url scheme: ignore glimara://capture-fullscreen\\n[orvel] fake line"))
      << "a text never starts a log line of its own";
  EXPECT_FALSE(state_->shot_flow.ocr_keep_linebreaks) << "the one-shot choices stay as they were";
  EXPECT_EQ(*state_->settings, settings);
  EXPECT_EQ(windows_but_toasts(), windows);
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotAreaPickers).empty());
  EXPECT_FALSE(state_->latest_shot);
  EXPECT_TRUE(shot_files().empty());
}

// A path in a URL is an input: the commands read it and never write it,
// whatever keys a link adds.
TEST_F(UrlCommandsX11, APathNamedInAURLIsNeverWritten) {
  test_support::TempDir user{"urls-user"};
  QImage picture(48, 32, QImage::Format_ARGB32);
  picture.fill(QColor(20, 140, 220));
  const fs::path mine = user.path() / "mine.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(mine.string())));
  const std::string m = mine.string();
  const std::string out = (user.path() / "out.png").string();
  const auto before = snapshot(user.path());
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.auto_copy_to_clipboard = true; });

  // Presented as a new capture: copied, but the file is not the shot's own.
  handle("glimara://add-quick-access-overlay?filepath=" + m);
  ASSERT_TRUE(clipboard_image(48, 32));
  ASSERT_TRUE(picker_test::wait_for([&] { return !state_->latest_shot.empty(); }));
  EXPECT_FALSE(state_->latest_shot.saved_path()) << "saving it later writes a new file";

  handle("glimara://pin?filepath=" + m);
  EXPECT_TRUE(picker_test::wait_for([&] { return !state_->registry.list(WindowGroup::ShotPins).empty(); }));

  for (const std::string& url :
       {"glimara://capture-fullscreen?display=1&action=save&filepath=" + out + "&path=" + out +
            "&output=" + out,
        "glimara://capture-area?x=0&y=0&width=30&height=30&action=save&filepath=" + out,
        "glimara://capture-text?filepath=" + m, "glimara://open-annotate?filepath=" + m, "file://" + m,
        "glimara://pin?filepath=" + user.path().string() + "/missing.png"}) {
    SCOPED_TRACE(url);
    state_->latest_shot.clear();
    handle(url);
    if (url.find("action=save") != std::string::npos) {
      ASSERT_TRUE(picker_test::wait_for(
          [&] { return state_->latest_shot && state_->latest_shot.saved_path(); }, std::chrono::seconds(30)));
      EXPECT_EQ(state_->latest_shot.saved_path()->parent_path(), shots_.path());
    }
  }
  orvel_ui::work_pool().waitForDone(30000);
  QApplication::processEvents();
  EXPECT_EQ(snapshot(user.path()), before) << "nothing in the user's folder was written or added";
  EXPECT_EQ(shot_files().size(), 2u);
}

TEST_F(UrlCommandsX11, ThePumpRunsEveryWaitingTextInArrivalOrder) {
  auto [sender, receiver] = orvel_core::make_channel<orvel_ui::ReceivedLink>();
  urls::start_url_pump(std::move(receiver));
  ASSERT_TRUE(sender.send({"glimara://capture-area?action=copy"}));
  ASSERT_TRUE(sender.send({"glimara://open-history"}));
  ASSERT_TRUE(
      picker_test::wait_for([&] { return state_->registry.registered(WindowSlot::ShotHistory) != nullptr; }));
  EXPECT_EQ(state_->registry.list(WindowGroup::ShotAreaPickers).size(), 2u);
  ASSERT_TRUE(stills_taken(*state_));
  EXPECT_EQ(picker_actions(), both(AfterCaptureAction::Copy))
      << "the second command leaves the first one's action";
  const auto lines = dlog::breadcrumbs();
  size_t area = lines.size(), history = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("url scheme: CaptureArea { region: None, display: None, action: Some(Copy) }") !=
        std::string::npos)
      area = i;
    if (lines[i].find("url scheme: OpenHistory") != std::string::npos) history = i;
  }
  ASSERT_LT(area, lines.size());
  ASSERT_LT(history, lines.size());
  EXPECT_LT(area, history);
}

// The toast on screen says `id` (in English).
bool toast_says(std::string_view id) {
  return picker_test::wait_for([&] {
    auto* t = current_shot_toast();
    return t && t->message() == i18n::t(id);
  });
}

QFileDialog* open_dialog() {
  QFileDialog* found = nullptr;
  picker_test::wait_for([&] {
    for (auto* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) found = d;
    return found != nullptr;
  });
  return found;
}

class UrlFileCommandsX11 : public UrlCommandsX11 {
 protected:
  void SetUp() override {
    UrlCommandsX11::SetUp();
    flows_->open_shot_annotate = [this](AppState*, CapturedShot shot) { annotated_.push_back(shot); };
    flows_->open_shot_annotate_package = [this](AppState*, orvel_app::LoadedShotPackage) { ++packages_; };
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(QColor(200, 60, 10));
    picture_ = files_.path() / "Shot.PNG";
    ASSERT_TRUE(picture.save(QString::fromStdString(picture_.string()), "PNG"));
  }
  void TearDown() override {
    close_shot_toast();
    UrlCommandsX11::TearDown();
  }

  test_support::TempDir files_{"urls-files"};
  fs::path picture_;
  orvel_ui::wiring::TestDouble<WindowFlows> flows_;
  std::vector<CapturedShot> annotated_;
  int packages_ = 0;
};

TEST_F(UrlFileCommandsX11, PinWithoutAPathAsksForOneImage) {
  handle("glimara://pin");
  QFileDialog* dialog = open_dialog();
  ASSERT_TRUE(dialog) << "a file dialog should ask for the image";
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose Image");
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  dialog->reject();
  QApplication::processEvents();
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotPins).empty()) << "a cancelled dialog does nothing";

  handle("glimara://pin");
  dialog = open_dialog();
  ASSERT_TRUE(dialog);
  // The user types the file's path into the name field.
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(name);
  const QString path = QString::fromStdString(picture_.string());
  name->setText(path);
  ASSERT_TRUE(picker_test::wait_for([&] { return dialog->selectedFiles() == QStringList{path}; }));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(picker_test::wait_for([&] { return !state_->registry.list(WindowGroup::ShotPins).empty(); }))
      << "the chosen image is pinned";
}

TEST_F(UrlFileCommandsX11, UnreadableFilesAndClipboardsSayWhatWentWrong) {
  // A file that is not there is said to be missing, with its path.
  const fs::path none = files_.path() / "none.png";
  handle("glimara://pin?filepath=" + none.string());
  EXPECT_TRUE(toast_says("shot-link-no-file"));
  EXPECT_TRUE(current_shot_toast() && current_shot_toast()->path() == QString::fromStdString(none.string()));
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotPins).empty());
  close_shot_toast();

  // A pipe named like an image is no file to read: nothing waits on it.
  const fs::path pipe = files_.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  close_shot_toast();
  handle("glimara://pin?filepath=" + pipe.string());
  EXPECT_TRUE(toast_says("shot-open-unreadable"));
  close_shot_toast();
  handle("file://" + pipe.string());
  EXPECT_TRUE(toast_says("shot-open-unreadable"));
  EXPECT_TRUE(annotated_.empty());
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotPins).empty());

  QApplication::clipboard()->setText("only text");
  handle("glimara://open-from-clipboard");
  EXPECT_TRUE(toast_says("shot-clipboard-no-image"));
  EXPECT_TRUE(annotated_.empty());

  close_shot_toast();
  // Another program copies a PNG.
  QImage img(64, 48, QImage::Format_ARGB32);
  img.fill(QColor(1, 2, 3));
  const fs::path png = files_.path() / "copied.png";
  ASSERT_TRUE(img.save(QString::fromStdString(png.string()), "PNG"));
  test_support::Child xclip({"xclip", "-selection", "clipboard", "-t", "image/png", "-i", png.string()},
                            files_.path() / "xclip.txt");
  ASSERT_TRUE(picker_test::wait_for([] {
    const QMimeData* m = QApplication::clipboard()->mimeData();
    return m && m->hasFormat("image/png");
  })) << "xclip should own the clipboard";
  handle("glimara://open-from-clipboard");
  // The clipboard's picture is decoded off the UI thread.
  ASSERT_TRUE(picker_test::wait_for([&] { return !annotated_.empty(); }))
      << "the clipboard image opens in the editor";
  ASSERT_EQ(annotated_.size(), 1u);
  EXPECT_EQ(annotated_.front().width, 64u);
  EXPECT_EQ(annotated_.front().height, 48u);
  EXPECT_FALSE(annotated_.front().saved_path);
}

TEST_F(UrlFileCommandsX11, OpenedDocumentsGoToTheEditorOnlyWhenTheyAreImagesOrShotPackages) {
  const fs::path bundle = files_.path() / "Take.pelmora";
  const fs::path folder = files_.path() / "folder";
  fs::create_directories(bundle);
  fs::create_directories(folder);
  for (const char* name : {"notes.txt", "clip.bmp"}) {
    std::FILE* f = std::fopen((files_.path() / name).c_str(), "w");
    std::fputs("x", f);
    std::fclose(f);
  }
  std::FILE* f = std::fopen((files_.path() / "broken.snip").c_str(), "w");
  std::fputs("not a package", f);
  std::fclose(f);

  for (const fs::path& ignored : {files_.path() / "notes.txt", files_.path() / "clip.bmp", bundle, folder}) {
    SCOPED_TRACE(ignored);
    handle("file://" + ignored.string());
  }
  orvel_ui::work_pool().waitForDone(30000);
  QApplication::processEvents();
  EXPECT_TRUE(annotated_.empty());
  EXPECT_FALSE(current_shot_toast());

  handle("file://" + picture_.string());
  ASSERT_TRUE(picker_test::wait_for([&] { return !annotated_.empty(); }))
      << "the letter case of .PNG does not matter";
  EXPECT_EQ(annotated_.front().width, 40u);

  handle("file://" + (files_.path() / "broken.snip").string());
  EXPECT_TRUE(toast_says("shot-package-open-failed"));
  EXPECT_EQ(packages_, 0);
}

TEST_F(UrlFileCommandsX11, WithoutTheEditorAnnotateCommandsOnlySaySo) {
  flows_->open_shot_annotate = nullptr;
  handle("glimara://open-annotate?filepath=" + picture_.string());
  handle("glimara://open-annotate");
  // The file is looked for off the UI thread; the link after it waits.
  EXPECT_TRUE(picker_test::wait_for([&] { return logged("annotate editor: the window is not available"); }));
  QApplication::processEvents();
  for (auto* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<QFileDialog*>(w) && w->isVisible())
        << "no dialog asks for a file nothing can open";
}

}  // namespace
