// What the history's index, its journal and its lock share: the index's text
// form and how its file looks. Internal to the history (app/history/).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/history/library.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace orvel_app::history::detail {

// A history of a hundred thousand shots is a few tens of megabytes; a larger
// index is not read (and is kept aside at the next write).
inline constexpr uintmax_t kMaxIndexBytes = uintmax_t{32} << 20;

// The history's files live in the screenshots folder, which may be shared:
// a link planted in place of one would make a capture overwrite the file it
// names and copy that file's text into the folder. A link there is a damaged
// file, moved aside like one.
inline constexpr auto kNoLinks = orvel_core::files::Links::Refuse;

// How the index file looks now: it changes with every write, ours or
// another process's.
struct IndexStamp {
  ino_t inode = 0;
  off_t size = -1;
  int64_t mtime_ns = 0;
  friend bool operator==(const IndexStamp&, const IndexStamp&) = default;
};

IndexStamp stamp_of(const std::filesystem::path& index);

// Which version of the index a text (or a read failure) is.
ScreenshotLibrary::FileMark mark_of(const std::expected<std::string, std::error_code>& text);

// An entry as the index writes and reads it.
void write_entry(orvel_core::json::Writer& w, const ShotEntry& e);
orvel_core::json::Result<ShotEntry> read_entry(const orvel_core::json::Value& v);

// The entries of an index text, each handed to `take` as it is read, in file
// order; an error for anything the format refuses (parse_shot_index's), and
// then `take` may have had some of them.
orvel_core::json::Result<void> read_index_entries(std::string_view text,
                                                  const std::function<void(ShotEntry&&)>& take);

// The index text and where each entry ends in it: entry i starts two bytes
// after the end of entry i - 1 (after "[\n" for the first, ",\n" between),
// and the text ends "\n]" after the last ("[]" when there is none).
struct LaidOut {
  std::string text;
  std::vector<uint64_t> ends;
};
// illegal_byte_sequence when a path is not UTF-8.
std::expected<LaidOut, std::error_code> lay_out(const std::vector<ShotEntry>& entries);

// Where each entry ends in `text` when it is the text lay_out gives for
// `entries`; none when it is laid out otherwise (written by another
// program, by hand, or not of these entries).
std::optional<std::vector<uint64_t>> laid_out_ends(std::string_view text,
                                                   const std::vector<ShotEntry>& entries);

// Paths compare by their components: "a/./b.png" and "a/b.png" are one file.
inline std::filesystem::path comparable(const std::filesystem::path& p) { return p.lexically_normal(); }

}  // namespace orvel_app::history::detail
