// File helpers shared by every stored file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvel_core::files {

// Reads a whole file. Fails for a missing file, a folder or no permission.
std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a crash never leaves a half-written
// file: the bytes go to a new temporary file in the same folder (created with
// `mode`, before the umask), are flushed to disk, and the temporary file is
// renamed over `path`, and the folder is flushed so the rename lasts too. The
// folder must exist. On failure `path` is untouched and the temporary file is
// removed. A path without a file name gives invalid_argument.
std::error_code write_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

}  // namespace orvel_core::files
