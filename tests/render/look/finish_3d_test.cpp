// The vectorised depth of field against the document model's own: the same
// bytes for every canvas, quad and lens, and the same again when its
// scratch is reused at another size.
#include "render/look/finish_3d.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

namespace shot_3d = orvel_app::shot_3d;
using orvel_app::BokehShape;
using orvel_app::Shot3d;

// Text-like stripes over a gradient, with transparent and half-transparent
// patches, so that blurred and sharp bytes differ almost everywhere.
std::vector<uint8_t> canvas_fixture(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool ink = (y / 3) % 4 == 0 && (x / 5) % 3 != 0;
      p[0] = ink ? 30 : static_cast<uint8_t>(x * 255 / std::max(w - 1, 1u));
      p[1] = ink ? 40 : static_cast<uint8_t>(y * 255 / std::max(h - 1, 1u));
      p[2] = static_cast<uint8_t>(rng() & 0xff);
      p[3] = x < w / 8 ? 0 : (y > h - h / 6 ? 120 : 255);
    }
  }
  return px;
}

shot_3d::Quad quad_of(uint32_t w, uint32_t h, float skew) {
  const auto fw = static_cast<float>(w);
  const auto fh = static_cast<float>(h);
  return {shot_3d::Point{0.15f * fw, (0.12f + skew) * fh}, shot_3d::Point{0.86f * fw, 0.1f * fh},
          shot_3d::Point{0.9f * fw, 0.84f * fh}, shot_3d::Point{0.1f * fw, (0.8f - skew) * fh}};
}

struct Case {
  std::string name;
  uint32_t w, h;
  float skew;
  float yaw, pitch;
  float aperture;
  BokehShape bokeh;
  float focus_x, focus_y;
};

TEST(LookDepthOfField, MatchesTheModelsOwnByteForByte) {
  const std::vector<Case> cases = {
      {"hero look", 301, 173, 0.05f, 0.396f, 0.171f, 5.6f, BokehShape::Circle, 0.5f, 0.5f},
      {"wide open, anamorphic", 257, 190, 0.1f, -0.7f, 0.3f, 1.2f, BokehShape::Anamorphic, 0.2f, 0.8f},
      {"hexagon, focus in a corner", 199, 121, -0.04f, 0.5f, -0.45f, 2.8f, BokehShape::Hexagon, 1.0f, 0.0f},
      {"just under the limit", 120, 90, 0.0f, 0.2f, 0.1f, 7.3f, BokehShape::Circle, 0.5f, 0.5f},
      {"narrowest canvas", 8, 40, 0.02f, 0.9f, 0.5f, 1.4f, BokehShape::Anamorphic, 0.5f, 0.5f},
      {"radius wider than the canvas", 9, 9, 0.0f, -0.9f, -0.5f, 1.2f, BokehShape::Anamorphic, 0.3f, 0.3f},
      {"odd width, flat pose", 333, 47, 0.0f, 0.0f, 0.0f, 4.0f, BokehShape::Circle, 0.5f, 0.5f},
      {"focus not a number", 64, 64, 0.03f, 0.3f, 0.2f, 3.0f, BokehShape::Circle, std::nanf(""), 0.5f},
  };
  std::vector<uint8_t> scratch;
  for (const Case& c : cases) {
    Shot3d look;
    look.aperture = c.aperture;
    look.bokeh = c.bokeh;
    look.focus_x = c.focus_x;
    look.focus_y = c.focus_y;
    const shot_3d::Quad quad = quad_of(c.w, c.h, c.skew);
    const shot_3d::PoseAngles pose{c.yaw, c.pitch};
    std::vector<uint8_t> reference = canvas_fixture(c.w, c.h, c.w * 7 + c.h);
    std::vector<uint8_t> fast = reference;
    const std::vector<uint8_t> sharp = reference;
    shot_3d::apply_dof(reference, c.w, c.h, quad, pose, look);
    orvel_render::look::apply_dof(fast, c.w, c.h, quad, pose, look, scratch);
    EXPECT_NE(reference, sharp) << c.name << ": the case draws no depth of field";
    ASSERT_EQ(fast.size(), reference.size());
    size_t differ = 0;
    for (size_t i = 0; i < fast.size(); ++i) differ += fast[i] != reference[i];
    EXPECT_EQ(differ, 0u) << c.name;
  }
}

TEST(LookDepthOfField, LeavesWhatTheModelLeaves) {
  Shot3d look;
  look.aperture = 7.4f;  // no depth of field
  std::vector<uint8_t> px = canvas_fixture(40, 30, 1);
  const std::vector<uint8_t> before = px;
  std::vector<uint8_t> scratch;
  orvel_render::look::apply_dof(px, 40, 30, quad_of(40, 30, 0.0f), {0.3f, 0.1f}, look, scratch);
  EXPECT_EQ(px, before);
  look.aperture = 2.0f;
  orvel_render::look::apply_dof(px, 7, 30, quad_of(7, 30, 0.0f), {0.3f, 0.1f}, look, scratch);  // too narrow
  EXPECT_EQ(px, before);
  orvel_render::look::apply_dof(std::span<uint8_t>(px).first(100), 40, 30, quad_of(40, 30, 0.0f),
                                {0.3f, 0.1f}, look, scratch);  // buffer too short
  EXPECT_EQ(px, before);
}

// The reflection under the quad's bottom edge, as the model draws it.
TEST(LookReflection, MatchesTheModelsOwnByteForByte) {
  struct Mirror {
    uint32_t w, h;
    float bottom;  // the bottom edge's height, a fraction of the canvas
    float slant;   // how much its right end drops
    float strength;
  };
  const std::vector<Mirror> cases = {
      {301, 173, 0.62f, 0.0f, 0.16f}, {257, 190, 0.55f, 0.08f, 1.0f},      {199, 121, 0.7f, -0.1f, 0.03f},
      {33, 64, 0.5f, 0.02f, 0.5f},    {5, 40, 0.6f, 0.0f, 0.8f},           {120, 90, 0.98f, 0.0f, 0.6f},
      {120, 90, 0.2f, 0.0f, 0.6f},    {64, 30, 0.5f, 0.0f, std::nanf("")},
  };
  std::vector<uint8_t> band;
  for (const Mirror& c : cases) {
    const auto fw = static_cast<float>(c.w);
    const auto fh = static_cast<float>(c.h);
    const shot_3d::Quad quad{shot_3d::Point{0.2f * fw, 0.1f * fh}, shot_3d::Point{0.8f * fw, 0.12f * fh},
                             shot_3d::Point{0.85f * fw, (c.bottom + c.slant) * fh},
                             shot_3d::Point{0.15f * fw, c.bottom * fh}};
    std::vector<uint8_t> reference = canvas_fixture(c.w, c.h, c.w + 3 * c.h);
    std::vector<uint8_t> fast = reference;
    shot_3d::apply_reflection(reference, c.w, c.h, quad, c.strength);
    orvel_render::look::apply_reflection(fast, c.w, c.h, quad, c.strength, band);
    EXPECT_EQ(fast, reference) << c.w << "x" << c.h << " bottom " << c.bottom << " strength " << c.strength;
  }
}

}  // namespace
