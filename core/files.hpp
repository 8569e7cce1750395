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

// Reads a whole regular file of at most `max_bytes`. Fails for a missing
// file, a folder (is_a_directory), anything else that is not a regular file,
// such as a FIFO or a device (invalid_argument, without blocking on it), a
// larger file (file_too_large) or no permission.
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path,
                                                     uintmax_t max_bytes = kMaxStoredFileBytes);

// Replaces `path` with `bytes` so that a crash never leaves a half-written
// file: the bytes go to a new temporary file in the same folder (created with
// `mode`, before the umask), are flushed to disk, and the temporary file is
// renamed over `path`, and the folder is flushed so the rename lasts too. The
// folder must exist. On failure `path` is untouched and the temporary file is
// removed. A path without a file name gives invalid_argument. When `path` is
// a symbolic link the link stays and its target is replaced, with the
// temporary file beside the target.
std::error_code write_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

}  // namespace orvel_core::files
