// Where the real glimara binary opens its windows on two screens of
// different sizes side by side, the smaller one lower than the larger (two
// RandR monitors on one X screen, under openbox), in both orders: the
// capture bar on the screen of the pointer, the editor of a capture and the
// record bar of a take on the screen of the capture, each whole on that
// screen and at its bottom centre for the bars, whichever screen the
// pointer is on.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRect>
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

struct Layout {
  const char* name;
  QRect first;   // the display numbered 1 (the left one, which has the output)
  QRect second;  // the display numbered 2
  bool pointer_on_second;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

std::string monitor_geometry(const QRect& r) {
  return std::to_string(r.width()) + "/300x" + std::to_string(r.height()) + "/200+" + std::to_string(r.x()) +
         "+" + std::to_string(r.y());
}

class BarsOnTwoScreens : public test_support::DrivesTheApp<::testing::TestWithParam<Layout>> {
 protected:
  BarsOnTwoScreens() : DrivesTheApp("bars-on-two-screens") {}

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
    ASSERT_NO_FATAL_FAILURE(point_at(pointer_screen()));
    ASSERT_TRUE(app_.start_session());
    app_.start_openbox();
    ASSERT_TRUE(app_.launch());
  }
  static const QRect& pointer_screen() {
    return GetParam().pointer_on_second ? GetParam().second : GetParam().first;
  }
  static const QRect& other_screen() {
    return GetParam().pointer_on_second ? GetParam().first : GetParam().second;
  }
  static std::string other_number() { return GetParam().pointer_on_second ? "1" : "2"; }

  void point_at(const QRect& screen) {
    const QPoint c = screen.center();
    ASSERT_EQ(test_support::run_tool({"xdotool", "mousemove", std::to_string(c.x()), std::to_string(c.y())},
                                     home() / "move.txt")
                  .first,
              0);
  }
  // The frame of the visible window titled `title` (with what openbox adds
  // round it) once it has settled at one place.
  std::optional<QRect> settled_frame(const std::string& title) {
    std::optional<QRect> last;
    int same = 0;
    wait_serving([&] {
      const auto id = test_support::visible_window(title, home() / "search.txt");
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
      return same >= 5;
    });
    return last;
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
};

TEST_P(BarsOnTwoScreens, EachWindowOpensWholeOnTheScreenItBelongsTo) {
  // The capture bar: where the pointer is.
  ASSERT_NO_FATAL_FAILURE(open_url("glimara://capture"));
  const auto bar = settled_frame("Orvel Capture Bar");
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

INSTANTIATE_TEST_SUITE_P(
    Layouts, BarsOnTwoScreens,
    ::testing::Values(
        Layout{"LargeLeftPointerLeft", QRect(0, 0, 1920, 1080), QRect(1920, 200, 1366, 768), false},
        Layout{"LargeLeftPointerRight", QRect(0, 0, 1920, 1080), QRect(1920, 200, 1366, 768), true},
        Layout{"SmallLeftPointerLeft", QRect(0, 200, 1366, 768), QRect(1366, 0, 1920, 1080), false},
        Layout{"SmallLeftPointerRight", QRect(0, 200, 1366, 768), QRect(1366, 0, 1920, 1080), true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
