// The real glimara binary records the whole display under openbox while a
// dock of the test's own (a magenta strip along the top that reserves its
// edge) is on screen. With "Include panels" off the movie is the display
// less the dock's edge and holds none of its pixels; with it on, the whole
// display, dock included.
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
#include <string>
#include <string_view>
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

constexpr uint16_t kWidth = 1280;
constexpr uint16_t kHeight = 800;
constexpr uint16_t kDockHeight = 40;

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

// A dock window along the top edge that reserves it, as a panel does.
class Dock {
 public:
  Dock() : c_(xcb_connect(nullptr, nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(c_);
    const uint32_t values[] = {0xFF00FF};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, kWidth, kDockHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const xcb_atom_t dock = atom(c_, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom(c_, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &dock);
    const uint32_t strut[12] = {0, 0, kDockHeight, 0, 0, 0, 0, 0, 0, kWidth - 1u, 0, 0};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom(c_, "_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, 12, strut);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom(c_, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32,
                        4, strut);
    xcb_map_window(c_, window_);
    move_to_top();
  }
  // Asks the window manager for the top edge, as a panel does once mapped:
  // a new window is first placed where the window manager likes.
  void move_to_top() {
    const uint32_t where[] = {0, 0, kWidth, kDockHeight};
    xcb_configure_window(
        c_, window_,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
        where);
    xcb_flush(c_);
  }
  ~Dock() { xcb_disconnect(c_); }
  Dock(const Dock&) = delete;
  Dock& operator=(const Dock&) = delete;

  // Whether the dock covers the screen's top edge.
  bool at_top() {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr);
    const bool sized = g != nullptr && g->width == kWidth && g->height == kDockHeight;
    std::free(g);
    if (!sized) return false;
    xcb_translate_coordinates_reply_t* r =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window_, root_, 0, 0), nullptr);
    const bool ok = r != nullptr && r->dst_x == 0 && r->dst_y == 0;
    std::free(r);
    return ok;
  }

  // The first work area the window manager publishes: {x, y, width, height}.
  std::optional<std::array<uint32_t, 4>> work_area() {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, atom(c_, "_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::optional<std::array<uint32_t, 4>> out;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 16) {
      const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
      out = std::array<uint32_t, 4>{v[0], v[1], v[2], v[3]};
    }
    std::free(r);
    return out;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

struct Case {
  bool include_panels;
  uint32_t movie_height;
  bool dock_seen;
};

class TakePanels : public test_support::DrivesTheApp<::testing::TestWithParam<Case>> {
 protected:
  TakePanels() : DrivesTheApp("take-panels") {}

  void SetUp() override {
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_take_settings(home());
    s.recording.include_menu_bar = GetParam().include_panels;
    ASSERT_TRUE(s.save());
    ASSERT_TRUE(app_.start_session());
    app_.start_openbox();
    dock_.emplace();
    ASSERT_TRUE(test_support::wait_until([&] {
      const auto area = dock_->work_area();
      if (!dock_->at_top()) dock_->move_to_top();
      return area && (*area)[1] == kDockHeight && (*area)[3] == kHeight - kDockHeight && dock_->at_top();
    })) << "openbox never reserved the dock's edge";
    ASSERT_TRUE(app_.launch());
  }
  void TearDown() override {
    app_.stop_app();
    dock_.reset();
    app_.stop();
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{
      "HOME", "XDG_CONFIG_HOME",         "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
      "PATH", "DBUS_SESSION_BUS_ADDRESS"};
  std::optional<Dock> dock_;
};

TEST_P(TakePanels, ADisplayTakeLeavesThePanelsEdgeOutOnlyWhenTheSwitchIsOff) {
  auto [code, out] =
      test_support::run_tool({test_support::kGlimaraBinary.string(), "glimara://record-fullscreen?display=1"},
                             home() / "second.txt");
  ASSERT_EQ(code, 0) << out;
  ASSERT_NO_FATAL_FAILURE(stop_take_from_record_bar());
  ASSERT_TRUE(wait_serving([&] { return !app_.bus().file_manager().shown().empty(); }, 60s)) << log_text();

  fs::path movie;
  for (const auto& entry : fs::directory_iterator(home() / "Recordings"))
    if (fs::exists(entry.path() / "screen.mov")) movie = entry.path() / "screen.mov";
  ASSERT_FALSE(movie.empty()) << "no take in " << home() / "Recordings";

  auto [probe, size] =
      test_support::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height", "-of", "csv=p=0", movie.string()},
                             home() / "probe.txt");
  ASSERT_EQ(probe, 0) << size;
  const std::string expected = std::to_string(kWidth) + "," + std::to_string(GetParam().movie_height);
  EXPECT_EQ(size.substr(0, size.find_first_of("\r\n")), expected);

  // The first frame, decoded to RGB: the dock's magenta is there only when
  // the panels are included.
  const fs::path raw = home() / "first.rgb";
  auto [decode, decode_out] =
      test_support::run_tool({"ffmpeg", "-v", "error", "-y", "-i", movie.string(), "-frames:v", "1", "-f",
                              "rawvideo", "-pix_fmt", "rgb24", raw.string()},
                             home() / "decode.txt");
  ASSERT_EQ(decode, 0) << decode_out;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<unsigned char> rgb{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(rgb.size(), size_t{kWidth} * GetParam().movie_height * 3);
  size_t magenta = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] > 200 && rgb[i + 1] < 60 && rgb[i + 2] > 200) ++magenta;
  if (GetParam().dock_seen)
    EXPECT_GT(magenta, size_t{kWidth} * kDockHeight / 2) << "the dock is missing from the whole display";
  else
    EXPECT_EQ(magenta, 0u) << "dock pixels in a take without panels";
}

INSTANTIATE_TEST_SUITE_P(Switch, TakePanels,
                         ::testing::Values(Case{false, kHeight - kDockHeight, false},
                                           Case{true, kHeight, true}),
                         [](const auto& info) { return info.param.include_panels ? "On" : "Off"; });

}  // namespace
