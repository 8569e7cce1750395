// The real glimara binary on a private X server, with a window manager and
// without: a size named through the preset dialog of the area picker, the
// dialog's refusal of a blank name, and the Escape presses that then put
// the picker away, as the picker's hint promises.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/openbox.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Child;

constexpr int kW = 1280, kH = 800;

// The picker menu, the size form and its presets list are drawn in the
// picker itself: the test reads the screen to see them.
class PresetDialogApp : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) wm_.emplace();
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_app_settings();
    s.screenshot.picker_dwell_ms = 500;
    ASSERT_TRUE(s.save());
    // A light desktop, so that the picker's dark panels stand out on it.
    ASSERT_EQ(test_support::run_tool({"xsetroot", "-solid", "white"}, home() / "tool.txt").first, 0);
    conn_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(conn_), 0);
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] {
      return log_text().find("---- app launched ----") != std::string::npos;
    })) << test_support::read_file(home() / "app.txt");
  }
  void TearDown() override {
    app_.reset();
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }

  fs::path home() const { return dir_.path(); }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  std::optional<std::string> window(const std::string& title) const {
    return test_support::visible_window(title, home() / "search.txt");
  }
  void xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_EQ(test_support::run_tool(all, home() / "tool.txt").first, 0);
  }
  void click_at(int x, int y) const {
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }

  // The screen's pixels in a rectangle, as the server shows them (0xRRGGBB).
  std::vector<uint32_t> pixels(int x, int y, int w, int h) const {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    xcb_get_image_reply_t* img =
        xcb_get_image_reply(conn_,
                            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y),
                                          uint16_t(w), uint16_t(h), ~0u),
                            nullptr);
    std::vector<uint32_t> out;
    if (img != nullptr && xcb_get_image_data_length(img) >= w * h * 4) {
      const auto* d = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
      out.assign(d, d + size_t(w) * h);
      for (uint32_t& p : out) p &= 0xFFFFFF;
    }
    std::free(img);
    return out;
  }
  // Whether the point shows one of the picker's dark panels.
  bool dark_at(int x, int y) const {
    const auto p = pixels(x, y, 1, 1);
    if (p.empty()) return false;
    return ((p[0] >> 16 & 0xFF) + (p[0] >> 8 & 0xFF) + (p[0] & 0xFF)) < 3 * 60;
  }
  // Pixels of a rectangle that differ clearly from `before`.
  int changed(const std::vector<uint32_t>& before, int x, int y, int w, int h) const {
    const auto now = pixels(x, y, w, h);
    if (now.size() != before.size()) return 0;
    int n = 0;
    for (size_t i = 0; i < now.size(); ++i) {
      const int d = std::abs(int(now[i] >> 8 & 0xFF) - int(before[i] >> 8 & 0xFF));
      if (d > 60) ++n;
    }
    return n;
  }

  test_support::PrivateXServer x_{std::to_string(kW) + "x" + std::to_string(kH) + "x24"};
  std::optional<test_support::Openbox> wm_;
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"preset-dialog-app"};
  xcb_connection_t* conn_ = nullptr;
  std::optional<Child> app_;
};

// A box is dragged and the pointer rests: the picker's menu opens beside it.
// Its fixed-size pencil opens the size form in the middle of the display,
// whose Presets list names the size in the dialog. A blank name is refused
// with the dialog still in front; Escape closes the dialog, and further
// presses of Escape step back through the form, the menu and the box and
// then end the picker, while the pointer rests where it was.
TEST_P(PresetDialogApp, EscapeEndsThePickerAfterThePresetDialog) {
  const auto picker_open = [&] { return window("^Orvel Overlay").has_value(); };
  xdotool({"mousemove", "100", "100"});
  ASSERT_EQ(test_support::run_tool({test_support::kGlimaraBinary.string(), "glimara://capture-area"},
                                   home() / "second.txt")
                .first,
            0);
  ASSERT_TRUE(test_support::wait_until(picker_open)) << log_text();
  // The box from (300, 300) to (600, 500), then a rest at its corner.
  ASSERT_TRUE(test_support::wait_until([&] {
    xdotool(
        {"mousemove", "300", "300", "mousedown", "1", "mousemove", "450", "400", "mousemove", "600", "500"});
    const bool menu = test_support::wait_until([&] { return dark_at(700, 560); }, std::chrono::seconds(10));
    xdotool({"mouseup", "1"});
    return menu;
  }));
  // The menu's third row is the fixed size; its pencil opens the form.
  const int cx = kW / 2, cy = kH / 2;
  click_at(600 + 16 + 159, 500 + 16 + 6 + 2 * 32 + 16);
  ASSERT_TRUE(test_support::wait_until([&] { return dark_at(cx, cy - 100); })) << "the size form opens";
  const int mx = cx - 165, my = cy + 12, mw = 198, mh = 62;  // where the Presets list opens
  const auto form = pixels(mx, my, mw, mh);
  click_at(cx - 127, cy + 95);
  ASSERT_TRUE(test_support::wait_until([&] { return changed(form, mx, my, mw, mh) > 100; }))
      << "the list opens";
  click_at(cx - 104, cy + 28);
  std::optional<std::string> dialog;
  ASSERT_TRUE(test_support::wait_until([&] { return (dialog = window("^Save Preset$")).has_value(); }))
      << log_text();
  // A blank name is refused: the dialog stays, in front and with the keyboard.
  ASSERT_TRUE(test_support::wait_until([&] {
    const auto focus = test_support::run_output({"xdotool", "getwindowfocus"});
    return focus && focus->substr(0, focus->find('\n')) == *dialog;
  }));
  xdotool({"key", "ctrl+a", "BackSpace", "Return"});
  ASSERT_TRUE(window("^Save Preset$").has_value());
  xdotool({"key", "Escape"});
  ASSERT_TRUE(test_support::wait_until([&] { return !window("^Save Preset$").has_value(); })) << log_text();
  // Escape steps back, one press at a time, until the picker is gone: each
  // press once what the one before changed is on the screen.
  int presses = 0;
  EXPECT_TRUE(test_support::wait_until([&] {
    if (!picker_open()) return true;
    if (presses < 8) {
      const auto before = pixels(300, 280, 600, 480);
      xdotool({"key", "Escape"});
      ++presses;
      test_support::wait_until([&] { return !picker_open() || changed(before, 300, 280, 600, 480) > 0; },
                               std::chrono::seconds(5));
    }
    return !picker_open();
  })) << presses
      << " presses of Escape";
  EXPECT_LE(presses, 5);
  const fs::path stored = home() / ".config" / "Glimara" / "settings.json";
  const auto read = orvel_app::settings::parse_settings(test_support::read_file(stored));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->screenshot.fixed_size_presets.empty()) << "nothing was named";
}

INSTANTIATE_TEST_SUITE_P(WindowManager, PresetDialogApp, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Openbox") : std::string("None");
                         });

}  // namespace
