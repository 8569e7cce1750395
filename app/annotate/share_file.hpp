// The files that Share hands to other programs: PNGs in the process's
// private temporary folder (0700), never in a folder others can write to.
// Each share gets a file of its own, so a link copied from an earlier share
// still names the picture it was copied for; the folder and its files go
// when the application quits.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace orvel_app::annotate {

// The first share's name, and the stem of the later ones.
inline constexpr std::string_view kShareFileName = "orvel-annotate-share.png";
inline constexpr std::string_view kShareFileStem = "orvel-annotate-share";

// Replaces `folder`/`name` with `bytes`: written to a new temporary file
// (mode 0600, created exclusively, never through a link) beside it, then
// renamed over it, so a reader sees the old file or the new one and a link
// planted under the name is replaced rather than followed.
std::expected<std::filesystem::path, std::error_code> write_private_file(const std::filesystem::path& folder,
                                                                         std::string_view name,
                                                                         std::string_view bytes);

// Writes `bytes` to a new file in `folder` (the same checks and mode as
// write_private_file) under the first free name of `stem` + `ext`,
// `stem` + "-2" + `ext`, "-3" and so on; an existing file is never replaced.
std::expected<std::filesystem::path, std::error_code> write_new_private_file(
    const std::filesystem::path& folder, std::string_view stem, std::string_view ext, std::string_view bytes);

// A new share PNG in the private temporary folder: "orvel-annotate-share.png"
// for the first share of the process, then "orvel-annotate-share-2.png"...
std::expected<std::filesystem::path, std::error_code> write_share_png(std::string_view png);

}  // namespace orvel_app::annotate
