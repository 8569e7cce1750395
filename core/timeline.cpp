#include "core/timeline.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace orvel_core {

namespace fs = std::filesystem;

namespace {

// A status query that succeeds, whatever kind of object it finds.
bool status_ok(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

double ease(double p, ZoomEasing easing) {
  switch (easing) {
    case ZoomEasing::Smootherstep:
      return p * p * p * (p * (6.0 * p - 15.0) + 10.0);
    case ZoomEasing::Smoothstep:
      return p * p * (3.0 - 2.0 * p);
    case ZoomEasing::EaseOutCubic:
      break;
  }
  const double q = 1.0 - p;
  return 1.0 - q * q * q;
}

// How strongly the segment applies at `t` (start <= t <= end).
double weight_at(const ZoomSegment& s, uint64_t t, ZoomEasing easing) {
  const uint64_t length = s.end_ms - s.start_ms;
  uint64_t ramp_in = s.ramp_in_ms;
  uint64_t ramp_out = s.ramp_out_ms;
  if (ramp_in + ramp_out > length) {
    // The product can exceed 64 bits for a segment of absurd length.
    ramp_in = static_cast<uint64_t>(static_cast<unsigned __int128>(length) * ramp_in / (ramp_in + ramp_out));
    ramp_out = length - ramp_in;
  }
  if (ramp_in > 0 && t < s.start_ms + ramp_in) {
    const double p = std::min(static_cast<double>(t - s.start_ms) / static_cast<double>(ramp_in), 1.0);
    return ease(p, easing);
  }
  if (ramp_out > 0 && t > s.end_ms - ramp_out) {
    const double p =
        std::min(static_cast<double>(t - (s.end_ms - ramp_out)) / static_cast<double>(ramp_out), 1.0);
    return 1.0 - ease(p, easing);
  }
  return 1.0;
}

// The value of a duration query, or none when it fails.
std::optional<int64_t> query_value(const events_db::Connection& db, std::string_view sql) {
  auto value = events_db::query_i64(db, sql);
  if (!value) return std::nullopt;
  return value->value_or(0);
}

constexpr std::string_view kVideoEndWithMeta =
    "SELECT COALESCE(MAX(v.t_ns + 1000000000 / MAX(COALESCE(m.encode_fps, 60), 1)), 0)\n"
    "             FROM video_samples v\n"
    "             LEFT JOIN timeline_meta m ON m.track = v.track";
constexpr std::string_view kVideoEndPlain =
    "SELECT COALESCE(MAX(t_ns + 1000000000 / 60), 0) FROM video_samples";
constexpr std::string_view kAudioEnd =
    "SELECT COALESCE(MAX(t_ns + CASE WHEN sample_rate > 0 THEN samples * 1000000000 / sample_rate ELSE 0 "
    "END), "
    "0) FROM audio_samples";

}  // namespace

namespace zoom {

ZoomState zoom_at_with(std::span<const ZoomSegment> segments, uint64_t t_ms, ZoomEasing easing) {
  const auto after = std::upper_bound(segments.begin(), segments.end(), t_ms,
                                      [](uint64_t t, const ZoomSegment& s) { return t < s.start_ms; });
  if (after == segments.begin()) return ZoomState::neutral();
  const ZoomSegment& s = *(after - 1);
  if (!s.enabled || t_ms > s.end_ms) return ZoomState::neutral();
  const double w = weight_at(s, t_ms, easing);
  return ZoomState{(s.center_x - 0.5) * w + 0.5, (s.center_y - 0.5) * w + 0.5, w * (s.scale - 1.0) + 1.0};
}

}  // namespace zoom

namespace session {

std::optional<fs::path> resolve_track_path(const fs::path& bundle, std::span<const TrackEntry> tracks,
                                           TrackKind kind) {
  const auto recorded =
      std::find_if(tracks.begin(), tracks.end(), [&](const TrackEntry& t) { return t.kind == kind; });
  if (recorded != tracks.end()) {
    fs::path path = bundle / recorded->file;
    if (status_ok(path)) return path;
  }
  static constexpr std::array<std::array<std::string_view, 3>, 4> kNames = {{
      {"screen.mov", "screen.mp4", "screen.mkv"},
      {"camera.mov", "camera.mp4", "camera.mkv"},
      {"audio_mic.wav", "", ""},
      {"audio_sys.wav", "", ""},
  }};
  for (std::string_view name : kNames[static_cast<size_t>(kind) & 3]) {
    if (name.empty()) break;
    fs::path path = bundle / name;
    if (status_ok(path)) return path;
  }
  return std::nullopt;
}

}  // namespace session

namespace timeline {

std::optional<uint64_t> peek_duration_ms(const fs::path& bundle) {
  if (!status_ok(bundle / events_db::kFileName)) return std::nullopt;
  auto db = events_db::open_read_only(bundle);
  if (!db) return std::nullopt;
  if (!events_db::table_exists(*db, "video_samples")) return std::nullopt;
  const bool has_meta = events_db::table_exists(*db, "timeline_meta");
  const std::optional<int64_t> video_end = query_value(*db, has_meta ? kVideoEndWithMeta : kVideoEndPlain);
  if (!video_end) return std::nullopt;
  int64_t audio_end = 0;
  if (events_db::table_exists(*db, "audio_samples")) audio_end = query_value(*db, kAudioEnd).value_or(0);
  const int64_t end_ns = std::max(*video_end, audio_end);
  if (end_ns <= 0) return std::nullopt;
  return static_cast<uint64_t>(end_ns) / 1'000'000;
}

}  // namespace timeline

namespace events_db {

std::optional<uint64_t> max_t_ms(const fs::path& bundle) {
  if (!status_ok(bundle / kFileName)) return std::nullopt;
  auto db = open_read_only(bundle);
  if (!db) return std::nullopt;
  auto value = query_i64(*db, "SELECT t_ms FROM events ORDER BY t_ms DESC LIMIT 1");
  if (!value || !*value) return std::nullopt;
  return static_cast<uint64_t>(**value);
}

}  // namespace events_db

}  // namespace orvel_core
