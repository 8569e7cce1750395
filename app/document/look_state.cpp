#include "app/document/look_state.hpp"

#include <algorithm>
#include <cmath>

namespace orvel_app::look {

namespace {

bool same_either_way(const OutSize& a, const OutSize& b) {
  return (a.width == b.width && a.height == b.height) || (a.width == b.height && a.height == b.width);
}

// Halves away from zero.
float round_half_away(float v) { return std::round(v); }

}  // namespace

void set_wallpaper_pack(BackgroundStyle& bg, WallpaperPack pack) {
  bg.fill = BackgroundFill::Wallpaper;
  bg.wallpaper_pack = pack;
  const auto colours = [&](const char* a, const char* b) {
    bg.color = a;
    bg.color2 = b;
  };
  switch (pack) {
    case WallpaperPack::Star:
      colours("#0B1026", "#6C5CE7");
      break;
    case WallpaperPack::Macos:
      colours("#1B3A4B", "#F4A261");
      break;
    case WallpaperPack::Spring:
      colours("#C6FFDD", "#FBD786");
      break;
    case WallpaperPack::Sunset:
    case WallpaperPack::Radial:
      colours("#FF6B6B", "#556270");
      break;
    case WallpaperPack::Unsplash:
      colours("#0F2027", "#2C5364");
      break;
  }
  const bool own_pictures = pack == WallpaperPack::Macos || pack == WallpaperPack::Unsplash;
  bg.wallpaper_key = own_pictures ? std::nullopt : std::optional<std::string>("0");
  bg.wallpaper_random = pack == WallpaperPack::Macos;
}

void set_background_fill(std::optional<BackgroundStyle>& background, float& bare_canvas_radius,
                         std::optional<BackgroundFill> fill) {
  const float kept = background ? background->canvas_radius : bare_canvas_radius;
  if (!fill) {
    bare_canvas_radius = kept;
    background.reset();
    return;
  }
  if (!background) {
    BackgroundStyle bg;
    const bool gradient = *fill == BackgroundFill::Gradient;
    bg.color = gradient ? std::string(kFirstGradientColor) : "#1C1C1E";
    bg.color2 = gradient ? std::string(kFirstGradientColor2) : "#3A2A6A";
    if (gradient) bg.gradient_id = 0;
    bg.radius = 12.0f;
    bg.canvas_radius = 0.0f;
    bg.shadow = 0.4f;
    bg.padding = 0.05f;
    bg.inset = 0.0f;
    bg.blur = 0.0f;
    bg.align = BackgroundAlign::Center;
    background = std::move(bg);
  }
  BackgroundStyle& bg = *background;
  bg.fill = *fill;
  if (kept > 0.0f && !(bg.canvas_radius > 0.0f)) bg.canvas_radius = kept;
  if (*fill == BackgroundFill::Gradient && !bg.gradient_id) {
    bg.gradient_id = 0;
    bg.color = std::string(kFirstGradientColor);
    bg.color2 = std::string(kFirstGradientColor2);
  }
  if (*fill == BackgroundFill::Wallpaper && !bg.wallpaper && !bg.wallpaper_random) {
    set_wallpaper_pack(bg, bg.wallpaper_pack);
  }
}

namespace {

constexpr GradientDirection kDirections[] = {
    {"gdir-up", "shot-bg-dir-up", 0.0f},        {"gdir-ur", "shot-bg-dir-up-right", 45.0f},
    {"gdir-right", "shot-bg-dir-right", 90.0f}, {"gdir-dr", "shot-bg-dir-down-right", 135.0f},
    {"gdir-down", "shot-bg-dir-down", 180.0f},  {"gdir-dl", "shot-bg-dir-down-left", 225.0f},
    {"gdir-left", "shot-bg-dir-left", 270.0f},  {"gdir-ul", "shot-bg-dir-up-left", 315.0f},
};

constexpr GradientSize kSizes[] = {
    {"gsz-tight", "shot-bg-grad-size-tight", 0.42f},
    {"gsz-mid", "shot-bg-grad-size-mid", 0.72f},
    {"gsz-fill", "shot-bg-grad-size-fill", 1.0f},
    {"gsz-wide", "shot-bg-grad-size-wide", 1.35f},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const GradientDirection> gradient_directions() { return kDirections; }

size_t nearest_gradient_direction(float angle) {
  size_t best = 0;
  float best_d = 1e9f;
  for (size_t i = 0; i < std::size(kDirections); ++i) {
    float r = std::fmod(angle - kDirections[i].angle, 360.0f);
    if (std::isnan(r)) r = 0.0f;
    if (r < 0.0f) r += 360.0f;
    const float d = std::min(r, 360.0f - r);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

std::array<float, 2> gradient_centre(size_t k) {
  k = std::min<size_t>(k, 8);
  return {static_cast<float>(k % 3) * 0.5f, static_cast<float>(k / 3) * 0.5f};
}

size_t nearest_gradient_centre(float cx, float cy) {
  size_t best = 0;
  float best_d = 1e9f;
  for (size_t k = 0; k < 9; ++k) {
    const auto c = gradient_centre(k);
    const float d = std::hypot(cx - c[0], cy - c[1]);
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return best;
}

std::span<const GradientSize> gradient_sizes() { return kSizes; }

size_t nearest_gradient_size(float size) {
  size_t best = 0;
  float best_d = 1e9f;
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    const float d = std::fabs(size - kSizes[i].size);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

scene::CustomGradient& ensure_custom_gradient(BackgroundStyle& bg) {
  if (!bg.custom_gradient) bg.custom_gradient = scene::CustomGradient::from_pair(bg.color, bg.color2);
  return *bg.custom_gradient;
}

void sync_gradient(BackgroundStyle& bg) {
  auto [first, last] = ensure_custom_gradient(bg).sync_ends();
  bg.color = std::move(first);
  bg.color2 = std::move(last);
  bg.gradient_id.reset();
}

void set_gradient_kind(BackgroundStyle& bg, scene::GradientSpread spread) {
  ensure_custom_gradient(bg).spread = spread;
  sync_gradient(bg);
}

void set_gradient_direction(BackgroundStyle& bg, size_t index) {
  ensure_custom_gradient(bg).angle = kDirections[std::min(index, std::size(kDirections) - 1)].angle;
  sync_gradient(bg);
}

void set_gradient_centre(BackgroundStyle& bg, size_t k) {
  const auto c = gradient_centre(k);
  auto& g = ensure_custom_gradient(bg);
  g.cx = c[0];
  g.cy = c[1];
  sync_gradient(bg);
}

void set_gradient_size(BackgroundStyle& bg, float size) {
  ensure_custom_gradient(bg).size = size;
  sync_gradient(bg);
}

size_t add_gradient_stop(BackgroundStyle& bg) {
  const size_t index = ensure_custom_gradient(bg).add_stop();
  sync_gradient(bg);
  return index;
}

size_t delete_gradient_stop(BackgroundStyle& bg, size_t index, size_t selected) {
  auto& g = ensure_custom_gradient(bg);
  if (g.stops.size() >= 3 && index < g.stops.size())
    g.stops.erase(g.stops.begin() + static_cast<std::ptrdiff_t>(index));
  sync_gradient(bg);
  return g.stops.empty() ? selected : std::min(selected, g.stops.size() - 1);
}

float gradient_track_fraction(float pointer_x, float track_left, float track_width) {
  float f = (pointer_x - track_left) / std::max(track_width, 1.0f);
  f = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
  return std::round(f * 100.0f) / 100.0f;
}

void move_gradient_stop(BackgroundStyle& bg, size_t selected, float f) {
  auto& g = ensure_custom_gradient(bg);
  if (selected < g.stops.size()) g.stops[selected].at = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
  sync_gradient(bg);
}

TrackPress press_gradient_track(BackgroundStyle& bg, float f, size_t selected) {
  TrackPress out;
  out.selected = selected;
  if (bg.custom_gradient && !bg.custom_gradient->stops.empty()) {
    const auto& stops = bg.custom_gradient->stops;
    size_t nearest = 0;
    for (size_t i = 1; i < stops.size(); ++i) {
      if (std::fabs(stops[i].at - f) < std::fabs(stops[nearest].at - f)) nearest = i;
    }
    if (std::fabs(stops[nearest].at - f) <= 0.045f) {
      out.selected = nearest;
      return out;
    }
    if (stops.size() >= 2 && stops.size() < scene::CustomGradient::kMaxStops) {
      out.selected = bg.custom_gradient->insert_stop_at(f);
      sync_gradient(bg);
      out.committed = true;
      return out;
    }
  }
  move_gradient_stop(bg, selected, f);
  out.moved = true;
  return out;
}

std::string propose_preset_name(std::string_view summary, std::span<const std::string> taken,
                                uint64_t now_ms) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!summary.empty() && space(summary.front())) summary.remove_prefix(1);
  while (!summary.empty() && space(summary.back())) summary.remove_suffix(1);
  const std::string base = summary.empty() ? std::string("Preset") : std::string(summary);
  const auto free = [&](const std::string& name) {
    return std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return same_name(t, name); });
  };
  if (free(base)) return base;
  for (int n = 2; n <= 999; ++n) {
    std::string name = base + " " + std::to_string(n);
    if (free(name)) return name;
  }
  return base + " " + std::to_string(now_ms);
}

std::string digits_only(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

uint32_t parse_size_field(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(v);
}

std::optional<OutSize> commit_output_size(const std::optional<OutSize>& current, OutputSizeSide side,
                                          std::string_view text) {
  const uint32_t v = parse_size_field(text);
  OutSize s = current.value_or(OutSize{});
  if (side == OutputSizeSide::Width) {
    s.width = std::min(v, kMaxOutputWidth);
  } else {
    s.height = std::min(v, kMaxOutputHeight);
  }
  if (s.width == 0 && s.height == 0) return std::nullopt;
  return s;
}

std::optional<OutSize> swap_output_size(const std::optional<OutSize>& current) {
  if (!current) return std::nullopt;
  return OutSize{std::min(current->height, kMaxOutputWidth), std::min(current->width, kMaxOutputHeight)};
}

Shot3d default_3d_look() {
  Shot3d s;
  s.yaw_deg = 22.0f;
  s.pitch_deg = 12.0f;
  s.roll_deg = 0.0f;
  s.height = 0.42f;
  s.focal_mm = 50.0f;
  s.aperture = 5.6f;
  s.focus_x = 0.5f;
  s.focus_y = 0.5f;
  s.shadow = 0.48f;
  s.reflection = 0.16f;
  s.offset_x = 0.0f;
  s.offset_y = 0.0f;
  s.bokeh = BokehShape::Circle;
  return s;
}

float shot3d_slider_value(int index, float t) {
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  switch (index) {
    case 0:
      return std::clamp(round_half_away(t * 100.0f - 50.0f), -50.0f, 50.0f);
    case 1:
      return std::clamp(round_half_away(t * 70.0f - 35.0f), -35.0f, 35.0f);
    case 2:
      return std::clamp(round_half_away(t * 40.0f - 20.0f), -20.0f, 20.0f);
    case 3:
    case 6:
    case 7:
      return std::clamp(round_half_away(t * 100.0f) / 100.0f, 0.0f, 1.0f);
    case 4:
      return std::clamp(round_half_away(16.0f + t * 184.0f), 16.0f, 200.0f);
    case 5:
      return std::clamp(round_half_away((1.2f + t * 14.8f) * 10.0f) / 10.0f, 1.2f, 16.0f);
    default:
      return std::nanf("");
  }
}

Shot3d with_shot3d_slider(Shot3d s, int index, float value) {
  switch (index) {
    case 0:
      s.yaw_deg = value;
      break;
    case 1:
      s.pitch_deg = value;
      break;
    case 2:
      s.roll_deg = value;
      break;
    case 3:
      s.height = value;
      break;
    case 4:
      s.focal_mm = value;
      break;
    case 5:
      s.aperture = value;
      break;
    case 6:
      s.shadow = value;
      break;
    case 7:
      s.reflection = value;
      break;
    default:
      break;
  }
  return s;
}

std::optional<Shot3d> shot3d_live(const std::optional<Shot3d>& three_d, std::optional<int> held_slider,
                                  float held_value) {
  if (!three_d) return std::nullopt;
  Shot3d s = *three_d;
  if (held_slider) s = with_shot3d_slider(s, *held_slider, held_value).clamped();
  return s.clamped();
}

bool shot3d_drag_is_click(const Shot3d& start, const Shot3d& now) {
  return std::fabs(now.yaw_deg - start.yaw_deg) <= 0.2f &&
         std::fabs(now.pitch_deg - start.pitch_deg) <= 0.2f &&
         std::fabs(now.offset_x - start.offset_x) <= 0.002f &&
         std::fabs(now.offset_y - start.offset_y) <= 0.002f;
}

LookSummary look_summary(const std::optional<BackgroundStyle>& background, bool has_watermark, bool has_3d,
                         const ShotTransform& transform, const std::optional<OutSize>& out_size) {
  LookSummary s;
  if (background) {
    switch (background->fill) {
      case BackgroundFill::Solid:
        s.kind_id = "shot-bg-solid";
        break;
      case BackgroundFill::Gradient:
        s.kind_id = "editor-gradient";
        break;
      case BackgroundFill::Wallpaper:
        s.kind_id = "editor-wallpaper";
        break;
      case BackgroundFill::Image:
        s.kind_id = "editor-image";
        break;
      case BackgroundFill::Transparent:
        s.kind_id = "shot-bg-transparent";
        break;
      case BackgroundFill::Blur:
        s.kind_id = "shot-bg-blurred";
        break;
    }
  } else if (has_watermark) {
    s.kind_id = "shot-props-tab-watermark";
    return s;
  } else if (has_3d) {
    s.kind_id = "shot-props-tab-3d";
    return s;
  } else if (!transform.is_identity()) {
    s.kind_id = "shot-props-tab-transform";
    return s;
  } else {
    s.kind_id = "shot-bg-none";
  }
  if (out_size) {
    if (auto id = output_size_label_id(*out_size)) {
      s.size_id = id;
    } else {
      s.custom_size = out_size;
    }
  }
  return s;
}

namespace {

constexpr OutputSizePreset kDisplay[] = {
    {"shot-bg-size-auto", std::nullopt},      {"shot-bg-size-1080", OutSize{1920, 1080}},
    {"shot-bg-size-2k", OutSize{2560, 1440}}, {"shot-bg-size-4k", OutSize{3840, 2160}},
    {"shot-bg-size-8k", OutSize{7680, 4320}},
};
constexpr OutputSizePreset kIphone[] = {
    {"shot-bg-size-iphone-max", OutSize{1320, 2868}},
    {"shot-bg-size-iphone-pro", OutSize{1206, 2622}},
    {"shot-bg-size-iphone", OutSize{1179, 2556}},
};
constexpr OutputSizePreset kIpad[] = {
    {"shot-bg-size-ipad-13", OutSize{2064, 2752}},
    {"shot-bg-size-ipad-11", OutSize{1668, 2420}},
    {"shot-bg-size-ipad-mini", OutSize{1488, 2266}},
};
constexpr OutputSizePreset kAndroid[] = {
    {"shot-bg-size-android", OutSize{1080, 2400}},
    {"shot-bg-size-android-tab", OutSize{1600, 2560}},
};
constexpr OutputSizePreset kComputer[] = {
    {"shot-bg-size-macbook", OutSize{3024, 1964}},
    {"shot-bg-size-surface", OutSize{2880, 1920}},
};
constexpr OutputSizeGroupEntry kGroups[] = {
    {OutputSizeGroup::Display, "shot-bg-size-group-display", kDisplay},
    {OutputSizeGroup::Iphone, "shot-bg-size-group-iphone", kIphone},
    {OutputSizeGroup::Ipad, "shot-bg-size-group-ipad", kIpad},
    {OutputSizeGroup::Android, "shot-bg-size-group-android", kAndroid},
    {OutputSizeGroup::Computer, "shot-bg-size-group-computer", kComputer},
};

}  // namespace

std::span<const OutputSizeGroupEntry> output_size_groups() { return kGroups; }

OutputSizeGroup output_size_group(const std::optional<OutSize>& size) {
  if (!size) return OutputSizeGroup::Display;
  for (const auto& g : kGroups) {
    for (const auto& p : g.presets) {
      if (p.size && same_either_way(*p.size, *size)) return g.group;
    }
  }
  return OutputSizeGroup::Custom;
}

const OutputSizePreset* find_output_size_preset(const std::optional<OutSize>& size) {
  for (const auto& g : kGroups) {
    for (const auto& p : g.presets) {
      if (!size && !p.size) return &p;
      if (size && p.size && same_either_way(*p.size, *size)) return &p;
    }
  }
  return nullptr;
}

std::optional<std::string_view> output_size_label_id(const OutSize& size) {
  const OutputSizePreset* p = find_output_size_preset(size);
  if (p == nullptr) return std::nullopt;
  return p->label_id;
}

}  // namespace orvel_app::look
