// The real glimara binary under openbox on two RandR monitors of different
// size: a 1920x1080 one on the left and a 1280x1024 one beside it, top edges
// level, so that below the second one lies screen that no monitor shows. The
// desktop is red on the first, blue on the second. What a user meets there:
// an area across both monitors given as numbers is saved whole, as a drag
// takes it; the first screenshot's question squashes no window that opens
// while it waits; and a window whose X window was destroyed from outside
// opens anew.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGui/QImage>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/running_app.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kLeftW = 1920, kLeftH = 1080;
constexpr int kRightW = 1280, kRightH = 1024;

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
  // What no monitor shows is green: a still must not hand it on.
  fill(0x00FF00, 0, 0, screen->width_in_pixels, screen->height_in_pixels);
  fill(0xFF0000, 0, 0, kLeftW, kLeftH);
  fill(0x0000FF, kLeftW, 0, kRightW, kRightH);
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  xcb_free_pixmap(c, pixmap);
  xcb_free_gc(c, gc);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// Whether another client holds a grab of `modifiers` + the key of the
// Latin-1 keysym `symbol` on the root: this client's own grab is refused.
bool chord_held_elsewhere(uint16_t modifiers, uint32_t symbol) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  const uint8_t count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  xcb_keycode_t code = 0;
  if (map != nullptr) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    for (int k = 0; k < count && code == 0; ++k) {
      for (int i = 0; i < map->keysyms_per_keycode; ++i) {
        if (syms[k * map->keysyms_per_keycode + i] == symbol) {
          code = static_cast<xcb_keycode_t>(setup->min_keycode + k);
          break;
        }
      }
    }
    std::free(map);
  }
  bool held = false;
  if (code != 0) {
    xcb_generic_error_t* e = xcb_request_check(
        c,
        xcb_grab_key_checked(c, 0, screen->root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    held = e != nullptr;
    std::free(e);
    if (!held) xcb_ungrab_key(c, code, screen->root, modifiers);
  }
  xcb_disconnect(c);
  return held;
}

class ShellOnTwoScreens : public test_support::DrivesTheApp<::testing::Test> {
 protected:
  ShellOnTwoScreens() : DrivesTheApp("shell-two-screens") {}

  void SetUp() override {
    const std::string left = std::to_string(kLeftW) + "/508x" + std::to_string(kLeftH) + "/286+0+0";
    const std::string right =
        std::to_string(kRightW) + "/338x" + std::to_string(kRightH) + "/270+" + std::to_string(kLeftW) + "+0";
    ASSERT_TRUE(test_support::run_quiet({"xrandr", "--setmonitor", "LEFT", left, "screen"}));
    ASSERT_TRUE(test_support::run_quiet({"xrandr", "--setmonitor", "RIGHT", right, "none"}));
    ASSERT_NO_FATAL_FAILURE(paint_desktop());
    test_support::prepare_app_home(home());
    fs::create_directories(shots());
  }
  // Shots saved only where a capture asks for it, no overlay over them.
  orvel_app::settings::Settings quiet() const {
    orvel_app::settings::Settings s = test_support::quiet_app_settings();
    s.screenshot.save_dir = shots().string();
    s.screenshot.auto_save_to_file = false;
    s.screenshot.auto_copy_to_clipboard = false;
    s.screenshot.overlay_enabled = false;
    return s;
  }
  void launch(const orvel_app::settings::Settings& s) {
    orvel_app::settings::Settings copy = s;
    ASSERT_TRUE(copy.save());
    ASSERT_TRUE(app_.start_session());
    app_.start_openbox();
    ASSERT_TRUE(app_.launch());
  }
  fs::path shots() const { return home() / "shots"; }
  std::vector<fs::path> saved() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(shots(), ec))
      if (e.path().extension() == ".png") out.push_back(e.path());
    return out;
  }
  bool tool(const std::vector<std::string>& args) {
    return test_support::run_tool(args, home() / "tool.txt").first == 0;
  }
  std::optional<std::string> window(const std::string& title) {
    return test_support::visible_window(title, home() / "search.txt");
  }
  std::optional<std::array<int, 4>> geometry(const std::string& id) {
    return test_support::window_geometry(id, home() / "geometry.txt");
  }

  test_support::PrivateXServer x_{std::to_string(kLeftW + kRightW) + "x" + std::to_string(kLeftH) + "x24"};
  test_support::EnvGuard env_{
      "HOME", "XDG_CONFIG_HOME",         "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
      "PATH", "DBUS_SESSION_BUS_ADDRESS"};
};

enum class Route { PreviousAreaLink, PreviousAreaKey, AreaLink };

// The box a drag from (150, 250) to (2500, 600) leaves, across the seam and
// past the bottom of neither monitor; and one that reaches below the second
// monitor, where only the first shows the screen.
struct AreaCase {
  const char* name;
  Route route;
  orvel_app::settings::ScreenRect area;
};

void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

class AreaAcrossScreens : public ShellOnTwoScreens, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(AreaAcrossScreens, IsSavedWholeAsADragTakesIt) {
  const AreaCase& c = GetParam();
  orvel_app::settings::Settings s = quiet();
  if (c.route != Route::AreaLink) s.screenshot.last_area = c.area;
  // The chord saves as the settings say; the links say it themselves.
  if (c.route == Route::PreviousAreaKey) s.screenshot.auto_save_to_file = true;
  ASSERT_NO_FATAL_FAILURE(launch(s));
  const std::string numbers = "x=" + std::to_string(c.area.x) + "&y=" + std::to_string(c.area.y) +
                              "&width=" + std::to_string(c.area.width) +
                              "&height=" + std::to_string(c.area.height);
  switch (c.route) {
    case Route::PreviousAreaLink:
      ASSERT_NO_FATAL_FAILURE(open_url("glimara://capture-previous-area?action=save"));
      break;
    case Route::AreaLink:
      // Numbers of the first display's, which is where the pointer is.
      ASSERT_TRUE(tool({"xdotool", "mousemove", "100", "100"}));
      ASSERT_NO_FATAL_FAILURE(open_url("glimara://capture-area?" + numbers + "&action=save"));
      break;
    case Route::PreviousAreaKey:
      // Pressed once the program holds the chord: until then another
      // client's grab of it is granted.
      ASSERT_TRUE(wait_serving([] {
        return chord_held_elsewhere(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, '6');
      })) << log_text();
      ASSERT_TRUE(tool({"xdotool", "key", "ctrl+shift+6"}));
      break;
  }
  ASSERT_TRUE(wait_serving([&] { return saved().size() == 1; }, 60s)) << log_text();
  QImage img;
  ASSERT_TRUE(wait_serving([&] { return img.load(QString::fromStdString(saved().front().string())); }, 20s));
  ASSERT_EQ(img.size(), QSize(int(c.area.width), int(c.area.height))) << log_text();
  // Each pixel the monitor's colour under it; blank where no monitor shows
  // the screen (never the green of the root there).
  size_t wrong = 0;
  for (int y = 0; y < img.height(); y += 5) {
    for (int x = 0; x < img.width(); x += 5) {
      const int gx = c.area.x + x, gy = c.area.y + y;
      const QRgb want = gx < kLeftW ? qRgba(255, 0, 0, 255) : gy < kRightH ? qRgba(0, 0, 255, 255) : 0;
      const QRgb got = img.pixel(x, y);
      if (want == 0 ? qAlpha(got) != 0 : got != want) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, AreaAcrossScreens,
    ::testing::Values(AreaCase{"PreviousAreaLink", Route::PreviousAreaLink, {150, 250, 2350, 350}},
                      AreaCase{"PreviousAreaKey", Route::PreviousAreaKey, {150, 250, 2350, 350}},
                      AreaCase{"AreaLink", Route::AreaLink, {150, 250, 2350, 350}},
                      AreaCase{"AreaLinkBelowTheSmallerMonitor", Route::AreaLink, {1700, 900, 600, 160}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first screenshot on a fresh home asks its question and opens its
// editor; Settings and History opened while the question waits open at
// their own size, on either monitor: the question lies over them or beside
// them, never squashes them.
class QuestionOverWindows : public ShellOnTwoScreens, public ::testing::WithParamInterface<int> {};

TEST_P(QuestionOverWindows, SquashesNoWindowThatOpensWhileItWaits) {
  orvel_app::settings::Settings s = quiet();
  s.screenshot.takeover_prompted = false;
  ASSERT_NO_FATAL_FAILURE(launch(s));
  const bool right = GetParam() == 1;
  const int ox = right ? kLeftW : 0, w = right ? kRightW : kLeftW, h = right ? kRightH : kLeftH;
  ASSERT_TRUE(tool({"xdotool", "mousemove", std::to_string(ox + w / 2), std::to_string(h / 2)}));
  // A link's numbers without a display are the pointer's display's.
  ASSERT_NO_FATAL_FAILURE(
      open_url("glimara://capture-area?x=200&y=200&width=300&height=200&action=annotate"));
  std::optional<std::string> question;
  ASSERT_TRUE(wait_serving([&] {
    return (question = window("Take over the system screenshot shortcuts\\?")).has_value();
  })) << log_text();
  struct Opened {
    const char* link;  // none: the capture's own editor
    const char* title;
    int least_w, least_h;
  };
  const Opened opened[] = {{nullptr, "Annotate", 720, 480},
                           {"glimara://open-settings", "Settings", 720, 520},
                           {"glimara://open-history", "Screenshot History", 360, 360}};
  for (const Opened& o : opened) {
    SCOPED_TRACE(o.title);
    if (o.link != nullptr) {
      ASSERT_NO_FATAL_FAILURE(open_url(o.link));
    }
    std::optional<std::string> id;
    ASSERT_TRUE(wait_serving([&] { return (id = window(o.title)).has_value(); })) << log_text();
    // At its size, whole on the pointer's monitor, once the window manager
    // has placed it: a squashed one stays so.
    std::optional<std::array<int, 4>> g;
    const bool fits = wait_serving([&] {
      g = geometry(*id);
      return g && (*g)[2] >= o.least_w && (*g)[3] >= o.least_h && (*g)[0] >= ox &&
             (*g)[0] + (*g)[2] <= ox + w && (*g)[1] + (*g)[3] <= h;
    });
    EXPECT_TRUE(fits) << "at " << (g ? (*g)[0] : 0) << "," << (g ? (*g)[1] : 0) << " " << (g ? (*g)[2] : 0)
                      << "x" << (g ? (*g)[3] : 0);
  }
  EXPECT_TRUE(window("Take over the system screenshot shortcuts\\?").has_value())
      << "the question still waits";
}

INSTANTIATE_TEST_SUITE_P(Monitors, QuestionOverWindows, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Larger" : "Smaller"; });

// A window of ours whose X window something else destroyed is forgotten:
// the next open makes a new one, shown.
TEST_F(ShellOnTwoScreens, AWindowDestroyedFromOutsideOpensAnew) {
  ASSERT_NO_FATAL_FAILURE(launch(quiet()));
  struct Case {
    const char* link;
    const char* title;
  };
  for (const Case& c :
       {Case{"glimara://open-settings", "Settings"}, Case{"glimara://open-history", "Screenshot History"}}) {
    SCOPED_TRACE(c.title);
    ASSERT_NO_FATAL_FAILURE(open_url(c.link));
    std::optional<std::string> first;
    ASSERT_TRUE(wait_serving([&] { return (first = window(c.title)).has_value(); })) << log_text();
    ASSERT_TRUE(tool({"xdotool", "windowclose", *first}));
    ASSERT_TRUE(wait_serving([&] { return !window(c.title).has_value(); })) << log_text();
    ASSERT_NO_FATAL_FAILURE(open_url(c.link));
    std::optional<std::string> again;
    EXPECT_TRUE(wait_serving([&] { return (again = window(c.title)).has_value(); }, 30s))
        << "nothing opened again\n"
        << log_text();
    if (again) {
      EXPECT_NE(*again, *first);
    }
  }
}

}  // namespace
