// File helpers shared by every stored file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvel_core::files {

// Stored files (settings, indexes, packages) are far smaller than this; a
// larger one is refused rather than read into memory.
inline constexpr uintmax_t kMaxStoredFileBytes = uintmax_t{256} << 20;

// What a stored file's own name being a symbolic link means. Most stored
// files follow it (a settings file kept in a dotfiles repository). A file in
// a folder others can write to, or that is shared, refuses it: a link
// planted there would make a read show and a write replace a file of the
// user's chosen by someone else.
enum class Links : uint8_t { Follow, Refuse };

// Reads a whole regular file of at most `max_bytes`. Fails for a missing
// file, a folder (is_a_directory), anything else that is not a regular file,
// such as a FIFO or a device (invalid_argument, without blocking on it), a
// larger file (file_too_large) or no permission. With Links::Refuse a path
// whose last component is a symbolic link fails with
// too_many_symbolic_link_levels, as a damaged file would, and its target is
// not opened.
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path,
                                                     uintmax_t max_bytes = kMaxStoredFileBytes,
                                                     Links links = Links::Follow);

// Replaces `path` with `bytes` so that a crash never leaves a half-written
// file: the bytes go to a new temporary file in the same folder (created with
// `mode`, before the umask), are flushed to disk, and the temporary file is
// renamed over `path`, and the folder is flushed so the rename lasts too. The
// folder must exist. On failure `path` is untouched and the temporary file is
// removed. A path without a file name gives invalid_argument. When `path` is
// a symbolic link the link stays and its target is replaced, with the
// temporary file beside the target; with Links::Refuse the link itself is
// replaced by the new file and its target is left as it was.
std::error_code write_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644,
                             Links links = Links::Follow);

// As write_atomic, for a name chosen new: `path` is created whole, and when
// a file (or a link) of that name exists already, even one made a moment
// ago by another process, it is left as it is and file_exists is returned.
std::error_code write_new(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

}  // namespace orvel_core::files
