// The recording bundle: a folder in the recordings folder whose name ends in
// ".pelmora". What makes a name a bundle name, how a new bundle is named, the
// lock file that marks a bundle while it is recorded, and the emptying of a
// bundle that keeps its title.
//
// Files of a bundle, all directly inside it:
//   .recording      lock file, present while the bundle is being recorded
//   events.sqlite   input events, frame and audio sample times, track metadata
//   session.json    session description, written when a take finishes
//                   (.session.json.tmp while it is being written)
//   screen.mov      screen movie; removed again when no frame was written
//   camera.mov      camera movie
//   audio_mic.wav   microphone audio
//   audio_sys.wav   system audio
//   name.json       title file, kept when the bundle is emptied
//   events.jsonl    older event log, one JSON event per line, read only
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "capture/contract.hpp"

namespace orvel_app {

namespace live {

// The bundle extension, without its dot.
inline constexpr std::string_view kBundleExtension = "pelmora";

// A path for a new bundle in `recordings`, which it does not create:
// "Glimara-{timestamp}.pelmora", or with "-2", "-3", ... after the timestamp
// when that name is taken.
std::filesystem::path next_bundle_path_in(const std::filesystem::path& recordings);

// The same for a given timestamp text.
std::filesystem::path next_bundle_path_for(const std::filesystem::path& recordings,
                                           std::string_view timestamp);

}  // namespace live

namespace recovery {

inline constexpr std::string_view kLockFileName = ".recording";

// The lock file's text: "orvel-recording\nstarted={unix_seconds}\n".
std::string recording_lock_text(uint64_t unix_seconds);

// Writes the lock file into `bundle` (created or truncated, mode 0666 before
// the umask). Only its presence counts; nothing reads its text.
std::expected<void, orvel_capture::IoError> write_recording_lock(const std::filesystem::path& bundle);

// Deletes the lock file of `bundle`.
std::expected<void, orvel_capture::IoError> clear_recording_lock(const std::filesystem::path& bundle);

}  // namespace recovery

namespace project {

// Whether `name` is a bundle name: valid UTF-8 whose text after the last "."
// is "pelmora" in any ASCII letter case (".pelmora" alone is one too).
bool is_project_bundle_name(std::string_view name);

// A bundle name without its extension; any other name unchanged.
std::string project_display_stem(std::string_view name);

}  // namespace project

namespace library {

// Empties a bundle so it can be recorded into again, keeping only its title
// file "name.json": every other entry goes, folders with their contents. Does
// nothing when the path's last component is not a bundle name or is not a
// folder. Refuses a bundle path that is a symbolic link, and never follows a
// link while removing (a link inside goes, never what it points to). Stops at
// the first error of listing, reading or removing and returns it; what was
// not reached yet stays.
std::expected<void, orvel_capture::IoError> clear_recording_keep_title(const std::filesystem::path& bundle);

}  // namespace library

}  // namespace orvel_app
