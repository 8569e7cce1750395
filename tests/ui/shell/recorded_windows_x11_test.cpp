// What a display take shows of the application's own windows, read back
// from the movie the real glimara binary records: the editor the user has
// open is in it, and the record bar is in it only while hiding the bar is
// switched off. The take is started by a link and stopped with the record
// bar's Stop button, over a plain window of one colour that the test keeps
// beneath everything, so that a left-out window shows as that colour. A
// screenshot taken during the take leaves the editor out of the shot and
// changes nothing the take records.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Child;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr uint32_t kDesk = 0x203080;     // the window beneath everything
constexpr uint32_t kPicture = 0xE0A020;  // the picture open in the editor

bool near(const uint8_t* rgb, uint32_t colour) {
  for (int c = 0; c < 3; ++c) {
    const int want = static_cast<int>((colour >> (16 - 8 * c)) & 0xFF);
    if (std::abs(rgb[c] - want) > 24) return false;
  }
  return true;
}

// A window of one colour over the whole screen, mapped before the
// application starts so that its windows lie above it.
class Desk {
 public:
  Desk() {
    conn_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const xcb_window_t window = xcb_generate_id(conn_);
    const uint32_t values[] = {kDesk, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, window);
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  ~Desk() { xcb_disconnect(conn_); }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

 private:
  xcb_connection_t* conn_ = nullptr;
};

struct Case {
  bool hide_bar;
  bool bar_in_movie;
};

class TakeBase : public ::testing::Test {
 protected:
  void launch(bool hide_bar) {
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_take_settings(home());
    s.recording.hide_orvel = hide_bar;
    s.screenshot.include_orvel = false;
    s.screenshot.overlay_enabled = false;
    ASSERT_TRUE(s.save());
    desk_.emplace();
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] { return log_has("---- app launched ----"); }))
        << test_support::read_file(home() / "app.txt");
  }

  fs::path home() const { return dir_.path(); }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  bool log_has(const std::string& line) const { return log_text().find(line) != std::string::npos; }
  std::pair<int, std::string> tool(const std::vector<std::string>& args) {
    return test_support::run_tool(args, home() / "tool.txt");
  }
  std::optional<std::string> visible_window(const std::string& title) {
    return test_support::visible_window(title, home() / "search.txt");
  }
  std::optional<std::array<int, 4>> geometry(const std::string& window) {
    return test_support::window_geometry(window, home() / "geometry.txt");
  }

  // The last frames of the take's screen movie, as packed RGB.
  std::optional<std::string> last_frame(const fs::path& movie) {
    return test_support::run_output({"ffmpeg", "-v", "error", "-sseof", "-0.3", "-i", movie.string(), "-an",
                                     "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  }

  // Opens a picture of one colour in the editor and waits for its window.
  void open_editor() {
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(QColor::fromRgb(kPicture));
    const fs::path png = home() / "picture.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
    auto [opened, said] =
        tool({test_support::kGlimaraBinary.string(), "glimara://open-annotate?filepath=" + png.string()});
    ASSERT_EQ(opened, 0) << said;
    ASSERT_TRUE(test_support::wait_until([&] { return visible_window("Annotate").has_value(); }))
        << log_text();
  }

  // Starts a display take and waits for its bar and its first frames.
  std::optional<std::array<int, 4>> start_take() {
    auto [started, out] =
        tool({test_support::kGlimaraBinary.string(), "glimara://record-fullscreen?display=1"});
    EXPECT_EQ(started, 0) << out;
    EXPECT_TRUE(test_support::wait_until([&] { return log_has("begin_recording: live ready"); }))
        << log_text();
    std::optional<std::string> bar;
    EXPECT_TRUE(
        test_support::wait_until([&] { return (bar = visible_window("Orvel Record Bar")).has_value(); }));
    if (!bar) return std::nullopt;
    const auto b = geometry(*bar);
    EXPECT_TRUE(b);
    wait_for_heartbeat();
    return b;
  }
  // Frames taken until now go into the take before it moves on.
  void wait_for_heartbeat() {
    const size_t beats = test_support::count_in(log_text(), "heartbeat #");
    EXPECT_TRUE(
        test_support::wait_until([&] { return test_support::count_in(log_text(), "heartbeat #") > beats; }));
  }
  // Stops the take with the bar's Stop button and finds its screen movie.
  std::optional<fs::path> stop_take(const std::array<int, 4>& b) {
    // Stop: the third of the four round controls at the bar's right end.
    const int x = b[0] + b[2] - 10 - 2 * 40 - 16;
    const int y = b[1] + b[3] / 2;
    EXPECT_EQ(tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}).first, 0);
    EXPECT_TRUE(test_support::wait_until([&] { return log_has("present_saved_recording_light"); }))
        << log_text();
    std::optional<fs::path> movie;
    for (const auto& entry : fs::directory_iterator(home() / "Recordings")) {
      if (fs::exists(entry.path() / "screen.mov")) movie = entry.path() / "screen.mov";
    }
    return movie;
  }

  test_support::PrivateXServer x_{std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"recorded-windows"};
  std::optional<Desk> desk_;
  std::optional<Child> app_;
};

class RecordedWindows : public TakeBase, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override { launch(GetParam().hide_bar); }
};

class ShotDuringTake : public TakeBase {
 protected:
  void SetUp() override { launch(true); }
};

TEST_P(RecordedWindows, TheEditorIsRecordedAndTheBarOnlyWhenNotHidden) {
  ASSERT_NO_FATAL_FAILURE(open_editor());
  const std::optional<std::array<int, 4>> b = start_take();
  ASSERT_TRUE(b);
  const std::optional<fs::path> movie = stop_take(*b);
  ASSERT_TRUE(movie) << "no take in the recordings folder";
  const auto frame = last_frame(*movie);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), size_t{kWidth} * kHeight * 3) << "the movie has the display's size";
  auto pixel = [&](int px, int py) {
    return reinterpret_cast<const uint8_t*>(frame->data()) + (py * kWidth + px) * 3;
  };

  int picture_pixels = 0;
  for (int py = 0; py < kHeight; ++py)
    for (int px = 0; px < kWidth; ++px) picture_pixels += near(pixel(px, py), kPicture);
  EXPECT_GT(picture_pixels, 300 * 200) << "the editor's picture is in the movie";

  // The bar's place shows what lies beneath it (here the editor's canvas,
  // as just above the bar) when the bar is left out.
  ASSERT_GT((*b)[1], 12);
  uint8_t beneath[3];
  std::memcpy(beneath, pixel((*b)[0] + (*b)[2] / 2, (*b)[1] - 12), 3);
  const uint32_t around = (uint32_t{beneath[0]} << 16) | (uint32_t{beneath[1]} << 8) | beneath[2];
  int other = 0;
  int total = 0;
  for (int py = std::max((*b)[1], 0); py < std::min((*b)[1] + (*b)[3], kHeight); ++py) {
    for (int px = std::max((*b)[0], 0); px < std::min((*b)[0] + (*b)[2], kWidth); ++px) {
      ++total;
      other += !near(pixel(px, py), around);
    }
  }
  ASSERT_GT(total, 0);
  if (GetParam().bar_in_movie) {
    EXPECT_GT(other, total / 2) << "the record bar is in the movie";
  } else {
    EXPECT_LT(other, total / 50) << "the record bar is left out of the movie";
  }
}

INSTANTIATE_TEST_SUITE_P(HideBar, RecordedWindows, ::testing::Values(Case{true, false}, Case{false, true}),
                         [](const auto& info) { return info.param.hide_bar ? "BarHidden" : "BarShown"; });

}  // namespace

namespace {

// A screenshot that leaves the application's windows out, taken while a
// take records them: the shot has the desk where the editor is, and every
// frame of the movie, before, around and after the shot, has the editor.
TEST_F(ShotDuringTake, TheShotLeavesTheEditorOutAndEveryFrameOfTheTakeHasIt) {
  ASSERT_NO_FATAL_FAILURE(open_editor());
  const std::optional<std::array<int, 4>> b = start_take();
  ASSERT_TRUE(b);

  auto [shot, said] =
      tool({test_support::kGlimaraBinary.string(), "glimara://capture-fullscreen?action=save"});
  ASSERT_EQ(shot, 0) << said;
  const fs::path folder = home() / "Pictures" / "Glimara";
  QImage still;
  ASSERT_TRUE(test_support::wait_until([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (e.path().extension() != ".png") continue;
      still = QImage(QString::fromStdString(e.path().string()));
      if (!still.isNull()) return true;
    }
    return false;
  })) << log_text();
  wait_for_heartbeat();
  const std::optional<fs::path> movie = stop_take(*b);
  ASSERT_TRUE(movie) << "no take in the recordings folder";

  ASSERT_EQ(still.size(), QSize(kWidth, kHeight));
  const QImage rgb = still.convertToFormat(QImage::Format_RGB888);
  int in_shot = 0, desk_in_shot = 0;
  for (int py = 0; py < kHeight; ++py) {
    const uint8_t* row = rgb.constScanLine(py);
    for (int px = 0; px < kWidth; ++px) {
      in_shot += near(row + px * 3, kPicture);
      desk_in_shot += near(row + px * 3, kDesk);
    }
  }
  EXPECT_LT(in_shot, 100) << "the editor is left out of the screenshot";
  EXPECT_GT(desk_in_shot, kWidth * kHeight * 9 / 10) << "the shot shows what lies beneath the editor";

  // Every frame, a quarter of the size: the editor's picture is in each.
  constexpr int kW = kWidth / 4, kH = kHeight / 4;
  const auto frames = test_support::run_output({"ffmpeg", "-v", "error", "-i", movie->string(), "-an", "-vf",
                                                "scale=" + std::to_string(kW) + ":" + std::to_string(kH),
                                                "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_TRUE(frames);
  const size_t frame_bytes = size_t{kW} * kH * 3;
  ASSERT_EQ(frames->size() % frame_bytes, 0u);
  const size_t count = frames->size() / frame_bytes;
  ASSERT_GE(count, 5u) << "the take has frames before and after the shot";
  for (size_t f = 0; f < count; ++f) {
    const auto* frame = reinterpret_cast<const uint8_t*>(frames->data()) + f * frame_bytes;
    int picture_pixels = 0;
    for (int i = 0; i < kW * kH; ++i) picture_pixels += near(frame + i * 3, kPicture);
    EXPECT_GT(picture_pixels, 300 * 200 / 16) << "frame " << f << " of " << count << " lacks the editor";
  }
}

}  // namespace
