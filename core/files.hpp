// File helpers shared by every stored file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// The file name a new file tries at its `n`th try (from 1); an empty name
// ends the tries.
using NewName = std::function<std::string(int n)>;

// Writes `bytes` to a new file in `folder` under the first of `name`(1),
// `name`(2), ... that is free. The name never shows an empty or partly
// written file, not even for a moment to a program watching the folder: the
// bytes go whole to a hidden temporary file there (created exclusively with
// `mode` before the umask, and flushed to disk), which is then hard-linked
// to the name (a link fails on any name that exists, a dangling link
// included, so two writers never share one) and removed. Where the file
// system has no hard links, it is renamed to the name without replacing
// one; only where that is refused too is the name created empty and the
// file renamed over it. Returns the path taken; file_exists when every name
// was taken, else the error of the write, when no name was taken and no
// temporary file is left.
std::expected<std::filesystem::path, std::error_code> write_new_named(const std::filesystem::path& folder,
                                                                      const NewName& name,
                                                                      std::string_view bytes,
                                                                      unsigned mode = 0644);

// Moves the file at `from` to the first free name in `folder`, as
// write_new_named names a new file: never over a file of that name. Within a
// file system it is renamed; across file systems its bytes are written whole
// under the name (at most kMaxStoredFileBytes, with `mode`) and `from` is
// removed. Returns the path taken; on failure `from` is where it was.
std::expected<std::filesystem::path, std::error_code> move_new_named(const std::filesystem::path& from,
                                                                     const std::filesystem::path& folder,
                                                                     const NewName& name,
                                                                     unsigned mode = 0644);

namespace detail {

// The calls that give a written file its name, which a test replaces to
// stand for a file system without hard links (or without a rename that
// keeps what is there). Each returns 0 or -1 with errno set, as the system
// call does.
struct PublishCalls {
  int (*link)(const char* from, const char* to);
  int (*rename_noreplace)(const char* from, const char* to);
};

// Puts `calls` in place for the whole process; the ones they replace.
PublishCalls set_publish_calls(PublishCalls calls);

}  // namespace detail

}  // namespace orvel_core::files
