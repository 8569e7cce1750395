// The screenshot pipeline against the real X server and real PNG files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/history/library.hpp"
#include "app/recording/desktop_backend.hpp"
#include "app/recording/recording_stage.hpp"
#include "app/screenshot/pipeline.hpp"
#include "app/settings_home.hpp"
#include "core/files.hpp"
#include "support/capture_display.hpp"
#include "support/sandbox.hpp"
#include "support/small_disk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_app::screenshot;
using orvel_app::history::ScreenshotLibrary;
using orvel_app::settings::Settings;
using orvel_app::settings::StageOptions;

struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;
  uint32_t rgb_at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &bgra[(size_t{y} * width + x) * 4];
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
};

std::optional<Decoded> decode_png(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_BGRA;
  Decoded out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
  return out;
}

class RecordingStage : public DesktopStage {
 public:
  bool apply_for_screenshot(const StageOptions& options) override {
    applied.push_back(options);
    return changes;
  }
  void restore_if_shot_owned() override { ++restores; }

  bool changes = false;
  std::vector<StageOptions> applied;
  int restores = 0;
};

class RecordingHistory : public ShotHistory {
 public:
  void record(const fs::path& folder, uint32_t days, const SavedShot& shot) override {
    folders.push_back(folder);
    retention.push_back(days);
    shots.push_back(shot);
  }
  std::vector<fs::path> folders;
  std::vector<uint32_t> retention;
  std::vector<SavedShot> shots;
};

// An override-redirect window of one colour, drawn by the server itself.
class ShotWindow {
 public:
  ShotWindow(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t rgb) {
    conn_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    id_ = xcb_generate_id(conn_);
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id_, screen->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, id_);
    xcb_clear_area(conn_, 0, id_, 0, 0, 0, 0);
    root_ = screen->root;
    sync();
  }
  ~ShotWindow() {
    xcb_destroy_window(conn_, id_);
    sync();
    xcb_disconnect(conn_);
  }
  void warp_pointer(int16_t x, int16_t y) {
    xcb_warp_pointer(conn_, XCB_WINDOW_NONE, root_, 0, 0, 0, 0, x, y);
    sync();
  }
  uint32_t id() const { return id_; }

 private:
  void sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  xcb_connection_t* conn_;
  xcb_window_t id_;
  xcb_window_t root_;
};

class ScreenshotPipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::private_display_for_process(); }
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/test-env.sh";
    settings_.screenshot.save_dir = folder().string();
    settings_.screenshot.auto_save_to_file = true;
  }
  fs::path folder() const { return dir_.path() / "shots"; }
  ScreenshotPipeline pipeline() const { return ScreenshotPipeline({stage_, history_, {}, {}}); }

  test_support::TempDir dir_{"pipeline"};
  Settings settings_;
  std::shared_ptr<RecordingStage> stage_ = std::make_shared<RecordingStage>();
  std::shared_ptr<RecordingHistory> history_ = std::make_shared<RecordingHistory>();
};

// A 2x still: `w` x `h` points of one colour, with a marked top-left 2x2 box.
StillImage retina_still(uint32_t w, uint32_t h) {
  StillImage still;
  still.width = w * 2;
  still.height = h * 2;
  still.rect = {10, 20, double(w), double(h)};
  still.bgra.assign(size_t{still.width} * still.height * 4, 0);
  for (size_t i = 0; i < still.bgra.size(); i += 4) {
    still.bgra[i] = 0x40, still.bgra[i + 1] = 0x80, still.bgra[i + 2] = 0xC0, still.bgra[i + 3] = 0xFF;
  }
  return still;
}

TEST_F(ScreenshotPipelineTest, CapturesWindowSavesPngAndRecordsHistory) {
  ShotWindow window(200, 150, 120, 80, 0x3366CC);
  settings_.screenshot.history_retention_days = 0;
  auto shot = pipeline().capture(LiveSource::Window{window.id()}, settings_);
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(shot->still.width, 120u);
  EXPECT_EQ(shot->still.height, 80u);
  ASSERT_TRUE(shot->saved_path);
  EXPECT_EQ(shot->saved_path->parent_path(), folder());
  EXPECT_EQ(shot->saved_path->extension(), ".png");
  EXPECT_TRUE(shot->saved_path->filename().string().starts_with("Glimara-"));

  auto png = decode_png(*shot->saved_path);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 120u);
  EXPECT_EQ(png->height, 80u);
  EXPECT_EQ(png->rgb_at(60, 40), 0x3366CCu);
  EXPECT_EQ(png->rgb_at(0, 0), 0x3366CCu);

  ASSERT_EQ(history_->shots.size(), 1u);
  const SavedShot& entry = history_->shots[0];
  EXPECT_EQ(entry.path, *shot->saved_path);
  EXPECT_EQ(entry.mode, ShotMode::Window);
  EXPECT_EQ(entry.width, 120u);
  ASSERT_TRUE(entry.capture_rect);
  EXPECT_EQ(entry.capture_rect->width, 120);
  EXPECT_GT(entry.created_unix, 1600000000u);
  EXPECT_EQ(history_->folders[0], folder());
  EXPECT_EQ(history_->retention[0], 1u);  // zero days counts as one
  EXPECT_FALSE(shot->cursor);
}

TEST_F(ScreenshotPipelineTest, AreaCaptureWithoutAutoSaveWritesNothing) {
  ShotWindow window(400, 300, 100, 100, 0x11AA22);
  settings_.screenshot.auto_save_to_file = false;
  auto shot = pipeline().capture(LiveSource::Area{420, 320, 40, 30}, settings_);
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_FALSE(shot->saved_path);
  EXPECT_EQ(shot->still.width, 40u);
  EXPECT_EQ(shot->still.height, 30u);
  EXPECT_EQ(shot->still.bgra[0] | (shot->still.bgra[1] << 8) | (shot->still.bgra[2] << 16), 0x11AA22);
  EXPECT_TRUE(history_->shots.empty());
  EXPECT_TRUE(files_in(folder()).empty());
}

TEST_F(ScreenshotPipelineTest, CleanUpIsAskedForAndAlwaysRestored) {
  ShotWindow window(10, 10, 50, 50, 0xFFFFFF);
  settings_.screenshot.auto_save_to_file = false;

  // Off: still called, with options that hide nothing.
  ASSERT_TRUE(pipeline().capture(LiveSource::Window{window.id()}, settings_));
  ASSERT_EQ(stage_->applied.size(), 1u);
  EXPECT_EQ(stage_->applied[0], StageOptions{});
  EXPECT_EQ(stage_->restores, 1);

  // On: the desktop icons, whatever else the recording section hides.
  settings_.screenshot.clean_desktop = true;
  settings_.recording.hide_desktop_icons = false;
  settings_.recording.hide_dock = true;
  settings_.recording.hide_menu_bar = true;
  settings_.recording.hide_other_apps = true;
  stage_->changes = true;
  ASSERT_TRUE(pipeline().capture(LiveSource::Window{window.id()}, settings_));
  ASSERT_EQ(stage_->applied.size(), 2u);
  StageOptions expected;
  expected.hide_desktop_icons = true;
  EXPECT_EQ(stage_->applied[1], expected) << "no panel moves and no window goes for a screenshot";
  EXPECT_EQ(stage_->restores, 2);

  // A failed capture after the clean-up still restores it.
  auto failed = pipeline().capture(LiveSource::Window{0x7FFFFFF0}, settings_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ScreenshotError::Kind::Capture);
  EXPECT_EQ(stage_->restores, 3);
  EXPECT_TRUE(history_->shots.empty());
}

// Pixels of `still` within `radius` of (x, y) (still coordinates) that are
// not black.
int lit_near(const StillImage& still, int x, int y, int radius) {
  int lit = 0;
  for (int yy = std::max(0, y - radius); yy < std::min<int>(still.height, y + radius); ++yy)
    for (int xx = std::max(0, x - radius); xx < std::min<int>(still.width, x + radius); ++xx) {
      const uint8_t* p = &still.bgra[(size_t(yy) * still.width + xx) * 4];
      if ((p[0] | p[1] | p[2]) != 0) ++lit;
    }
  return lit;
}

TEST_F(ScreenshotPipelineTest, CursorIsDrawnOnlyWhenAsked) {
  ShotWindow window(0, 0, 400, 300, 0x000000);
  window.warp_pointer(321, 234);
  settings_.screenshot.auto_save_to_file = true;

  settings_.screenshot.include_cursor = true;
  auto with = pipeline().capture(LiveSource::Window{window.id()}, settings_);
  ASSERT_TRUE(with);
  ASSERT_TRUE(with->cursor);
  EXPECT_EQ(with->cursor_x, 321);
  EXPECT_EQ(with->cursor_y, 234);
  // The server's pointer picture is in the pixels around the pointer, and
  // in the saved file; far from it the window stays black.
  auto pointer = read_x11_pointer_image();
  ASSERT_TRUE(pointer) << "XFixes reports the pointer's picture";
  EXPECT_GT(lit_near(with->still, 321, 234, 24), 0);
  EXPECT_EQ(lit_near(with->still, 60, 60, 30), 0);
  ASSERT_TRUE(with->saved_path);
  auto png = decode_png(*with->saved_path);
  ASSERT_TRUE(png);
  StillImage from_file;
  from_file.width = png->width;
  from_file.height = png->height;
  from_file.bgra = png->bgra;
  EXPECT_GT(lit_near(from_file, 321, 234, 24), 0);

  settings_.screenshot.include_cursor = false;
  auto without = pipeline().capture(LiveSource::Window{window.id()}, settings_);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->cursor);
  EXPECT_EQ(lit_near(without->still, 321, 234, 24), 0) << "nothing drawn when the setting is off";

  // A pointer that cannot be read gives a shot without a cursor, not an error.
  settings_.screenshot.include_cursor = true;
  ScreenshotPipeline blind({stage_, history_, [] { return std::optional<std::pair<double, double>>{}; }, {}});
  auto unread = blind.capture(LiveSource::Window{window.id()}, settings_);
  ASSERT_TRUE(unread);
  EXPECT_FALSE(unread->cursor);
}

TEST_F(ScreenshotPipelineTest, RetinaAutoSaveWritesAndReturnsOneX) {
  settings_.screenshot.retina_1x = true;
  auto shot = pipeline().post_process(retina_still(30, 20), ShotMode::Area, settings_);
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(shot->still.width, 30u);
  EXPECT_EQ(shot->still.height, 20u);
  EXPECT_EQ(shot->still.bgra.size(), 30u * 20u * 4u);
  EXPECT_EQ(shot->still.rect.width, 30);  // the rectangle stays in points
  ASSERT_TRUE(shot->saved_path);
  auto png = decode_png(*shot->saved_path);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 30u);
  EXPECT_EQ(png->height, 20u);
  EXPECT_EQ(png->rgb_at(5, 5), 0xC08040u);
  ASSERT_EQ(history_->shots.size(), 1u);
  EXPECT_EQ(history_->shots[0].width, 30u);
  EXPECT_EQ(history_->shots[0].height, 20u);
  EXPECT_EQ(history_->shots[0].mode, ShotMode::Area);
}

TEST_F(ScreenshotPipelineTest, SaveToKeepsPixelsWithoutAUsableRectangle) {
  settings_.screenshot.retina_1x = true;
  const StillImage still = retina_still(8, 6);
  struct Case {
    const char* name;
    std::optional<CaptureRect> rect;
  };
  const Case cases[] = {{"none", std::nullopt},
                        {"zero-width", CaptureRect{0, 0, 0, 6}},
                        {"zero-height", CaptureRect{0, 0, 8, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_.path() / c.name / "Shot.png";
    auto written = pipeline().save_to(still.bgra, still.width, still.height, ShotMode::Display, c.rect,
                                      settings_, target);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*written, target);
    auto png = decode_png(target);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 16u);
    EXPECT_EQ(png->height, 12u);
  }
}

TEST_F(ScreenshotPipelineTest, SaveToAlwaysWritesPng) {
  const StillImage still = retina_still(4, 4);
  auto written = pipeline().save_to(still.bgra, still.width, still.height, ShotMode::Display, still.rect,
                                    settings_, dir_.path() / "deep" / "er" / "Shot.JPG");
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written, dir_.path() / "deep" / "er" / "Shot.png");
  EXPECT_FALSE(fs::exists(dir_.path() / "deep" / "er" / "Shot.JPG"));
  auto png = decode_png(*written);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 8u);  // retina_1x off: unchanged
  EXPECT_EQ(history_->shots.size(), 1u);
}

TEST(ScreenshotPointer, ThePictureLandsWithItsHotSpotOnThePointer) {
  // A 3 x 3 white picture whose hot spot is its centre, over a black still
  // whose rectangle starts at (100, 50) on the screen.
  StillImage still;
  still.width = 20;
  still.height = 10;
  still.rect = {100, 50, 20, 10};
  still.bgra.assign(size_t{20} * 10 * 4, 0);
  PointerImage pointer;
  pointer.x = 105;
  pointer.y = 53;
  pointer.xhot = 1;
  pointer.yhot = 1;
  pointer.width = 3;
  pointer.height = 3;
  pointer.argb.assign(9, 0xFFFFFFFFu);
  draw_pointer(still, pointer);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      const bool inside = x >= 4 && x <= 6 && y >= 2 && y <= 4;
      EXPECT_EQ(still.bgra[(y * 20 + x) * 4], inside ? 255 : 0) << x << "," << y;
    }
  // Off the still's edge the picture is cut, not wrapped.
  pointer.x = 100;
  pointer.y = 50;
  draw_pointer(still, pointer);
  EXPECT_EQ(still.bgra[0], 255);
  EXPECT_EQ(still.bgra[(9 * 20 + 19) * 4], 0);
}

TEST_F(ScreenshotPipelineTest, FailedAutoSaveKeepsTheShotAndSaysWhy) {
  // The screenshot folder would have to live inside a regular file.
  const fs::path blocker = dir_.path() / "blocker";
  { std::ofstream(blocker) << "x"; }
  settings_.screenshot.save_dir = (blocker / "shots").string();
  auto shot = pipeline().post_process(retina_still(4, 4), ShotMode::Area, settings_);
  ASSERT_TRUE(shot) << "the pixels are not lost with the file";
  ASSERT_TRUE(shot->save_error);
  EXPECT_EQ(shot->save_error->kind(), ScreenshotError::Kind::Io);
  EXPECT_FALSE(shot->saved_path);
  EXPECT_EQ(shot->still.width, 8u);
  EXPECT_TRUE(history_->shots.empty());
}

// The file a capture saves is deflated for time; it still holds the still
// pixel for pixel, on pictures that deflate well and on noise that does not,
// at sizes that leave part rows and bands.
TEST_F(ScreenshotPipelineTest, AutoSavedFileHoldsTheStillExactly) {
  struct Case {
    uint32_t width, height;
    bool noise;
  };
  const Case cases[] = {
      {1, 1, false}, {7, 3, true}, {1920, 1080, true}, {1920, 1080, false}, {333, 2001, true}};
  uint64_t seed = 0x2545F4914F6CDD1Dull;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.noise ? " noise" : " bands"));
    StillImage still;
    still.width = c.width;
    still.height = c.height;
    still.rect = {0, 0, double(c.width), double(c.height)};
    still.bgra.resize(size_t{c.width} * c.height * 4);
    for (size_t i = 0; i < still.bgra.size(); i += 4) {
      const size_t px = i / 4, x = px % c.width, y = px / c.width;
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      // Noise in every channel, or a screen's flat bands with text-like
      // edges every few pixels.
      still.bgra[i] = c.noise ? uint8_t(seed) : uint8_t(y / 40 * 30);
      still.bgra[i + 1] = c.noise ? uint8_t(seed >> 8) : uint8_t((x / 9 + y / 13) % 2 ? 250 : 20);
      still.bgra[i + 2] = c.noise ? uint8_t(seed >> 16) : uint8_t(x * 255 / c.width);
      still.bgra[i + 3] = 0xFF;
    }
    auto shot = pipeline().post_process(still, ShotMode::Display, settings_);
    ASSERT_TRUE(shot) << shot.error().text();
    ASSERT_TRUE(shot->saved_path);
    const auto png = decode_png(*shot->saved_path);
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, c.width);
    ASSERT_EQ(png->height, c.height);
    EXPECT_TRUE(png->bgra == still.bgra) << "the saved file differs from the still";
  }
}

// What a capture readies while it waits for the desktop to settle: the
// screenshot folder, however deep, only when the shot will be saved; a folder
// that cannot be made is left for the save to report.
TEST_F(ScreenshotPipelineTest, PrepareMakesTheFolderOnlyForASavedShot) {
  const fs::path blocker = dir_.path() / "blocker";
  { std::ofstream(blocker) << "x"; }
  struct Case {
    const char* name;
    fs::path folder;
    bool auto_save;
    bool made;
  };
  const Case cases[] = {
      {"deep and new", dir_.path() / "a" / "b c" / "d" / "e" / "f" / "g" / "Screenshots", true, true},
      {"not saved", dir_.path() / "unsaved" / "Screenshots", false, false},
      {"inside a file", blocker / "Screenshots", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.screenshot.save_dir = c.folder.string();
    settings_.screenshot.auto_save_to_file = c.auto_save;
    pipeline().prepare(settings_);
    EXPECT_EQ(fs::is_directory(c.folder), c.made);
  }
  // The folder prepare could not make fails the save after the still, as it
  // did before: the pixels are kept and the reason given.
  settings_.screenshot.save_dir = (blocker / "Screenshots").string();
  settings_.screenshot.auto_save_to_file = true;
  auto shot = pipeline().post_process(retina_still(4, 4), ShotMode::Area, settings_);
  ASSERT_TRUE(shot);
  ASSERT_TRUE(shot->save_error);
  EXPECT_EQ(shot->save_error->kind(), ScreenshotError::Kind::Io);
}

TEST_F(ScreenshotPipelineTest, FailedSaveLeavesNoClaimedFile) {
  // Too few bytes for the size: the encoder refuses it.
  const std::vector<uint8_t> short_pixels(10, 0);
  auto saved = pipeline().save(short_pixels, 4, 4, ShotMode::Display, std::nullopt, settings_);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(files_in(folder()).empty());
  EXPECT_TRUE(history_->shots.empty());
}

// A still of noise: its PNG is large and slow enough to encode that a name
// claimed before the encode would be seen empty.
StillImage noise_still(uint32_t w, uint32_t h, uint32_t seed) {
  StillImage still;
  still.width = w;
  still.height = h;
  still.rect = {0, 0, double(w), double(h)};
  still.bgra.resize(size_t{w} * h * 4);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < still.bgra.size(); i += 4) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    still.bgra[i] = uint8_t(x), still.bgra[i + 1] = uint8_t(x >> 8), still.bgra[i + 2] = uint8_t(x >> 16);
    still.bgra[i + 3] = 0xFF;
  }
  return still;
}

// A file written before it has a name (O_TMPFILE) is reported by the kernel
// as "#<inode>", a name no program can open in the folder; hidden names are
// the temporary files of file systems without unnamed ones.
bool visible(const std::string& name) { return !name.empty() && name[0] != '.' && name[0] != '#'; }

// What a program watching the screenshot folder (a sync client, a
// thumbnailer) sees: each shot's name appears once, with the whole picture
// in it, and is never written to afterwards.
TEST_F(ScreenshotPipelineTest, WatcherSeesEachSavedShotOnlyWhole) {
  fs::create_directories(folder());
  const int fd = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, folder().c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE), 0);
  struct Seen {
    std::vector<uint32_t> masks;
    std::optional<uintmax_t> size_on_arrival;
  };
  std::map<std::string, Seen> seen;
  std::atomic<bool> done{false};
  std::jthread watcher([&] {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        if (done.load()) return;
        continue;
      }
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string name = e->len > 0 ? std::string(e->name) : std::string();
        if (!visible(name)) continue;
        Seen& s = seen[name];
        s.masks.push_back(e->mask);
        if (!s.size_on_arrival && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
          std::error_code ec;
          s.size_on_arrival = fs::file_size(folder() / name, ec);
        }
      }
    }
  });
  std::vector<fs::path> saved;
  for (uint32_t i = 0; i < 4; ++i) {
    const StillImage still = noise_still(700, 500, i + 1);
    auto path =
        pipeline().save(still.bgra, still.width, still.height, ShotMode::Display, std::nullopt, settings_);
    ASSERT_TRUE(path) << path.error().text();
    saved.push_back(*path);
  }
  done = true;
  watcher.join();
  ::close(fd);
  ASSERT_EQ(seen.size(), saved.size());
  for (const fs::path& path : saved) {
    SCOPED_TRACE(path.filename().string());
    const Seen& s = seen[path.filename().string()];
    ASSERT_FALSE(s.masks.empty());
    EXPECT_EQ(s.size_on_arrival, fs::file_size(path)) << "the name appeared before the picture was whole";
    for (uint32_t mask : s.masks)
      EXPECT_FALSE(mask & (IN_MODIFY | IN_CLOSE_WRITE)) << "written under its name";
    EXPECT_EQ(s.masks.size(), 1u) << "the name appeared once";
    EXPECT_TRUE(decode_png(path));
  }
}

// Two copies of the program saving in the same second get two names.
TEST_F(ScreenshotPipelineTest, WritersRacingForOneNameGetTwo) {
  constexpr int kWriters = 2;
  constexpr int kEach = 4;
  std::vector<std::vector<fs::path>> got(kWriters);
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          const StillImage still = noise_still(200, 150, uint32_t(w * 10 + i));
          auto path = pipeline().save(still.bgra, still.width, still.height, ShotMode::Display, std::nullopt,
                                      settings_);
          if (path) got[w].push_back(*path);
        }
      });
    }
  }
  std::set<fs::path> names;
  for (const auto& paths : got) {
    EXPECT_EQ(paths.size(), size_t{kEach});
    names.insert(paths.begin(), paths.end());
  }
  EXPECT_EQ(names.size(), size_t{kWriters * kEach});
  for (const fs::path& p : names) EXPECT_TRUE(decode_png(p)) << p;
  EXPECT_EQ(files_in(folder()).size(), names.size()) << "the shots, nothing else";
}

// A disk that fills up mid-save leaves nothing under the shot's name, and
// the shot says why, as any failed save does.
TEST_F(ScreenshotPipelineTest, FullDiskLeavesNoShotFileAndSaysWhy) {
  test_support::SmallDisk disk(dir_.path() / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs to fill: " << disk.why();
  settings_.screenshot.save_dir = disk.path().string();
  auto shot = pipeline().post_process(noise_still(300, 200, 7), ShotMode::Area, settings_);
  ASSERT_TRUE(shot) << "the pixels are not lost with the file";
  ASSERT_TRUE(shot->save_error);
  EXPECT_FALSE(shot->saved_path);
  EXPECT_EQ(shot->save_error->kind(), ScreenshotError::Kind::Io);
  EXPECT_EQ(*shot->save_error->io_error(), std::errc::no_space_on_device);
  EXPECT_TRUE(files_in(disk.path()).empty()) << "no file, empty or partial, under any name";
  EXPECT_TRUE(history_->shots.empty());
}

// A folder on a file system without hard links (a vfat stick) still takes
// the shot, whole, under its usual name.
TEST_F(ScreenshotPipelineTest, FolderWithoutHardLinksStillSaves) {
  using orvel_core::files::detail::PublishCalls;
  const PublishCalls before = orvel_core::files::detail::set_publish_calls(
      PublishCalls{[](const char*, const char*) {
                     errno = EPERM;
                     return -1;
                   },
                   [](const char* from, const char* to) {
                     return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
                   }});
  const StillImage still = noise_still(64, 48, 3);
  auto path =
      pipeline().save(still.bgra, still.width, still.height, ShotMode::Display, std::nullopt, settings_);
  orvel_core::files::detail::set_publish_calls(before);
  ASSERT_TRUE(path) << path.error().text();
  auto decoded = decode_png(*path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bgra, still.bgra);
  EXPECT_EQ(files_in(folder()).size(), 1u) << "no temporary file is left";
}

TEST_F(ScreenshotPipelineTest, RecordSavedEntersTheFileAsGiven) {
  const fs::path file = dir_.path() / "export.webp";
  auto recorded = pipeline().record_saved(file, 640, 480, ShotMode::Scrolling, std::nullopt, settings_);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, file);
  EXPECT_TRUE(fs::is_directory(folder()));
  ASSERT_EQ(history_->shots.size(), 1u);
  EXPECT_EQ(history_->shots[0].path, file);
  EXPECT_EQ(history_->shots[0].mode, ShotMode::Scrolling);
  EXPECT_FALSE(history_->shots[0].capture_rect);
}

TEST_F(ScreenshotPipelineTest, QrLayoutTakesAStillWithoutCleanUpOrSaving) {
  ShotWindow window(600, 100, 90, 70, 0xFFFFFF);
  auto layout = pipeline().capture_qr_layout(LiveSource::Window{window.id()}, settings_);
  ASSERT_TRUE(layout) << layout.error().text();
  EXPECT_EQ(layout->still.width, 90u);
  EXPECT_TRUE(layout->layout.lines.empty());
  EXPECT_TRUE(stage_->applied.empty());
  EXPECT_TRUE(files_in(folder()).empty());

  auto missing = pipeline().capture_text_layout(LiveSource::Window{0x7FFFFFF0}, settings_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), orvel_capture::CaptureError::Kind::TargetUnavailable);
}

TEST_F(ScreenshotPipelineTest, DefaultHistoryIsTheFoldersIndexFile) {
  ShotWindow window(700, 500, 50, 40, 0xABCDEF);
  ScreenshotPipeline plain;
  auto first = plain.capture(LiveSource::Window{window.id()}, settings_);
  ASSERT_TRUE(first) << first.error().text();
  auto second = plain.capture(LiveSource::Area{700, 500, 20, 10}, settings_);
  ASSERT_TRUE(second) << second.error().text();
  ASSERT_TRUE(first->saved_path && second->saved_path);
  EXPECT_NE(*first->saved_path, *second->saved_path);

  EXPECT_TRUE(fs::exists(folder() / ScreenshotLibrary::kIndexName));
  const auto entries = ScreenshotLibrary::read(folder(), 30).entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, *second->saved_path);  // newest first
  EXPECT_EQ(entries[0].mode, ShotMode::Area);
  EXPECT_EQ(entries[0].width, 20u);
  EXPECT_EQ(entries[1].path, *first->saved_path);
  EXPECT_EQ(entries[1].mode, ShotMode::Window);
  EXPECT_FALSE(entries[1].baked);
}

// A desktop whose icons show; it logs what the clean-up writes.
class IconDesktop final : public orvel_app::recording_stage::DesktopBackend {
 public:
  using PrefKey = orvel_app::recording_stage::PrefKey;
  using PrefValue = orvel_app::recording_stage::PrefValue;
  std::optional<std::string> read_pref(const PrefKey& key) override {
    std::lock_guard lock(mutex_);
    if (key.key != "CreateDesktop") return std::nullopt;
    return icons_ ? "1" : "0";
  }
  void write_pref(const PrefKey& key, const PrefValue& value) override {
    std::lock_guard lock(mutex_);
    if (key.key == "CreateDesktop" && std::holds_alternative<bool>(value)) {
      icons_ = std::get<bool>(value);
      log_.push_back(icons_ ? "icons shown" : "icons hidden");
    } else {
      log_.push_back("wrote " + key.key);
    }
  }
  void delete_pref(const PrefKey& key) override {
    std::lock_guard lock(mutex_);
    log_.push_back("deleted " + key.key);
  }
  void restart_process(std::string_view) override {}
  void hide_other_apps() override {
    std::lock_guard lock(mutex_);
    log_.push_back("other windows hidden");
  }
  void show_other_apps() override {}
  std::vector<std::string> take_log() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }

 private:
  std::mutex mutex_;
  bool icons_ = true;
  std::vector<std::string> log_;
};

class DefaultStageTest : public settings_test::SettingsHome {
 protected:
  static void SetUpTestSuite() { test_support::private_display_for_process(); }
  void SetUp() override {
    SettingsHome::SetUp();
    orvel_app::recording_stage::set_backend(desktop_);
    settings_.screenshot.auto_save_to_file = false;
    settings_.screenshot.clean_desktop = true;
    // What a take would hide besides: a screenshot leaves it all alone.
    settings_.recording.hide_dock = true;
    settings_.recording.hide_menu_bar = true;
    settings_.recording.hide_other_apps = true;
  }
  void TearDown() override {
    orvel_app::recording_stage::wait_for_background();
    orvel_app::recording_stage::set_backend(nullptr);
    SettingsHome::TearDown();
  }

  std::shared_ptr<IconDesktop> desktop_ = std::make_shared<IconDesktop>();
  Settings settings_;
};

TEST_F(DefaultStageTest, PipelineWithoutHooksCleansTheDesktopAsTheSettingsAsk) {
  ShotWindow window(500, 300, 40, 30, 0x102030);
  ScreenshotPipeline plain;
  ASSERT_TRUE(plain.capture(LiveSource::Window{window.id()}, settings_));
  ASSERT_TRUE(orvel_app::recording_stage::wait_for_background());
  EXPECT_EQ(desktop_->take_log(), (std::vector<std::string>{"icons hidden", "icons shown"}));
  EXPECT_FALSE(orvel_app::recording_stage::is_applied());

  // A caller that wants no clean-up says so.
  ScreenshotPipeline bare({std::make_shared<NoDesktopStage>(), nullptr, {}, {}});
  ASSERT_TRUE(bare.capture(LiveSource::Window{window.id()}, settings_));
  ASSERT_TRUE(orvel_app::recording_stage::wait_for_background());
  EXPECT_TRUE(desktop_->take_log().empty());
}

TEST(ScreenshotPipelineRules, ModesAndStillOptions) {
  EXPECT_EQ(ScreenshotPipeline::mode_for(LiveSource::Display{0}), ShotMode::Display);
  EXPECT_EQ(ScreenshotPipeline::mode_for(LiveSource::Window{5}), ShotMode::Window);
  EXPECT_EQ(ScreenshotPipeline::mode_for(LiveSource::Area{0, 0, 5, 5}), ShotMode::Area);
  EXPECT_EQ(ScreenshotPipeline::mode_for(LiveSource::IosDevice{"x"}), ShotMode::Display);

  Settings settings;
  settings.recording.include_menu_bar = false;
  settings.screenshot.include_orvel = true;
  auto options = ScreenshotPipeline::still_options_for(settings);
  EXPECT_FALSE(options.include_menu_bar);
  EXPECT_FALSE(options.exclude_own_windows);
  EXPECT_TRUE(options.window_alone);
}

}  // namespace
