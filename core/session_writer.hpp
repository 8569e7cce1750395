// The session description `session.json`, whose presence marks a recording
// bundle as finished, and the session writer that closes the take's events
// database and writes it.
//
// session.json (two-space indentation, members in this order):
//   {
//     "format_version": 4,
//     "canvas": {"width": 1920, "height": 1080},
//     "capture_rect": {"x": 0.0, "y": 0.0, "width": 1920.0, "height": 1080.0},
//     "tracks": [{"kind": "screen", "file": "screen.mov"}, ...],
//     "pauses": [[1000, 2500], ...],
//     "source": "ios_device",         (only for a take of an iPhone or iPad)
//     "audio_gaps": [[4000, 6500]]    (only when the sound server was lost)
//   }
// The file is written to ".session.json.tmp", flushed to disk and renamed
// over "session.json", so a bundle holds either no description or a whole one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/capture_rect.hpp"
#include "core/events_db.hpp"
#include "core/json.hpp"

namespace orvel_core {

// The track's word in session.json: "screen", "camera", "mic_audio", "system_audio".
std::string_view track_session_word(TrackKind kind);

// One media file of a take.
struct TrackEntry {
  TrackKind kind = TrackKind::Screen;
  // File name inside the bundle, e.g. "screen.mov".
  std::string file;
  friend bool operator==(const TrackEntry&, const TrackEntry&) = default;
};

// A paused interval: start and end in milliseconds of the session clock.
struct Pause {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  friend bool operator==(const Pause&, const Pause&) = default;
};

// The content of session.json.
struct SessionManifest {
  // The session thread writes this version.
  static constexpr uint32_t kFormatVersion = 4;

  uint32_t format_version = kFormatVersion;
  // Pixel size of the screen track; 1920 by 1080 when the take has no screen frame.
  uint32_t canvas_width = 1920;
  uint32_t canvas_height = 1080;
  // The captured area in screen points.
  orvel_base::CaptureRect capture_rect{0, 0, 1920, 1080};
  // In the order screen, camera, microphone, system audio.
  std::vector<TrackEntry> tracks;
  // In the order they happened.
  std::vector<Pause> pauses;
  bool from_ios_device = false;
  // Stretches of system audio filled with silence while the sound server was
  // gone, in milliseconds of the session clock.
  std::vector<Pause> audio_gaps;

  friend bool operator==(const SessionManifest&, const SessionManifest&) = default;
};

inline constexpr std::string_view kSessionFileName = "session.json";
inline constexpr std::string_view kSessionTempName = ".session.json.tmp";

// The exact text of session.json (no line break after the last brace).
std::string encode_session_json(const SessionManifest& manifest);

// Reads a session.json text: every member but "source" is required; keys it
// does not know are skipped; a key given twice is an error.
json::Result<SessionManifest> parse_session_json(std::string_view text);

// Writes `bytes` to ".session.json.tmp" in `bundle`, flushes it to disk and
// renames it over "session.json". Errors: Io with the system's text; after a
// failed rename the temporary file stays behind.
SessionResult<> write_session_file(const std::filesystem::path& bundle, std::string_view bytes);

// Finishes a take's bundle: built by the session thread from the take's
// events writer at the very end of the take.
class SessionWriter {
 public:
  SessionWriter(EventWriter events, std::filesystem::path bundle)
      : events_(std::move(events)), bundle_(std::move(bundle)) {}

  // Flushes the events database, checkpoints its journal into the main file
  // and closes it, then writes session.json. When the database step fails,
  // its error is returned and no session.json is written.
  SessionResult<> finish(const SessionManifest& manifest) &&;

 private:
  EventWriter events_;
  std::filesystem::path bundle_;
};

}  // namespace orvel_core
