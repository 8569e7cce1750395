// The capture source lists: their rules on ready data, and the lists a real
// X server gives.
#include <unistd.h>

#include <algorithm>

#include "capture/sources.hpp"
#include "support/sandbox.hpp"
#include "x11_fixture.hpp"

namespace {

using glimara_test::kOtherPid;
using glimara_test::X11Test;
using orvel_capture::AppInfo;
using orvel_capture::DisplayInfo;
using orvel_capture::OnScreenWindow;
using orvel_capture::WindowInfo;
using orvel_capture::sources::AppCandidate;
using orvel_capture::sources::WindowCandidate;

class SourcesTest : public X11Test {
 protected:
  // The listed windows among `ids`, in list order.
  static std::vector<WindowInfo> listed(const std::vector<xcb_window_t>& ids) {
    auto all = orvel_capture::sources::list_windows();
    EXPECT_TRUE(all) << all.error().text();
    std::vector<WindowInfo> result;
    for (const WindowInfo& w : all.value_or(std::vector<WindowInfo>{})) {
      if (std::find(ids.begin(), ids.end(), w.id) != ids.end()) result.push_back(w);
    }
    return result;
  }
};

TEST_F(SourcesTest, DisplaysArePrimaryFirstThenByPosition) {
  auto one = orvel_capture::sources::list_displays();
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (std::vector<DisplayInfo>{{0, 0, 0, 1920, 1080}}));

  set_monitors(
      {{"a", 0, 0, 640, 1080, false}, {"b", 640, 0, 640, 540, true}, {"c", 640, 540, 1280, 540, false}});
  auto three = orvel_capture::sources::list_displays();
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (std::vector<DisplayInfo>{
                        {0, 640, 0, 640, 540}, {1, 0, 0, 640, 1080}, {2, 640, 540, 1280, 540}}));
}

// Monitors made without an output split the screen; the output's own
// monitor, which still spans them, is no display of its own.
TEST_F(SourcesTest, AMonitorSpanningOthersIsNoDisplay) {
  ASSERT_TRUE(test_support::run_quiet({"xrandr", "--setmonitor", "left", "1200/254x1080/286+0+0", "none"}));
  ASSERT_TRUE(test_support::run_quiet({"xrandr", "--setmonitor", "right", "720/254x600/286+1200+0", "none"}));
  auto two = orvel_capture::sources::list_displays();
  (void)test_support::run_quiet({"xrandr", "--delmonitor", "left"});
  (void)test_support::run_quiet({"xrandr", "--delmonitor", "right"});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<DisplayInfo>{{0, 0, 0, 1200, 1080}, {1, 1200, 0, 720, 600}}));
}

TEST(SelectWindows, AppliesTheLevelSizeAndOwnRules) {
  constexpr int32_t self = 7;
  auto candidate = [](uint64_t n, std::string title, std::string app, uint32_t w, uint32_t h, int32_t layer,
                      int32_t pid) {
    return WindowCandidate{OnScreenWindow{std::move(title), n, 1, 2, w, h, layer, pid}, std::move(app)};
  };
  struct Case {
    const char* name;
    WindowCandidate window;
    bool listed;
  };
  const Case cases[] = {
      {"79 wide is too narrow", candidate(1, "A", "App", 79, 300, 0, 9), false},
      {"80 x 80 is enough", candidate(1, "A", "App", 80, 80, 0, 9), true},
      {"small floating window", candidate(1, "A", "App", 800, 400, 3, 9), false},
      {"large floating window", candidate(1, "A", "App", 700, 500, 3, 9), true},
      {"floating settings window", candidate(1, " Settings ", "App", 80, 80, 3, 9), true},
      {"floating settings window under 80", candidate(1, "Settings", "App", 79, 80, 3, 9), false},
      {"neither title nor application", candidate(1, "", "", 500, 500, 0, 9), false},
      {"own overlay", candidate(1, "Orvel Overlay", "glimara", 1920, 1080, 0, self), false},
      {"own untitled 300 x 200", candidate(1, "", "glimara", 300, 200, 0, self), false},
      {"own untitled 500 x 200", candidate(1, "", "glimara", 500, 200, 0, self), true},
      {"own titled small window", candidate(1, "Editor", "glimara", 100, 100, 0, self), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orvel_capture::sources::select_windows({c.window}, self).size(), c.listed ? 1u : 0u);
  }

  // Untitled windows go by their application's name; z counts every entry.
  const auto list = orvel_capture::sources::select_windows(
      {candidate(11, "", "Files", 500, 500, 0, 9), candidate(12, "tiny", "App", 10, 10, 0, 9),
       candidate(13, "x", "App", 10, 10, 0, 9), candidate(14, "Back", "App", 500, 500, 0, 9)},
      self);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (WindowInfo{11, "Files", "Files", 1, 2, 500, 500, 9, 0}));
  EXPECT_EQ(list[1].id, 14u);
  EXPECT_EQ(list[1].z, 3u);
}

TEST_F(SourcesTest, WindowsAreListedFrontFirstWithTheirApplication) {
  const xcb_window_t back = create_window({.x = 10,
                                           .y = 10,
                                           .width = 400,
                                           .height = 300,
                                           .title = "Back",
                                           .wm_instance = "edit",
                                           .wm_class = "Editor",
                                           .pid = kOtherPid});
  const xcb_window_t narrow =
      create_window({.x = 10, .y = 10, .width = 79, .height = 300, .title = "Narrow"});
  const xcb_window_t untitled = create_window(
      {.x = 10, .y = 10, .width = 200, .height = 200, .wm_instance = "files", .wm_class = "Files"});
  const xcb_window_t anonymous = create_window({.x = 10, .y = 10, .width = 200, .height = 200});
  const xcb_window_t overlay = create_window({.x = 0,
                                              .y = 0,
                                              .width = 1920,
                                              .height = 1080,
                                              .title = "Orvel Overlay",
                                              .pid = getpid(),
                                              .map = false});
  map_window(overlay);

  const auto list = listed({back, narrow, untitled, anonymous, overlay});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, untitled);
  EXPECT_EQ(list[0].title, "Files");
  EXPECT_EQ(list[1], (WindowInfo{back, "Back", "Editor", 10, 10, 400, 300, kOtherPid, list[1].z}));
  // z counts the unlisted windows too: the overlay and the anonymous window
  // lie in front, the narrow window between the two.
  EXPECT_EQ(list[0].z, 2u);
  EXPECT_EQ(list[1].z, 4u);
}

TEST(SelectApplications, FiltersDeduplicatesAndSortsByLoweredName) {
  constexpr int32_t self = 7;
  const std::vector<AppCandidate> found = {
      {"beta", "b.beta", 10},     {"Alpha", "a.upper", 11},
      {"alpha", "a.lower", 12},   {"GLIMARA", "g.g", 13},
      {"Orvel-Spike", "o.s", 14}, {"oRvEl", "o.o", 15},
      {"Mine", "mine", self},     {"Login", "COM.APPLE.loginwindow", 16},
      {"", "no.name", 17},        {"", "", 18},
      {"Again", "b.beta", 19},    {"Écran", "e.cran", 20},
      {"zed", "z.zed", 21},
  };
  const std::vector<AppInfo> expected = {
      {"a.upper", "Alpha"},   {"a.lower", "alpha"}, {"b.beta", "beta"},
      {"no.name", "no.name"}, {"z.zed", "zed"},     {"e.cran", "Écran"},  // é sorts after ASCII letters
  };
  EXPECT_EQ(orvel_capture::sources::select_applications(found, self), expected);
}

TEST_F(SourcesTest, ApplicationsAreTheWindowClassesOfOtherProcesses) {
  create_window({.x = 5, .y = 5, .wm_instance = "gimp", .wm_class = "Gimp", .pid = kOtherPid});
  create_window({.x = 5, .y = 5, .wm_instance = "gimp", .wm_class = "Gimp", .pid = kOtherPid});
  create_window({.x = 5, .y = 5, .wm_instance = "firefox", .wm_class = "Firefox", .pid = kOtherPid + 1});
  create_window({.x = 5, .y = 5, .wm_instance = "glimara", .wm_class = "Mine", .pid = getpid()});
  create_window({.x = 5, .y = 5, .wm_instance = "hidden", .wm_class = "Hidden", .map = false});
  auto apps = orvel_capture::sources::list_applications();
  ASSERT_TRUE(apps) << apps.error().text();
  EXPECT_EQ(*apps, (std::vector<AppInfo>{{"Firefox", "Firefox"}, {"Gimp", "Gimp"}}));
}

TEST_F(SourcesTest, CursorPointIsThePointerPosition) {
  warp_pointer(321, 654);
  EXPECT_EQ(orvel_capture::sources::cursor_event_point(), (std::pair<double, double>(321, 654)));
}

}  // namespace
