// The real glimara binary records the second of two monitors (a 1920x1080
// one on the left and a 1366x768 one beside it, two RandR monitors on one
// X screen, under openbox), started from a link and from the display
// picker; and the same where both monitors were made without an output, as
// for a wide screen split in two, so that the output's own monitor still
// spans both. The desktop behind them is red on the first monitor and blue with
// a yellow square on the second: the movie's first frame is the second
// monitor's size, shows its square where it lies on that monitor and holds
// nothing of the first.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtCore/QCoreApplication>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/file_manager.hpp"
#include "support/openbox.hpp"
#include "support/running_app.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Child;

constexpr int kLeftW = 1920, kLeftH = 1080;
constexpr int kRightW = 1366, kRightH = 768;
// The yellow square on the second monitor, in that monitor's pixels.
constexpr int kSquareX = 300, kSquareY = 200, kSquareSide = 200;

// The desktop's picture: the root window's background, painted once.
void paint_desktop() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, screen->width_in_pixels,
                    screen->height_in_pixels);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  auto fill = [&](uint32_t rgb, int x, int y, int w, int h) {
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                            static_cast<uint16_t>(h)};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &r);
  };
  fill(0x000000, 0, 0, screen->width_in_pixels, screen->height_in_pixels);
  fill(0xFF0000, 0, 0, kLeftW, kLeftH);
  fill(0x0000FF, kLeftW, 0, kRightW, kRightH);
  fill(0xFFFF00, kLeftW + kSquareX, kSquareY, kSquareSide, kSquareSide);
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  xcb_free_pixmap(c, pixmap);
  xcb_free_gc(c, gc);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

enum class Route { Link, DisplayPicker };

struct Case {
  const char* name;
  Route route;
  // Both monitors made without an output, as for a wide screen split in
  // two: the output's own monitor, spanning both, stays listed beside them.
  bool split_screen;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SecondScreenTake : public test_support::DrivesTheApp<::testing::TestWithParam<Case>> {
 protected:
  SecondScreenTake() : DrivesTheApp("second-screen-take") {}

  void SetUp() override {
    const std::string left = std::to_string(kLeftW) + "/508x" + std::to_string(kLeftH) + "/286+0+0";
    const std::string right =
        std::to_string(kRightW) + "/361x" + std::to_string(kRightH) + "/203+" + std::to_string(kLeftW) + "+0";
    ASSERT_TRUE(test_support::run_quiet(
        {"xrandr", "--setmonitor", "LEFT", left, GetParam().split_screen ? "none" : "screen"}));
    ASSERT_TRUE(test_support::run_quiet({"xrandr", "--setmonitor", "RIGHT", right, "none"}));
    ASSERT_NO_FATAL_FAILURE(paint_desktop());
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_take_settings(home());
    s.recording.include_menu_bar = true;
    ASSERT_TRUE(s.save());
    ASSERT_TRUE(app_.start_session());
    app_.start_openbox();
    ASSERT_TRUE(app_.launch());
  }
  bool click(int x, int y) {
    return test_support::run_tool(
               {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
               home() / "click.txt")
               .first == 0;
  }

  test_support::PrivateXServer x_{std::to_string(kLeftW + kRightW) + "x" + std::to_string(kLeftH) + "x24"};
  test_support::EnvGuard env_{
      "HOME", "XDG_CONFIG_HOME",         "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
      "PATH", "DBUS_SESSION_BUS_ADDRESS"};
};

TEST_P(SecondScreenTake, TheMovieIsTheSecondMonitor) {
  if (GetParam().route == Route::Link) {
    ASSERT_NO_FATAL_FAILURE(open_url("glimara://record-fullscreen?display=2"));
  } else {
    ASSERT_NO_FATAL_FAILURE(open_url("glimara://record-fullscreen"));
    std::optional<std::string> picker;
    ASSERT_TRUE(wait_serving([&] {
      return (picker = test_support::visible_window("Orvel Overlay 1", home() / "search.txt")).has_value();
    })) << log_text();
    const auto on = test_support::window_geometry(*picker, home() / "geometry.txt");
    ASSERT_TRUE(on);
    EXPECT_EQ(*on, (std::array<int, 4>{kLeftW, 0, kRightW, kRightH})) << "the second monitor's picker";
    // The second monitor's Start button sits in the card at its centre, a
    // little below the middle; a press elsewhere on the picker chooses
    // nothing, so the column is walked down until one starts the take.
    const int cx = (*on)[0] + (*on)[2] / 2;
    bool started = false;
    for (int dy = -10; dy <= 70 && !started; dy += 8) {
      ASSERT_TRUE(click(cx, (*on)[1] + (*on)[3] / 2 + dy));
      started = wait_serving([&] { return log_has("begin_recording: live ready"); }, 2s);
    }
    ASSERT_TRUE(started) << "no press on the second monitor's picker started a take\n" << log_text();
  }
  ASSERT_NO_FATAL_FAILURE(stop_take_from_record_bar());
  ASSERT_TRUE(wait_serving([&] { return !app_.bus().file_manager().shown().empty(); }, 60s)) << log_text();

  fs::path movie;
  for (const auto& entry : fs::directory_iterator(home() / "Recordings"))
    if (fs::exists(entry.path() / "screen.mov")) movie = entry.path() / "screen.mov";
  ASSERT_FALSE(movie.empty()) << "no take in " << home() / "Recordings";

  const fs::path raw = home() / "first.rgb";
  auto [decode, decode_out] =
      test_support::run_tool({"ffmpeg", "-v", "error", "-y", "-i", movie.string(), "-frames:v", "1", "-f",
                              "rawvideo", "-pix_fmt", "rgb24", raw.string()},
                             home() / "decode.txt");
  ASSERT_EQ(decode, 0) << decode_out;
  auto [probe, size] =
      test_support::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height", "-of", "csv=p=0", movie.string()},
                             home() / "probe.txt");
  ASSERT_EQ(probe, 0) << size;
  ASSERT_EQ(size.substr(0, size.find_first_of("\r\n")),
            std::to_string(kRightW) + "," + std::to_string(kRightH));

  std::ifstream in(raw, std::ios::binary);
  const std::vector<unsigned char> rgb{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(rgb.size(), size_t{kRightW} * kRightH * 3);
  auto pixel = [&](int x, int y) {
    const size_t at = (size_t(y) * kRightW + size_t(x)) * 3;
    return std::array<int, 3>{rgb[at], rgb[at + 1], rgb[at + 2]};
  };
  auto near = [](std::array<int, 3> p, std::array<int, 3> want) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(p[i] - want[i]) > 40) return false;
    return true;
  };
  const std::array<int, 3> yellow{255, 255, 0}, blue{0, 0, 255};
  // The square's middle and just inside its corners, then the blue around it.
  const int mid = kSquareSide / 2;
  for (auto [x, y] : {std::pair{mid, mid}, {8, 8}, {kSquareSide - 8, kSquareSide - 8}})
    EXPECT_TRUE(near(pixel(kSquareX + x, kSquareY + y), yellow))
        << "at " << x << "," << y << " of the square";
  for (auto [x, y] : {std::pair{kSquareX - 12, kSquareY + mid},
                      {kSquareX + kSquareSide + 12, kSquareY + mid},
                      {kSquareX + mid, kSquareY - 12},
                      {20, 20},
                      {kRightW - 20, 20}})
    EXPECT_TRUE(near(pixel(x, y), blue)) << "at " << x << "," << y;
  size_t red = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] > 200 && rgb[i + 1] < 60 && rgb[i + 2] < 60) ++red;
  EXPECT_EQ(red, 0u) << "the first monitor's red in a take of the second";
}

INSTANTIATE_TEST_SUITE_P(Routes, SecondScreenTake,
                         ::testing::Values(Case{"Link", Route::Link, false},
                                           Case{"DisplayPicker", Route::DisplayPicker, false},
                                           Case{"LinkOnASplitScreen", Route::Link, true},
                                           Case{"DisplayPickerOnASplitScreen", Route::DisplayPicker, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
