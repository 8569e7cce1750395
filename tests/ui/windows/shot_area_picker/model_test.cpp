// The arithmetic behind the pickers: mapping a box to global points and
// still pixels, the crop, the edge rules, colour texts, fixed boxes that
// must not wrap around, the pause menu's tables and the theme palette.
#include <gtest/gtest.h>

#include "ui/theme/palette.hpp"
#include "ui/windows/picker_base/selection_geometry.hpp"
#include "ui/windows/shot_dwell/dwell_model.hpp"

namespace {

using namespace orvel_ui::windows;
using namespace orvel_ui::windows::shot_area_picker;
namespace dwell = orvel_ui::windows::shot_dwell;

FrozenStill still(uint32_t w, uint32_t h, double scale) {
  FrozenStill s;
  s.width = w;
  s.height = h;
  s.scale = scale;
  s.bgra.resize(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &s.bgra[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x + y);
      p[3] = 255;
    }
  }
  return s;
}

TEST(PickerSelection, DirectionOfTheDragDoesNotMatterAndADoubleDensityStillCropsTwiceThePixels) {
  const FrozenStill s = still(200, 200, 2);
  const ViewMapping m{100, 100, 1000, -50, &s};
  EXPECT_EQ(selection_rect(m, {10, 20}, {30, 60}), selection_rect(m, {30, 60}, {10, 20}));
  EXPECT_EQ(selection_rect(m, {10, 20}, {30, 60}), (PickRect{1010, -30, 20, 40}));
  const auto crop = crop_still(m, {10, 20}, {20, 40});
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->width, 40u);
  EXPECT_EQ(crop->height, 80u);
  EXPECT_EQ(crop->bgra[0], 20);  // column 20
  EXPECT_EQ(crop->bgra[1], 40);  // row 40
  // A box reaching so far right that one pixel would remain gives no crop.
  EXPECT_FALSE(crop_still(m, {99.6, 10}, {50, 20}));
  // An incomplete buffer gives none either.
  FrozenStill short_buffer = s;
  short_buffer.bgra.resize(100);
  EXPECT_FALSE(crop_still(ViewMapping{100, 100, 0, 0, &short_buffer}, {10, 10}, {20, 20}));
}

TEST(PickerSelection, EdgesAreGrabbedWithinTenPointsLeftAndSideEdgesWinTies) {
  const QRectF box(100, 100, 20, 200);
  EXPECT_EQ(edge_at(box, {90, 150}), BoxEdge::Left);
  EXPECT_EQ(edge_at(box, {89.9, 150}), std::nullopt);
  EXPECT_EQ(edge_at(box, {110, 150}), BoxEdge::Left);                         // equally near left and right
  EXPECT_EQ(edge_at(box, {112, 150}), BoxEdge::Right);                        // strictly nearer the right
  EXPECT_EQ(edge_at(QRectF(100, 100, 200, 200), {105, 105}), BoxEdge::Left);  // side edge keeps a tie
  EXPECT_EQ(edge_at(QRectF(100, 100, 200, 200), {105, 102}), BoxEdge::Top);
  // Dragging a right edge past the left keeps 8 points; exactly on the line changes nothing.
  const auto r = drag_edge(BoxEdge::Right, {100, 100}, {8, 50}, {50, 120}, 500, 500);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second.x() - r->first.x(), 8);
  EXPECT_FALSE(drag_edge(BoxEdge::Right, {100, 100}, {8, 50}, {108, 120}, 500, 500));
}

TEST(PickerSelection, CheckButtonStaysInsideTheView) {
  EXPECT_EQ(check_button_origin({1440, 900}, 1440, 900), QPointF(1404, 864));
  EXPECT_EQ(check_button_origin({10, 10}, 20, 20), QPointF(4, 4));
  EXPECT_TRUE(check_button_hit({0, 0}, {1440, 900}, {1398, 858}, 1440, 900));
  EXPECT_FALSE(check_button_hit({0, 0}, {1440, 900}, {1397, 858}, 1440, 900));
}

TEST(PickerSelection, SizeLabelLiesWholeOnTheDisplay) {
  const QSizeF label(90, 22);
  struct Case {
    QRectF box;
    QPointF expected;
  };
  const Case cases[] = {
      {QRectF(300, 200, 400, 300), {300, 174}},    // room above the box: at its corner
      {QRectF(-500, 200, 800, 300), {4, 174}},     // from another display on the left
      {QRectF(1150, 200, 800, 300), {1106, 174}},  // onto another display on the right
      {QRectF(0, 0, 300, 200), {4, 4}},            // touching the top-left edges
      {QRectF(1190, 790, 10, 10), {1106, 764}},    // touching the bottom-right edges
  };
  for (const Case& c : cases) {
    const QRectF r = size_label_rect(c.box, label, 1200, 800);
    EXPECT_EQ(r, QRectF(c.expected, label)) << c.box.x() << "," << c.box.y();
    EXPECT_TRUE(QRectF(0, 0, 1200, 800).contains(r));
  }
}

TEST(PickerColours, TextsInEachFormat) {
  struct Case {
    uint8_t r, g, b;
    const char* rgb;
    const char* hex;
    const char* hsl;
  };
  const Case cases[] = {{255, 0, 0, "rgb(255, 0, 0)", "#FF0000", "hsl(0, 100%, 50%)"},
                        {128, 128, 128, "rgb(128, 128, 128)", "#808080", "hsl(0, 0%, 50%)"},
                        {10, 200, 255, "rgb(10, 200, 255)", "#0AC8FF", "hsl(193, 100%, 52%)"},
                        {255, 0, 128, "rgb(255, 0, 128)", "#FF0080", "hsl(330, 100%, 50%)"}};
  for (const Case& c : cases) {
    EXPECT_EQ(color_text(ColorFormat::Rgb, c.r, c.g, c.b), c.rgb);
    EXPECT_EQ(color_text(ColorFormat::Hex, c.r, c.g, c.b), c.hex);
    EXPECT_EQ(color_text(ColorFormat::Hsl, c.r, c.g, c.b), c.hsl);
  }
}

TEST(PickerFixedBox, SizesAndPositionsNearTheLimitsNeitherWrapNorLeaveTheDesktop) {
  const QRect desktop(0, 0, 3840, 1080);
  // Centred on the base: ordinary case.
  EXPECT_EQ(place_fixed_box({100, 100, 200, 100}, std::nullopt, std::nullopt, 100, 50, desktop),
            (PickRect{150, 125, 100, 50}));
  // A base near the top of the 32-bit range with a huge width summed in 32
  // bits would wrap to a negative position far off screen.
  const PickRect far = place_fixed_box({INT32_MAX - 10, INT32_MAX - 10, UINT32_MAX, UINT32_MAX}, std::nullopt,
                                       std::nullopt, 400, 300, desktop);
  EXPECT_EQ(far, (PickRect{3440, 780, 400, 300}));
  // A preset larger than the desktop is cut to it.
  EXPECT_EQ(place_fixed_box({0, 0, 10, 10}, -5000, -5000, UINT32_MAX, 5000, desktop),
            (PickRect{0, 0, 3840, 1080}));
}

TEST(DwellModel, RestTrackerSnapsAndTables) {
  using namespace std::chrono;
  dwell::DwellTracker t;
  const auto t0 = dwell::Clock::now();
  EXPECT_EQ(dwell::dwell_elapsed(t, 100, 100, t0), dwell::Clock::duration::zero());  // unarmed: re-anchors
  EXPECT_EQ(dwell::dwell_elapsed(t, 106, 100, t0 + milliseconds(300)), milliseconds(300));  // exactly 6 away
  EXPECT_EQ(dwell::dwell_elapsed(t, 106.01f, 100, t0 + milliseconds(400)), dwell::Clock::duration::zero());
  for (auto [in, out] :
       {std::pair{0u, 0u}, {250u, 0u}, {251u, 500u}, {1250u, 1000u}, {1251u, 1500u}, {5000u, 2000u}}) {
    EXPECT_EQ(dwell::snap_dwell_ms(in), out) << in;
  }
  const auto key = [](const char* text) { return *dwell::parse_keystroke(text); };
  EXPECT_EQ(dwell::letter_action(key("shift-d")), dwell::ActionCode::CaptureTimed);
  EXPECT_EQ(dwell::letter_action(key("cmd-d")), dwell::ActionCode::None);
  EXPECT_EQ(dwell::letter_action(key("alt-d")), dwell::ActionCode::None);
  EXPECT_EQ(dwell::letter_action(dwell::Keystroke{false, false, false, false, false, "é"}),
            dwell::ActionCode::None);
  EXPECT_TRUE(dwell::chord_matches(key("shift-c"), "shift-c"));
  EXPECT_TRUE(dwell::chord_matches(key("shift-C"), " shift-c "));
  EXPECT_FALSE(dwell::chord_matches(key("c"), "shift-c"));
  EXPECT_FALSE(dwell::chord_matches(key("cmd-2"), ""));
  EXPECT_FALSE(dwell::chord_matches(key("cmd"), "double-cmd"));
  EXPECT_EQ(dwell::short_label("Web"), "Web");
  EXPECT_EQ(dwell::short_label("Banner"), "Bann\u2026");
  EXPECT_EQ(dwell::short_label("横幅图片"), "横幅图片");
  const dwell::DwellAction a{dwell::ActionCode::SetDelay, 3, 513, 10};
  EXPECT_EQ(dwell::DwellAction::unpack(a.packed()), a);
}

TEST(DwellModel, PanelFlipsAwayFromTheRightAndBottomEdges) {
  const auto r = dwell::panel_rect({1430, 100}, dwell::MenuPage::Main, 0, 1440, 900);
  EXPECT_EQ(r.left, 1430 - 280);
  EXPECT_EQ(dwell::panel_rect({1000, 100}, dwell::MenuPage::Main, 0, 1440, 900).left, 1016);
  EXPECT_EQ(dwell::panel_rect({500, 800}, dwell::MenuPage::Main, 0, 1440, 900).top, 800 - 236 - 12);
  EXPECT_EQ(dwell::panel_rect({0, 0}, dwell::MenuPage::Delay, 0, 100, 100).left, 8);
  EXPECT_EQ(dwell::page_height(dwell::MenuPage::FixedSizes, 0), 108);
  EXPECT_EQ(dwell::page_height(dwell::MenuPage::FixedSizes, 3), 204);
  EXPECT_EQ(dwell::menu_delay_secs(0), 1u);
  EXPECT_EQ(dwell::menu_delay_secs(90), 60u);
}

TEST(ThemePalette, SetsByThemeAndConversionKeepsAlpha) {
  using orvel_app::settings::ThemeMode;
  using orvel_ui::theme::Appearance;
  using orvel_ui::theme::choose_palette;
  using orvel_ui::theme::ThemePalette;
  EXPECT_EQ(choose_palette(ThemeMode::System, Appearance::VibrantDark), ThemePalette::dark());
  EXPECT_EQ(choose_palette(ThemeMode::System, Appearance::VibrantLight), ThemePalette::light());
  EXPECT_EQ(choose_palette(ThemeMode::Light, Appearance::Dark), ThemePalette::light());
  EXPECT_EQ(ThemePalette::dark().slot(17), ThemePalette::dark().slot(20));
  EXPECT_EQ(ThemePalette::light().slot(13), ThemePalette::light().accent);
  const auto grey = orvel_ui::theme::to_hsla({0.5f, 0.5f, 0.5f, 1});
  EXPECT_EQ(grey.h, 0);
  EXPECT_EQ(grey.s, 0);
  EXPECT_FLOAT_EQ(grey.l, 0.5f);
  const auto glass = orvel_ui::theme::to_hsla(ThemePalette::light().surface_glass);
  EXPECT_FLOAT_EQ(glass.a, 0xD9 / 255.0f);
  const QColor accent = orvel_ui::theme::to_qcolor(ThemePalette::light().accent);
  EXPECT_EQ(accent.rgb() & 0xFFFFFF, 0x6C5CE7u);
}

}  // namespace
