// The screenshot flows end to end on a real X server with two monitors and a
// known pattern on screen: a full-screen capture saved into the pictures
// folder, an area copied to the real clipboard (read back with xclip), the
// area pickers opened by the flows and committed by an XTest drag, and a
// cancel that leaves no picker, no grab and no stale one-shot action.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <tuple>

#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "app/history/library.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "capture/sources.hpp"
#include "flows_x11_support.hpp"
#include "support/hanging_folder.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "support/small_disk.hpp"
#include "support/ui_watchdog.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/shot_memory.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"
#include "ui/wiring.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using flows_test::decode;
using flows_test::pattern_mismatches;
using flows_test::stills_taken;

std::optional<std::string> read_clipboard_png() { return flows_test::read_clipboard("image/png"); }

class FlowsCaptureX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }

  void SetUp() override {
    i18n::init("en-US");
    orvel_app::settings::Settings s = flows_test::quiet_capture_settings(folder_.path());
    state_ = std::make_unique<AppState>(s, nullptr);
    state_->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    state::set_app_state(state_.get());
    // Something else owns the clipboard first, so a stale picture never passes.
    QApplication::clipboard()->setText("before");
  }
  void TearDown() override {
    close_shot_pickers(*state_);
    picker_test::wait_for([] { return !picker_test::pointer_grabbed_by_someone(); });
    orvel_ui::work_pool().waitForDone(30000);
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
    // Closes made outside the event loop leave their deletions posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state::set_app_state(nullptr);
    state_.reset();
  }

  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(folder_.path()))
      if (e.is_regular_file() && e.path().extension() != ".json") out.push_back(e.path());
    return out;
  }

  // A clipboard PNG of `w` x `h` pixels (another client's view of it).
  std::optional<QImage> clipboard_image(int w, int h) {
    std::optional<QImage> got;
    picker_test::wait_for(
        [&] {
          auto bytes = read_clipboard_png();
          if (!bytes || bytes->empty()) return false;
          QImage img = decode(*bytes);
          if (img.width() != w || img.height() != h) return false;
          got = img;
          return true;
        },
        std::chrono::seconds(30));
    return got;
  }

  test_support::TempDir folder_{"flows-shots"};
  std::unique_ptr<AppState> state_;
};

TEST_F(FlowsCaptureX11, FullScreenSaveLeavesOnePngOfTheScreen) {
  auto displays = orvel_capture::sources::list_displays();
  ASSERT_TRUE(displays && !displays->empty());
  const auto d = displays->front();
  run_shot_capture_from(*state_, LiveSource::Display{d.index}, std::nullopt, AfterCaptureAction::Save);
  ASSERT_TRUE(picker_test::wait_for([&] { return state_->latest_shot && state_->latest_shot.saved_path(); },
                                    std::chrono::seconds(30)))
      << "the shot should be presented and saved";
  const auto saved = files();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(*state_->latest_shot.saved_path(), saved.front());
  EXPECT_EQ(saved.front().extension(), ".png");
  QImage img(QString::fromStdString(saved.front().string()));
  ASSERT_EQ(img.width(), static_cast<int>(d.width));
  ASSERT_EQ(img.height(), static_cast<int>(d.height));
  EXPECT_EQ(pattern_mismatches(img, static_cast<int>(d.x), static_cast<int>(d.y)), 0);
  EXPECT_FALSE(state_->last_error.has_value());
}

TEST_F(FlowsCaptureX11, AQuietMomentAfterAShotNoWindowShowsKeepsItsPixelsPacked) {
  auto displays = orvel_capture::sources::list_displays();
  ASSERT_TRUE(displays && !displays->empty());
  run_shot_capture_from(*state_, LiveSource::Display{displays->front().index}, std::nullopt,
                        AfterCaptureAction::Save);
  ASSERT_TRUE(picker_test::wait_for([&] { return state_->latest_shot && state_->latest_shot.saved_path(); },
                                    std::chrono::seconds(30)));
  std::vector<uint8_t> pixels;
  CapturedShot described;
  {
    // Let go before the wait: a copy of the shot would hold the frame too.
    const std::optional<CapturedShot> taken = state_->latest_shot.whole();
    ASSERT_TRUE(taken && taken->pixels);
    pixels = *taken->pixels;
    described = *taken;
    described.pixels.reset();
    described.original.reset();
  }
  const auto [width, height, path] = std::tuple(described.width, described.height, described.saved_path);

  ASSERT_TRUE(picker_test::wait_for([&] { return state_->latest_shot.packed(); }, std::chrono::seconds(60)))
      << "the shot no window shows should keep no frame of its own once things are quiet";
  const auto whole = state_->latest_shot.whole();
  ASSERT_TRUE(whole && whole->pixels);
  EXPECT_TRUE(*whole->pixels == pixels) << "the packed pixels are the shot's, byte for byte";
  EXPECT_EQ(whole->width, width);
  EXPECT_EQ(whole->height, height);
  EXPECT_EQ(whole->saved_path, path);

  // The next capture reads the screen as before.
  run_shot_capture_from(*state_, LiveSource::Display{displays->front().index}, std::nullopt,
                        AfterCaptureAction::Save);
  ASSERT_TRUE(picker_test::wait_for(
      [&] {
        return state_->latest_shot && state_->latest_shot.saved_path() != path &&
               state_->latest_shot.saved_path();
      },
      std::chrono::seconds(30)));
  EXPECT_FALSE(state_->latest_shot.packed()) << "the newer shot, not the packed one";
  EXPECT_TRUE(state_->latest_shot.whole()->complete());
}

TEST_F(FlowsCaptureX11, AFolderThatRefusesTheFileStillGivesTheClipboardItsCopyAndSaysWhere) {
  // A read-only file system for the screenshot folder: even root cannot
  // write there.
  const fs::path ro = folder_.path() / "read-only-shots";
  fs::create_directories(ro);
  if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a read-only file system here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{ro};
  state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.screenshot.save_dir = ro.string();
    s.screenshot.auto_save_to_file = true;
    s.screenshot.auto_copy_to_clipboard = true;
  });
  run_shot_capture_from(*state_, LiveSource::Area{40, 60, 120, 90});
  auto img = clipboard_image(120, 90);
  ASSERT_TRUE(img) << "the copy the user asked for still happens";
  EXPECT_EQ(pattern_mismatches(*img, 40, 60), 0);
  ASSERT_TRUE(picker_test::wait_for([&] { return current_shot_toast() != nullptr; }));
  const QString said = current_shot_toast()->message();
  EXPECT_TRUE(said.contains("read-only-shots")) << said.toStdString();
  EXPECT_TRUE(said.startsWith("Copied to the clipboard")) << said.toStdString();
  ASSERT_TRUE(state_->last_error.has_value());
  EXPECT_NE(state_->last_error->find("read-only-shots"), std::string::npos) << *state_->last_error;

  // The folder is fixed: the next capture is saved and the error goes.
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.save_dir = (folder_.path() / "fixed").string(); });
  state_->latest_shot.clear();
  run_shot_capture_from(*state_, LiveSource::Area{40, 60, 120, 90});
  ASSERT_TRUE(picker_test::wait_for([&] { return state_->latest_shot && state_->latest_shot.saved_path(); },
                                    std::chrono::seconds(30)));
  EXPECT_FALSE(state_->last_error.has_value());
}

// A full disk under the screenshot folder: the toast names the folder and
// says the disk is full (it was not the picture's encoding that failed).
TEST_F(FlowsCaptureX11, AFullDiskIsSaidAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  test_support::SmallDisk disk(folder_.path() / "full-shots", "256k");
  ASSERT_TRUE(disk.mounted()) << disk.why();
  disk.fill();
  state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.screenshot.save_dir = disk.path().string();
    s.screenshot.auto_save_to_file = true;
    s.screenshot.auto_copy_to_clipboard = false;
  });
  run_shot_capture_from(*state_, LiveSource::Area{40, 60, 120, 90});
  ASSERT_TRUE(picker_test::wait_for([&] { return current_shot_toast() != nullptr; }));
  EXPECT_EQ(current_shot_toast()->message(),
            "Not saved to " + folder_for_people(disk.path()) + ": the disk is full");
}

TEST_F(FlowsCaptureX11, AnnotateWithoutAnEditorShowsTheShotInTheOverlay) {
  orvel_ui::wiring::TestDouble<WindowFlows> flows;
  flows->open_shot_annotate = nullptr;  // as when no editor is installed
  run_shot_capture_from(*state_, LiveSource::Area{40, 60, 200, 150}, std::nullopt,
                        AfterCaptureAction::Annotate);
  EXPECT_TRUE(picker_test::wait_for([&] { return !state_->registry.list(WindowGroup::ShotOverlays).empty(); },
                                    std::chrono::seconds(30)))
      << "the shot must stay at hand";

  // With an editor it goes there and no overlay opens.
  state_->registry.close(WindowGroup::ShotOverlays);
  std::optional<CapturedShot> edited;
  flows->open_shot_annotate = [&](AppState*, CapturedShot shot) { edited = std::move(shot); };
  run_shot_capture_from(*state_, LiveSource::Area{40, 60, 200, 150}, std::nullopt,
                        AfterCaptureAction::Annotate);
  EXPECT_TRUE(picker_test::wait_for([&] { return edited.has_value(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotOverlays).empty());
}

TEST_F(FlowsCaptureX11, AreaCopyPutsTheRegionOnTheClipboardAndWritesNoFile) {
  // One area on each monitor; the second starts beyond the first's width.
  struct Case {
    int32_t x, y;
    uint32_t w, h;
  };
  const Case cases[] = {{40, 60, 200, 150}, {picker_test::kMonitorW + 300, 420, 320, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    QApplication::clipboard()->setText("before");
    run_shot_capture_from(*state_, LiveSource::Area{c.x, c.y, c.w, c.h}, std::nullopt,
                          AfterCaptureAction::Copy);
    auto img = clipboard_image(static_cast<int>(c.w), static_cast<int>(c.h));
    ASSERT_TRUE(img) << "the region should be offered as image/png";
    EXPECT_EQ(pattern_mismatches(*img, c.x, c.y), 0);
    ASSERT_TRUE(state_->latest_shot);
    EXPECT_EQ(state_->latest_shot.whole()->rect.x, c.x);
    EXPECT_FALSE(state_->latest_shot.saved_path());
  }
  EXPECT_TRUE(files().empty()) << "copying must not write a file";
}

TEST_F(FlowsCaptureX11, PickerDragCapturesTheDraggedRegionThroughTheFrozenStill) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.auto_copy_to_clipboard = true; });
  open_shot_area_picker_with(*state_, ShotPickMode::Capture);
  ASSERT_EQ(state_->registry.list(WindowGroup::ShotAreaPickers).size(), 2u) << "one picker per display";
  EXPECT_TRUE(shot_picking_active());
  std::vector<ShotAreaPickerView*> views;
  for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers))
    views.push_back(qobject_cast<ShotAreaPickerView*>(h.data()));
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (auto* v : views)
      if (!v || !v->has_still()) return false;
    return picker_test::keyboard_grabbed_by_someone();
  }));
  ShotAreaPickerView* v =
      views.front()->window()->geometry().contains(150, 10) ? views.front() : views.back();
  const int x0 = 150, y0 = 130, x1 = 470, y1 = 330;
  picker_test::move_pointer(x0, y0);
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return v->hover() && v->hover()->toPoint() == v->mapFromGlobal(QPoint(x0, y0)); }));
  picker_test::press_button(1, true);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->dragging(); }));
  for (int i = 1; i <= 4; ++i) picker_test::move_pointer(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return v->sel_end() && v->sel_end()->toPoint() == v->mapFromGlobal(QPoint(x1, y1)); }));
  picker_test::press_button(1, false);

  auto img = clipboard_image(x1 - x0, y1 - y0);
  ASSERT_TRUE(img) << "auto-copy should offer the dragged region";
  EXPECT_EQ(pattern_mismatches(*img, x0, y0), 0);
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotAreaPickers).empty());
  EXPECT_FALSE(shot_picking_active());
  EXPECT_TRUE(picker_test::wait_for([] { return !picker_test::pointer_grabbed_by_someone(); }));
  EXPECT_TRUE(files().empty());
}

TEST_F(FlowsCaptureX11, EscapeClosesThePickersReleasesTheGrabAndClearsTheOneShotChoices) {
  state_->shot_flow.ocr_keep_linebreaks = false;
  open_shot_area_picker_with(*state_, ShotPickMode::Capture, std::nullopt, AfterCaptureAction::Pin);
  ASSERT_EQ(state_->registry.list(WindowGroup::ShotAreaPickers).size(), 2u);
  ASSERT_TRUE(stills_taken(*state_));
  ASSERT_TRUE(picker_test::wait_for([] { return picker_test::keyboard_grabbed_by_someone(); }));
  picker_test::move_pointer(picker_test::kMonitorW + 100, 100);
  picker_test::tap("Escape");
  ASSERT_TRUE(picker_test::wait_for([&] {
    return state_->registry.list(WindowGroup::ShotAreaPickers).empty() && !shot_picking_active();
  })) << "the cancel should end the session";
  // The session's end is taken once the pickers' close has returned.
  EXPECT_TRUE(picker_test::wait_for([&] { return state_->shot_flow.ocr_keep_linebreaks; }));
  EXPECT_TRUE(picker_test::wait_for([] {
    return !picker_test::pointer_grabbed_by_someone() && !picker_test::keyboard_grabbed_by_someone();
  }));
  EXPECT_FALSE(state_->latest_shot) << "nothing was captured";
  EXPECT_TRUE(files().empty());
}

TEST_F(FlowsCaptureX11, ReopeningThePickersEndsTheOlderSessionFirst) {
  open_shot_area_picker_with(*state_, ShotPickMode::Capture);
  ASSERT_EQ(state_->registry.list(WindowGroup::ShotAreaPickers).size(), 2u);
  ASSERT_TRUE(stills_taken(*state_));
  std::vector<QPointer<QWidget>> first(state_->registry.list(WindowGroup::ShotAreaPickers).begin(),
                                       state_->registry.list(WindowGroup::ShotAreaPickers).end());
  open_shot_area_picker_with(*state_, ShotPickMode::Capture);
  ASSERT_EQ(state_->registry.list(WindowGroup::ShotAreaPickers).size(), 2u);
  ASSERT_TRUE(stills_taken(*state_));
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (auto& w : first)
      if (w && w->isVisible()) return false;
    return true;
  })) << "the older pickers should go";
  for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers)) EXPECT_TRUE(h && h->isVisible());
  EXPECT_TRUE(shot_picking_active()) << "the newer session stays open";
  close_shot_pickers(*state_);
  EXPECT_FALSE(shot_picking_active());
}

// With an opening look that changes the pixels, only a file this capture
// wrote itself may be rewritten; a shot that came with someone else's file is
// presented without that path, so saving it writes a new file. The shot that
// is presented keeps the capture as its original.
TEST_F(FlowsCaptureX11, TheLookKeepsOnlyAPathThisCaptureOwns) {
  test_support::TempDir config{"flows-config"};
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  auto preset = orvel_app::shot_bg_preset::create_preset("rounded", std::nullopt, std::nullopt, std::nullopt,
                                                         {}, std::nullopt, 12.0f);
  ASSERT_TRUE(preset);
  ASSERT_TRUE(orvel_app::shot_bg_preset::set_default_preset(preset->id));
  test_support::RealWiring wiring;
  CapturedShot shot;
  shot.width = shot.height = 32;
  shot.pixels = share_pixels(std::vector<uint8_t>(32 * 32 * 4, 100));
  shot.rect = {0, 0, 32, 32};
  const fs::path foreign = folder_.path() / "holiday.jpg";
  shot.saved_path = foreign;

  struct Case {
    bool owned;
    bool keeps_path;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    state_->latest_shot.clear();
    present_shot(*state_, shot, c.owned);
    ASSERT_TRUE(picker_test::wait_for([&] { return !state_->latest_shot.empty(); }));
    const CapturedShot got = *state_->latest_shot.whole();
    EXPECT_TRUE(got.baked);
    EXPECT_EQ(got.saved_path.has_value(), c.keeps_path) << c.owned;
    ASSERT_TRUE(got.original);
    EXPECT_EQ(got.original->pixels, shot.pixels);
    ASSERT_TRUE(got.complete());
    EXPECT_EQ((*got.pixels)[3], 0) << "the corner is rounded off";
    EXPECT_EQ((*got.pixels)[(16 * 32 + 16) * 4 + 3], 100) << "the middle keeps the capture";
  }
  EXPECT_FALSE(fs::exists(foreign)) << "someone else's file is never written";
  unsetenv("XDG_CONFIG_HOME");
}

// A shot taken at twice the screen's scale and kept at 1x: its file is
// written again at 1x, and the history holds the shot once, in the folder
// the user saves to (the default folder or one of their own) and nowhere else.
TEST_F(FlowsCaptureX11, AOneXShotIsOneHistoryEntryInTheSaveFolder) {
  test_support::TempDir pictures{"flows-pictures"};
  test_support::EnvGuard env({"XDG_PICTURES_DIR"});
  setenv("XDG_PICTURES_DIR", pictures.path().c_str(), 1);
  const fs::path default_folder = pictures.path() / "Glimara";
  struct Case {
    const char* name;
    bool own_folder;
  };
  for (const Case c : {Case{"the default folder", false}, Case{"a folder of the user's", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path folder = c.own_folder ? folder_.path() : default_folder;
    state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
      s.screenshot.save_dir =
          c.own_folder ? std::optional<std::string>(folder_.path().string()) : std::nullopt;
      s.screenshot.auto_save_to_file = true;
      s.screenshot.retina_1x = true;
    });
    state_->latest_shot.clear();
    // The area's pixels at twice its size, as a 2x screen gives them.
    FrozenCrop frozen{200, 160, std::vector<uint8_t>(200 * 160 * 4, 90)};
    run_shot_capture_from(*state_, LiveSource::Area{40, 60, 100, 80}, std::move(frozen));
    ASSERT_TRUE(picker_test::wait_for([&] { return state_->latest_shot && state_->latest_shot.saved_path(); },
                                      std::chrono::seconds(30)));
    const fs::path saved = *state_->latest_shot.saved_path();
    EXPECT_EQ(saved.parent_path(), folder);
    QImage img(QString::fromStdString(saved.string()));
    EXPECT_EQ(img.width(), 100);
    EXPECT_EQ(img.height(), 80);
    for (const fs::path& history : {default_folder, folder_.path()}) {
      const auto library = orvel_app::history::ScreenshotLibrary::read(history, 30);
      const auto entries = std::count_if(library.entries().begin(), library.entries().end(),
                                         [&](const auto& e) { return e.path == saved; });
      EXPECT_EQ(entries, history == folder ? 1 : 0) << "the history of " << history;
    }
  }
}

// The same shot with the pictures folder on a share that stops answering:
// the shot is shown without the UI thread waiting on the share, the 1x
// picture is kept in the recovery folder meanwhile, and once the share
// answers the 1x file lands there and the kept copy goes.
TEST_F(FlowsCaptureX11, AOneXShotIntoAFolderThatStopsAnsweringIsKeptAndLandsAtOneX) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  test_support::TempDir home{"flows-silent"};
  test_support::EnvGuard env({"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"});
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
    setenv(name, (home.path() / name).c_str(), 1);
  const fs::path backing = home.path() / "share-backing";
  test_support::HangingFolder share(backing, home.path() / "Share", home.path() / "share-control");
  ASSERT_TRUE(share.mounted());
  state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.screenshot.save_dir = (home.path() / "Share" / "Shots").string();
    s.screenshot.auto_save_to_file = true;
    s.screenshot.retina_1x = true;
  });
  state_->latest_shot.clear();
  const auto kept = [] {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const fs::path& folder : orvel_app::annotate::recovery_folders())
      for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
           it.increment(ec))
        if (orvel_app::shot_package::is_shot_package_path(it->path())) out.push_back(it->path());
    return out;
  };
  const auto pictures = [&] {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(backing, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".png") out.push_back(it->path());
    return out;
  };

  share.hang();
  {
    test_support::UiWatchdog watchdog;
    // The area's pixels at twice its size, as a 2x screen gives them.
    FrozenCrop frozen{200, 160, std::vector<uint8_t>(200 * 160 * 4, 90)};
    run_shot_capture_from(*state_, LiveSource::Area{40, 60, 100, 80}, std::move(frozen));
    ASSERT_TRUE(picker_test::wait_for([&] { return bool(state_->latest_shot); }, std::chrono::seconds(60)));
  }
  ASSERT_TRUE(state_->last_error.has_value());
  EXPECT_NE(state_->last_error->find("The pictures folder isn't answering"), std::string::npos)
      << *state_->last_error;
  ASSERT_EQ(kept().size(), 1u) << "the picture is kept while the folder is silent";
  auto loaded = orvel_app::shot_package::load_shot_package(kept()[0]);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->base_width, 100u) << "the kept picture is the 1x one";
  EXPECT_EQ(loaded->base_height, 80u);

  share.answer();
  // The kept copy goes once the file is whole.
  ASSERT_TRUE(picker_test::wait_for([&] { return kept().empty(); }, std::chrono::seconds(60)))
      << "the kept copy stays beside the saved file";
  ASSERT_EQ(pictures().size(), 1u);
  const QImage img(QString::fromStdString(pictures()[0].string()));
  EXPECT_EQ(img.size(), QSize(100, 80)) << "the file that lands is the 1x one";
}

}  // namespace
