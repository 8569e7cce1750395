// The file that Share hands to other programs: one PNG under a fixed name in
// the process's private temporary folder (0700), never in a folder others
// can write to.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace orvel_app::annotate {

inline constexpr std::string_view kShareFileName = "orvel-annotate-share.png";

// Replaces `folder`/`name` with `bytes`: written to a new temporary file
// (mode 0600, created exclusively, never through a link) beside it, then
// renamed over it, so a reader sees the old file or the new one and a link
// planted under the name is replaced rather than followed.
std::expected<std::filesystem::path, std::error_code> write_private_file(const std::filesystem::path& folder,
                                                                         std::string_view name,
                                                                         std::string_view bytes);

// The share PNG in the private temporary folder.
std::expected<std::filesystem::path, std::error_code> write_share_png(std::string_view png);

}  // namespace orvel_app::annotate
