// The small rules under the X11 layer: safe float-to-integer conversion,
// text as X properties carry it, and the display order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "capture/x11/geometry.hpp"
#include "capture/x11/monitors.hpp"
#include "capture/x11/text.hpp"

namespace {

using orvel_capture::x11::clamp_to;
using orvel_capture::x11::Monitor;
using orvel_capture::x11::round_to;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ClampTo, NeverLeavesTheTargetRange) {
  EXPECT_EQ(clamp_to<int32_t>(kNaN), 0);
  EXPECT_EQ(clamp_to<int32_t>(1e300), INT32_MAX);
  EXPECT_EQ(clamp_to<int32_t>(-kInf), INT32_MIN);
  EXPECT_EQ(clamp_to<int32_t>(2147483647.9), INT32_MAX);
  EXPECT_EQ(clamp_to<int32_t>(-2147483648.0), INT32_MIN);
  EXPECT_EQ(clamp_to<int32_t>(-12.9), -12);
  EXPECT_EQ(clamp_to<uint32_t>(-0.5), 0u);
  EXPECT_EQ(clamp_to<uint32_t>(4294967296.0), UINT32_MAX);
  EXPECT_EQ(clamp_to<uint32_t>(kInf), UINT32_MAX);
  EXPECT_EQ(clamp_to<int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(clamp_to<int64_t>(-9.3e18), INT64_MIN);
  EXPECT_EQ(clamp_to<uint64_t>(1.9e19), UINT64_MAX);
  EXPECT_EQ(clamp_to<uint16_t>(65535.5), 65535);
}

TEST(RoundTo, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(round_to<int32_t>(2.5), 3);
  EXPECT_EQ(round_to<int32_t>(-2.5), -3);
  EXPECT_EQ(round_to<uint32_t>(1.49), 1u);
  EXPECT_EQ(round_to<uint32_t>(kNaN), 0u);
}

TEST(PropertyText, BecomesValidUtf8) {
  using orvel_capture::x11::latin1_to_utf8;
  using orvel_capture::x11::sanitize_utf8;
  EXPECT_EQ(sanitize_utf8("plain"), "plain");
  EXPECT_EQ(sanitize_utf8("设置"), "设置");
  EXPECT_EQ(sanitize_utf8("a\xC0\xAF"
                          "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");                                                                    // overlong '/'
  EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(sanitize_utf8("cut \xE8\xAE"), "cut \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(latin1_to_utf8("Caf\xE9 \xFF"), "Caf\xC3\xA9 \xC3\xBF");
}

TEST(PropertyText, TrimsUnicodeWhiteSpace) {
  using orvel_base::text::trim_unicode;
  EXPECT_EQ(trim_unicode("  Settings\t\n"), "Settings");
  EXPECT_EQ(trim_unicode("\u3000设置\u00A0"), "设置");
  EXPECT_EQ(trim_unicode("\u2003 a b \u205F"), "a b");
  EXPECT_EQ(trim_unicode("\u200Bx"), "\u200Bx");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode(" \xFF "), "\xFF");
  EXPECT_EQ(trim_unicode("   "), "");
}

TEST(PropertyText, LowersByUnicodeRules) {
  using orvel_capture::x11::to_lower_unicode;
  EXPECT_EQ(to_lower_unicode("Alpha"), "alpha");
  EXPECT_EQ(to_lower_unicode("ÉCRAN Σ"), "écran σ");
  EXPECT_EQ(to_lower_unicode("设置"), "设置");
  EXPECT_EQ(to_lower_unicode("A\xFF"), "a\xFF");
  EXPECT_TRUE(orvel_base::text::equals_ignoring_ascii_case("com.APPLE.Finder", "com.apple.finder"));
  EXPECT_FALSE(orvel_base::text::equals_ignoring_ascii_case("Écran", "écran"));
}

TEST(MonitorOrder, PrimaryFirstThenLeftToRightThenTopToBottom) {
  using orvel_capture::x11::PixelRect;
  const PixelRect main{0, 0, 1920, 1080};
  const PixelRect left{-1280, 0, 1280, 1024};
  const PixelRect right_top{1920, 0, 100, 100};
  const PixelRect right_bottom{1920, 1080, 100, 100};
  std::vector<Monitor> monitors = {{right_bottom, false}, {left, false}, {right_top, false}, {main, true}};
  orvel_capture::x11::sort_monitors(monitors);
  std::vector<PixelRect> order;
  for (const Monitor& m : monitors) order.push_back(m.bounds);
  EXPECT_EQ(order, (std::vector<PixelRect>{main, left, right_top, right_bottom}));
}

}  // namespace
