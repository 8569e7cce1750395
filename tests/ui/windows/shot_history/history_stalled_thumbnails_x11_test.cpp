// The real glimara binary on two cores, its screenshot history's two newest
// shots on a share that stops answering in the middle of their files (their
// heads are read, the rest hangs): History opened from its link shows the
// local shots' thumbnails all the same, the two rows say they are not
// answering, the program's UI thread never stops, and the two thumbnails
// come once the share answers.
#include <gtest/gtest.h>
#include <sched.h>
#include <xcb/xcb.h>

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/history/library.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/hanging_folder.hpp"
#include "support/running_app.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using orvel_app::history::ScreenshotLibrary;
using orvel_app::history::ShotEntry;
using namespace std::chrono_literals;

const QColor kLocal(200, 100, 50);
const QColor kShared(30, 160, 220);

// How many pixels of the screen's `x, y, w, h` are within a few steps of `c`.
size_t pixels_of(const std::array<int, 4>& box, const QColor& c) {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return 0;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  auto* reply = xcb_get_image_reply(conn,
                                    xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(box[0]),
                                                  int16_t(box[1]), uint16_t(box[2]), uint16_t(box[3]), ~0u),
                                    nullptr);
  size_t n = 0;
  if (reply != nullptr) {
    const uint8_t* d = xcb_get_image_data(reply);
    const int length = xcb_get_image_data_length(reply);
    // 24-bit depth: blue, green, red and a pad byte per pixel.
    for (int i = 0; i + 3 < length; i += 4)
      if (std::abs(d[i] - c.blue()) <= 6 && std::abs(d[i + 1] - c.green()) <= 6 &&
          std::abs(d[i + 2] - c.red()) <= 6)
        ++n;
    std::free(reply);
  }
  xcb_disconnect(conn);
  return n;
}

class HistoryStalledThumbnails : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(sched_getaffinity(0, sizeof all_, &all_), 0);
    if (CPU_COUNT(&all_) < 2) GTEST_SKIP() << "the program is run on two cores";
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_app_settings();
    ASSERT_TRUE(s.save());
    share_.emplace(home() / "backing", home() / "share", home() / "control");
    ASSERT_TRUE(share_->mounted());
  }
  void TearDown() override {
    // Whatever the program still reads there goes on, and it can end.
    if (share_) share_->answer();
    app_.stop();
    if (pinned_) sched_setaffinity(0, sizeof all_, &all_);
    share_.reset();
  }

  fs::path home() const { return dir_.path(); }
  fs::path shots() const { return home() / "Pictures" / "Glimara"; }
  std::string log_text() const { return app_.log_text(); }
  bool logged(const std::string& line) const { return app_.log_has(line); }

  // The program and what it starts run on the first two cores of the test's.
  void pin_to_two_cores() {
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
      if (CPU_ISSET(cpu, &all_)) {
        CPU_SET(cpu, &two);
        ++n;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    pinned_ = true;
  }

  // A picture `c` at its middle and in all but its last quarter, noise
  // below: some megabytes a reader of its head never reaches the end of.
  static fs::path picture(const fs::path& p, int w, int h, const QColor& c, bool noisy) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    if (noisy) {
      uint32_t seed = 12345;
      for (int y = h * 3 / 4; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          seed = seed * 1664525u + 1013904223u;
          img.setPixel(x, y, 0xff000000u | (seed >> 8));
        }
    }
    EXPECT_TRUE(img.save(QString::fromStdString(p.string()), "PNG")) << p;
    return p;
  }

  // Newest first: two shots on the share (deep in it), then four local ones.
  void make_history() {
    fs::create_directories(shots());
    const fs::path deep = home() / "share" / "Users" / "someone" / "Pictures" / "Shared shots";
    fs::create_directories(deep);
    for (int i = 0; i < 2; ++i)
      shared_.push_back(picture(deep / ("shared-" + std::to_string(i) + ".png"), 2000, 1500, kShared, true));
    for (int i = 0; i < 4; ++i)
      local_.push_back(picture(shots() / ("local-" + std::to_string(i) + ".png"), 40 + i, 20, kLocal, false));
    for (const fs::path& p : shared_) ASSERT_GT(fs::file_size(p), uint64_t{3} << 19) << p;
    std::vector<fs::path> all = shared_;
    all.insert(all.end(), local_.begin(), local_.end());
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    auto library = ScreenshotLibrary::read(shots(), 30);
    for (size_t i = all.size(); i-- > 0;) {
      ShotEntry e;
      e.path = all[i];
      e.created_unix = now - i * 60;
      e.width = 40;
      e.height = 20;
      ASSERT_TRUE(library.record(e));
    }
  }

  std::optional<std::array<int, 4>> history_window() {
    std::optional<std::string> id;
    if (!app_.wait_serving([&] {
          return (id = test_support::visible_window("Screenshot History", home() / "x.txt")).has_value();
        }))
      return std::nullopt;
    return test_support::window_geometry(*id, home() / "x.txt");
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"history-stalled"};
  std::optional<test_support::HangingFolder> share_;
  test_support::RunningApp app_{dir_.path()};
  cpu_set_t all_{};
  bool pinned_ = false;
  std::vector<fs::path> shared_;
  std::vector<fs::path> local_;
};

TEST_F(HistoryStalledThumbnails, TheLocalThumbnailsShowWhileTwoFilesHangInTheirMiddle) {
  make_history();
  pin_to_two_cores();
  // The heads of the files answer (History reads their sizes), the rest
  // of them hangs.
  share_->hang_past(1 << 20);
  ASSERT_TRUE(app_.start_session(false));
  ASSERT_TRUE(app_.launch());
  ASSERT_TRUE(app_.open_url("glimara://open-history"));

  // Both shared files were read as far as the share lets them, each
  // holding its thread, and gave their thumbnail workers back.
  for (const fs::path& p : shared_)
    EXPECT_TRUE(app_.wait_serving(
        [&] { return logged("opening: history-thumbnail " + p.string() + ": not answering"); }, 2min))
        << p << "\n"
        << log_text();
  EXPECT_GE(share_->held(), 2) << "the share was not read";
  // Every local shot's thumbnail is made and on the screen.
  for (const fs::path& p : local_)
    EXPECT_TRUE(app_.wait_serving(
        [&] { return logged("opening: history-thumbnail " + p.string() + ": thumbnail "); }, 2min))
        << p << " has no thumbnail\n"
        << log_text();
  const auto window = history_window();
  ASSERT_TRUE(window.has_value()) << log_text();
  // A local thumbnail is about 96 x 48 of its colour; the window shows two
  // of them whole and most of a third.
  const size_t one_thumbnail = 96 * 46;
  EXPECT_TRUE(app_.wait_serving([&] { return pixels_of(*window, kLocal) >= 5 * one_thumbnail / 2; }))
      << pixels_of(*window, kLocal) << " pixels of the local shots' colour";
  EXPECT_EQ(pixels_of(*window, kShared), 0u) << "a held file's thumbnail is shown";

  // The share answers: the two thumbnails come.
  share_->answer();
  for (const fs::path& p : shared_)
    EXPECT_TRUE(app_.wait_serving(
        [&] { return logged("opening: history-thumbnail " + p.string() + ": thumbnail "); }, 2min))
        << p << "\n"
        << log_text();
  // Each about 80 x 60 (4:3 in the box), most of it the share's colour.
  EXPECT_TRUE(app_.wait_serving([&] { return pixels_of(*window, kShared) >= 2 * 60 * 36; }))
      << pixels_of(*window, kShared) << " pixels of the shared shots' colour";
}

}  // namespace
