// Crash recovery: finds bundles that a recording left without session.json
// (the application or the machine stopped while it recorded), rebuilds their
// session.json from the media files they hold (repairing WAV headers on the
// way), or deletes them.
//
// The bundle a recording of this process is writing right now is marked
// active (ActiveBundle): the scan leaves it out and recover and discard
// refuse it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/recording/bundle.hpp"
#include "app/recording/library.hpp"

namespace orvel_app::recovery {

struct IncompleteRecording {
  std::filesystem::path path;
  // The folder's own name.
  std::string name;
  std::optional<uint64_t> duration_ms;
  library::FileTime modified;
  uint64_t size_bytes = 0;
};

// A bundle smaller than this without a lock file is not offered.
inline constexpr uint64_t kMinUnlockedBytes = 65536;

// Interrupted bundles of the recordings folder (or of `folder`), newest
// first. Deletes the stale lock of every finished bundle it meets.
std::vector<IncompleteRecording> find_incomplete_recordings();
std::vector<IncompleteRecording> find_incomplete_recordings_in(const std::filesystem::path& folder);

// Writes session.json for an interrupted bundle and removes its lock; a
// finished bundle only loses its lock. A movie that holds no picture (the
// take died before its first fragment reached the disk) is left out of the
// take and its file name added to `left_out`. The bundle path, or an error
// text.
std::expected<std::filesystem::path, std::string> recover_recording(
    const std::filesystem::path& bundle, std::vector<std::string>* left_out = nullptr);

// Deletes an interrupted bundle; finished ones are deleted through the library.
std::expected<void, std::string> discard_incomplete(const std::filesystem::path& bundle);

// The picture size of the first track header with a real size (both sides at
// least 2) in a QuickTime / ISO base media movie.
std::optional<std::pair<uint32_t, uint32_t>> movie_dimensions(std::span<const uint8_t> bytes);
// The same read from a file by seeking from box header to box header.
std::optional<std::pair<uint32_t, uint32_t>> movie_file_dimensions(const std::filesystem::path& movie);
// Whether a QuickTime / ISO base media movie holds a whole fragment or a
// finished sample area; none when the file does not start like such a movie.
std::optional<bool> movie_file_has_samples(const std::filesystem::path& movie);

// Sets the RIFF and data chunk sizes of a WAV file from its length. Leaves
// files alone that are shorter than a header or do not begin with "RIFF".
void repair_wav_header(const std::filesystem::path& wav);

// Marks a bundle as being recorded by this process while it lives.
class ActiveBundle {
 public:
  explicit ActiveBundle(std::filesystem::path bundle);
  ~ActiveBundle();
  ActiveBundle(ActiveBundle&& other) noexcept;
  ActiveBundle& operator=(ActiveBundle&& other) noexcept;
  ActiveBundle(const ActiveBundle&) = delete;
  ActiveBundle& operator=(const ActiveBundle&) = delete;

 private:
  std::filesystem::path bundle_;  // empty once moved from
};

// The same as plain calls, for owners that cannot hold a guard.
void mark_active_bundle(const std::filesystem::path& bundle);
void unmark_active_bundle(const std::filesystem::path& bundle);
bool is_active_bundle(const std::filesystem::path& bundle);

}  // namespace orvel_app::recovery
