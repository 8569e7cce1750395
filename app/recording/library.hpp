// The recordings library: the bundles of the recordings folder as a list of
// recordings, with their titles (name.json or the folder name), a quick
// duration estimate from their event data, their size on disk, and deletion.
//
// name.json:     {"name": "My take"}   (other keys ignored; "name" required)
// events.jsonl:  older event log, one event per line, tagged by "type":
//   {"type": "cursor_move", "t_ms": 12, "x": 1.0, "y": 2.0}
//   {"type": "click", "t_ms": 40, "x": 1.0, "y": 2.0, "button": "left"}
//   {"type": "key_press", "t_ms": 90, "key": "a"}
//
// Deleting is careful about what it removes: a bundle path that is a symbolic
// link is refused, links met inside are removed themselves and never
// followed, and a path that no listing of this process handed out must lie
// directly in the recordings folder (after resolving links of its parent).
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_event.hpp"
#include "capture/contract.hpp"
#include "core/json.hpp"

namespace orvel_app {

namespace project {

inline constexpr std::string_view kTitleFileName = "name.json";
inline constexpr std::string_view kLegacyEventsName = "events.jsonl";
// Titles keep at most this many characters.
inline constexpr size_t kMaxTitleChars = 64;

// Drops control characters, trims white space and keeps the first 64
// characters; an empty result is an invalid-input error "name cannot be empty".
std::expected<std::string, orvel_capture::IoError> sanitize_project_title(std::string_view title);

// The sanitised title of the bundle's name.json; none when there is none.
std::optional<std::string> read_project_title(const std::filesystem::path& bundle);

// The title to show: name.json's, else the folder's display stem, else "Untitled".
std::string project_title(const std::filesystem::path& bundle);

// One line of events.jsonl (only white space may follow the object).
orvel_core::json::Result<orvel_capture::CaptureEvent> parse_capture_event(std::string_view line);

// The bundle's length in milliseconds from events.sqlite, or from the tail of
// events.jsonl when the database holds no input event.
std::optional<uint64_t> peek_event_duration_ms(const std::filesystem::path& bundle);

}  // namespace project

namespace library {

// A modification time; the epoch when the platform cannot represent it.
struct FileTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// The folder's own modification time, links not followed; none when unreadable.
std::optional<FileTime> modified_time(const std::filesystem::path& path);

struct RecordingEntry {
  std::filesystem::path path;
  std::string title;
  std::optional<uint64_t> duration_ms;
  FileTime modified;
  uint64_t size_bytes = 0;
};

// The listing keeps this many recordings.
inline constexpr size_t kMaxListed = 32;

// The recordings folder: the advanced setting recordings_folder when set and
// not empty (read afresh from settings.json), else the default folder.
std::filesystem::path recordings_dir();

// Bytes of the regular files under `folder`; links and devices count 0,
// unreadable parts count 0.
uint64_t dir_size(const std::filesystem::path& folder);

// The 32 newest bundles of the recordings folder (or of `folder`).
std::vector<RecordingEntry> list_recordings();
std::vector<RecordingEntry> list_recordings_in(const std::filesystem::path& folder);

// Removes a bundle folder with everything in it. Refuses names that are not
// bundle names ("can only delete Glimara projects"), symbolic links, and
// paths neither listed by this process nor directly in the recordings folder.
std::expected<void, orvel_capture::IoError> delete_recording(const std::filesystem::path& bundle);

// The removal itself, for other owners of bundles (recovery's discard): the
// same refusals but the name test.
std::expected<void, orvel_capture::IoError> remove_bundle_tree(const std::filesystem::path& bundle);

// Remembers that a listing handed out `bundle` (the listings call it).
void note_listed(const std::filesystem::path& bundle);

}  // namespace library

}  // namespace orvel_app
