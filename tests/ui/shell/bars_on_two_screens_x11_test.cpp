// Where the real glimara binary opens its windows on two screens of
// different sizes side by side, the smaller one lower than the larger (two
// RandR monitors on one X screen, under openbox), in both orders: the
// capture bar on the screen of the pointer, the editor of a capture and the
// record bar of a take on the screen of the capture, each whole on that
// screen and at its bottom centre for the bars, whichever screen the
// pointer is on; and every window opened from a link or the tray menu
// (Settings, History, About, Software Update, Privacy Settings, a pin, the
// toast after a capture) whole on the screen of the pointer. A pointer on
// neither screen counts as on the primary one.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRect>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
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

constexpr int kBottomGap = 28;

// Where the pointer is: on neither screen (in the corner of the X screen
// beside the lower one) the primary screen stands for its screen.
enum class Pointer { OnFirst, OnSecond, OnNeither };

struct Layout {
  const char* name;
  QRect first;   // the display numbered 1 (the left one, which has the output: the primary)
  QRect second;  // the display numbered 2
  Pointer pointer;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

std::string monitor_geometry(const QRect& r) {
  return std::to_string(r.width()) + "/300x" + std::to_string(r.height()) + "/200+" + std::to_string(r.x()) +
         "+" + std::to_string(r.y());
}

class BarsOnTwoScreens : public test_support::DrivesTheApp<::testing::TestWithParam<Layout>> {
 protected:
  explicit BarsOnTwoScreens(bool with_tray = false)
      : DrivesTheApp("bars-on-two-screens"), with_tray_(with_tray) {}

  static std::string screen_size() {
    const QRect all = GetParam().first.united(GetParam().second);
    return std::to_string(all.right() + 1) + "x" + std::to_string(all.bottom() + 1) + "x24";
  }

  void SetUp() override {
    ASSERT_TRUE(test_support::run_quiet(
        {"xrandr", "--setmonitor", "FIRST", monitor_geometry(GetParam().first), "screen"}));
    ASSERT_TRUE(test_support::run_quiet(
        {"xrandr", "--setmonitor", "SECOND", monitor_geometry(GetParam().second), "none"}));
    test_support::prepare_app_home(home());
    ASSERT_TRUE(test_support::quiet_take_settings(home()).save());
    ASSERT_NO_FATAL_FAILURE(point_at_pointers_place());
    ASSERT_TRUE(app_.start_session());
    app_.start_openbox();
    // An XEmbed tray along the top edge, for the menu of the icon.
    if (with_tray_)
      tray_.emplace(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                             "request", "--height", "32", "--transparent", "false",
                                             "--SetDockType", "false", "--SetPartialStrut", "false"},
                    home() / "trayer.txt");
    ASSERT_TRUE(app_.launch());
  }
  static bool on_second() { return GetParam().pointer == Pointer::OnSecond; }
  static const QRect& pointer_screen() { return on_second() ? GetParam().second : GetParam().first; }
  static const QRect& other_screen() { return on_second() ? GetParam().first : GetParam().second; }
  static std::string other_number() { return on_second() ? "1" : "2"; }

  // The pointer to the middle of its screen, or above the lower screen.
  void point_at_pointers_place() {
    const Layout& l = GetParam();
    const QRect& lower = l.first.top() > l.second.top() ? l.first : l.second;
    const QPoint c = l.pointer == Pointer::OnNeither ? QPoint(lower.center().x(), lower.top() / 2)
                                                     : pointer_screen().center();
    ASSERT_EQ(test_support::run_tool({"xdotool", "mousemove", std::to_string(c.x()), std::to_string(c.y())},
                                     home() / "move.txt")
                  .first,
              0);
  }
  // The frame of the visible window titled `title` (with what openbox adds
  // round it) once it has settled at one place for `polls` looks.
  std::optional<QRect> settled_frame(const std::string& title, int polls = 5) {
    return settled_frame_of([&] { return test_support::visible_window(title, home() / "search.txt"); },
                            polls);
  }
  std::optional<QRect> settled_frame_of(const std::function<std::optional<std::string>()>& find, int polls) {
    std::optional<QRect> last;
    int same = 0;
    wait_serving([&] {
      const auto id = find();
      if (!id) return false;
      auto [code, out] = test_support::run_tool({"xwininfo", "-id", *id, "-frame"}, home() / "info.txt");
      if (code != 0) return false;
      auto field = [&](const std::string& key) {
        const size_t at = out.find(key);
        return at == std::string::npos ? -1 : std::stoi(out.substr(at + key.size()));
      };
      const QRect now(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                      field("Height:"));
      same = last == now ? same + 1 : 0;
      last = now;
      return same >= polls;
    });
    return same >= polls ? last : std::nullopt;
  }
  static void expect_at_bottom_centre(const QRect& frame, const QRect& screen, const char* what) {
    EXPECT_TRUE(screen.contains(frame))
        << what << " at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1) << what << " is not centred";
    EXPECT_EQ(frame.bottom(), screen.bottom() - kBottomGap) << what << " is not at the bottom";
  }

  test_support::PrivateXServer x_{screen_size()};
  test_support::EnvGuard env_{
      "HOME", "XDG_CONFIG_HOME",         "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
      "PATH", "DBUS_SESSION_BUS_ADDRESS"};
  bool with_tray_ = false;
  std::optional<Child> tray_;
};

TEST_P(BarsOnTwoScreens, EachWindowOpensWholeOnTheScreenItBelongsTo) {
  // The capture bar: where the pointer is.
  ASSERT_NO_FATAL_FAILURE(open_url("glimara://capture"));
  const auto bar = settled_frame("Glimara Capture Bar");
  ASSERT_TRUE(bar) << log_text();
  expect_at_bottom_centre(*bar, pointer_screen(), "the capture bar");

  // The editor of a capture of the other screen, the pointer staying.
  ASSERT_NO_FATAL_FAILURE(
      open_url("glimara://capture-fullscreen?display=" + other_number() + "&action=annotate"));
  const auto editor = settled_frame("Annotate");
  ASSERT_TRUE(editor) << log_text();
  EXPECT_TRUE(other_screen().contains(*editor)) << "the editor at " << editor->x() << "," << editor->y()
                                                << " " << editor->width() << "x" << editor->height();

  // The record bar of a take of the other screen.
  ASSERT_NO_FATAL_FAILURE(open_url("glimara://record-fullscreen?display=" + other_number()));
  ASSERT_TRUE(wait_serving([&] { return log_has("begin_recording: live ready"); })) << log_text();
  const auto record_bar = settled_frame("Orvel Record Bar");
  ASSERT_TRUE(record_bar) << log_text();
  expect_at_bottom_centre(*record_bar, other_screen(), "the record bar");
}

// The bar open on one screen, the pointer moved to the other: asking for
// the home bar again brings it there, whole at that screen's bottom centre.
TEST_P(BarsOnTwoScreens, HomeBringsTheOpenBarToThePointersScreen) {
  if (GetParam().pointer == Pointer::OnNeither) GTEST_SKIP() << "the pointer must be on a screen";
  ASSERT_NO_FATAL_FAILURE(open_url("glimara://capture"));
  const auto bar = settled_frame("Glimara Capture Bar");
  ASSERT_TRUE(bar) << log_text();
  expect_at_bottom_centre(*bar, pointer_screen(), "the capture bar");
  const QPoint there = other_screen().center();
  ASSERT_EQ(
      test_support::run_tool({"xdotool", "mousemove", std::to_string(there.x()), std::to_string(there.y())},
                             home() / "move.txt")
          .first,
      0);
  ASSERT_NO_FATAL_FAILURE(open_url("glimara://open-home"));
  std::optional<QRect> moved;
  ASSERT_TRUE(wait_serving([&] {
    moved = settled_frame("Glimara Capture Bar");
    return moved && other_screen().contains(*moved);
  })) << log_text();
  expect_at_bottom_centre(*moved, other_screen(), "the capture bar after open-home");
}

// How the user asks for a window.
enum class Way { Link, TrayMenu };

struct Opening {
  const char* what;
  Way way;
  std::string link;                 // Way::Link
  int ups = 0;                      // Way::TrayMenu: the entry, counted up from Quit at the bottom
  std::string title;                // empty: the pin, which has no title
  int polls = 5;                    // looks at one place that make it settled
  double width_of_screen_side = 0;  // not 0: the width as a part of the screen's smaller side
};

class WindowsOnTwoScreens : public BarsOnTwoScreens {
 protected:
  WindowsOnTwoScreens() : BarsOnTwoScreens(true) {}

  std::string tool(const std::vector<std::string>& args) {
    return test_support::run_tool(args, home() / "tool.txt").second;
  }
  size_t own_windows() {
    return test_support::search_windows({"--onlyvisible", "--class", "glimara"}, home() / "search.txt")
        .size();
  }
  // The tray icon's middle, once it has docked and the tray has grown round it.
  std::optional<QPoint> tray_icon() {
    std::optional<QPoint> at;
    wait_serving([&] {
      const auto id = test_support::visible_window("panel", home() / "search.txt");
      const auto g = id ? test_support::window_geometry(*id, home() / "geometry.txt") : std::nullopt;
      if (!g || (*g)[2] < 16) return false;
      at = QPoint((*g)[0] + (*g)[2] / 2, (*g)[1] + (*g)[3] / 2);
      return true;
    });
    return at;
  }
  // Opens the icon's menu, puts the pointer back in its place and picks the
  // entry `ups` up from the bottom with the keyboard.
  void pick_from_tray(int ups) {
    const auto icon = tray_icon();
    ASSERT_TRUE(icon) << "the icon never docked";
    const size_t before = own_windows();
    tool({"xdotool", "mousemove", std::to_string(icon->x()), std::to_string(icon->y()), "click", "3"});
    ASSERT_TRUE(wait_serving([&] { return own_windows() > before; })) << "no menu";
    ASSERT_NO_FATAL_FAILURE(point_at_pointers_place());
    std::vector<std::string> keys = {"xdotool", "key", "--delay", "80"};
    for (int i = 0; i < ups; ++i) keys.push_back("Up");
    keys.push_back("Return");
    tool(keys);
  }
  // The pin: a window without a title of its own, which Qt names after the
  // application, larger than the tray icon.
  std::optional<std::string> pin_window() {
    for (const std::string& id :
         test_support::search_windows({"--onlyvisible", "--class", "glimara"}, home() / "search.txt")) {
      if (tool({"xdotool", "getwindowname", id}) != "Glimara\n") continue;
      if (const auto g = test_support::window_geometry(id, home() / "geometry.txt"); g && (*g)[2] > 64)
        return id;
    }
    return std::nullopt;
  }
};

TEST_P(WindowsOnTwoScreens, EachWindowTheUserOpensLiesWholeOnThePointersScreen) {
  // A picture larger than half of either screen, so that a pin shows how
  // far it is scaled for its screen.
  const fs::path picture = home() / "pinned.png";
  QImage image(1200, 800, QImage::Format_ARGB32);
  image.fill(QColor(40, 160, 90));
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));

  const Opening openings[] = {
      {"About", Way::TrayMenu, "", 3, "About Glimara"},
      {"Software Update", Way::TrayMenu, "", 2, "Software Update"},
      {"Privacy Settings", Way::TrayMenu, "", 4, "Privacy Settings"},
      {"Settings", Way::Link, "glimara://open-settings", 0, "Settings"},
      {"History", Way::Link, "glimara://open-history", 0, "Screenshot History"},
      // Two fifths of the smaller side of its screen wide.
      {"a pin of a file", Way::Link, "glimara://pin?filepath=" + picture.string(), 0, "", 5, 0.4},
      // The toast lasts two seconds: three looks at one place will do.
      {"the toast after a capture", Way::Link, "glimara://capture-fullscreen?action=copy", 0,
       "Orvel Shot Toast", 3},
  };
  for (const Opening& o : openings) {
    SCOPED_TRACE(o.what);
    ASSERT_NO_FATAL_FAILURE(point_at_pointers_place());
    if (o.way == Way::Link) {
      ASSERT_NO_FATAL_FAILURE(open_url(o.link));
    } else {
      ASSERT_NO_FATAL_FAILURE(pick_from_tray(o.ups));
    }
    const auto frame = o.title.empty() ? settled_frame_of([&] { return pin_window(); }, o.polls)
                                       : settled_frame(o.title, o.polls);
    ASSERT_TRUE(frame) << log_text();
    EXPECT_TRUE(pointer_screen().contains(*frame)) << o.what << " at " << frame->x() << "," << frame->y()
                                                   << " " << frame->width() << "x" << frame->height();
    if (o.width_of_screen_side > 0) {
      const QRect& screen = pointer_screen();
      EXPECT_NEAR(frame->width(), o.width_of_screen_side * std::min(screen.width(), screen.height()), 1)
          << o.what << " is not sized for its screen";
    }
  }
}

const Layout kLayouts[] = {
    {"LargeLeftPointerLeft", QRect(0, 0, 1920, 1080), QRect(1920, 200, 1366, 768), Pointer::OnFirst},
    {"LargeLeftPointerRight", QRect(0, 0, 1920, 1080), QRect(1920, 200, 1366, 768), Pointer::OnSecond},
    {"LargeLeftPointerOnNeither", QRect(0, 0, 1920, 1080), QRect(1920, 200, 1366, 768), Pointer::OnNeither},
    {"SmallLeftPointerLeft", QRect(0, 200, 1366, 768), QRect(1366, 0, 1920, 1080), Pointer::OnFirst},
    {"SmallLeftPointerRight", QRect(0, 200, 1366, 768), QRect(1366, 0, 1920, 1080), Pointer::OnSecond},
    {"SmallLeftPointerOnNeither", QRect(0, 200, 1366, 768), QRect(1366, 0, 1920, 1080), Pointer::OnNeither},
};
const auto kLayoutName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Layouts, BarsOnTwoScreens, ::testing::ValuesIn(kLayouts), kLayoutName);
INSTANTIATE_TEST_SUITE_P(Layouts, WindowsOnTwoScreens, ::testing::ValuesIn(kLayouts), kLayoutName);

}  // namespace
