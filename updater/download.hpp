// The resumable download of a release's archive into the updates folder:
// <updates>/<version>/Orvel.tar.part while it grows, Orvel.tar when whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "updater/client.hpp"
#include "updater/manifest.hpp"

namespace orvel_updater::download {

inline constexpr std::string_view kPartialName = "Orvel.tar.part";
inline constexpr std::string_view kFinishedName = "Orvel.tar";

// Bytes present so far, expected size (0: not given). Called on the
// download's thread.
using Progress = std::function<void(uint64_t present, uint64_t expected)>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The most an archive whose size the manifest does not give may grow to.
inline constexpr uint64_t kMaxUnsizedArchive = uint64_t{2} << 30;

// ORVEL_UPDATES_DIR when set, else "updates" in the configuration folder.
// Creates nothing.
std::filesystem::path updates_dir();
std::filesystem::path release_dir(const UpdateManifest& m);

// Downloads the artifact, resuming a partial file with a Range request.
// Refused before or while writing, the partial file removed: an address
// that is not https (plain http to this machine excepted), also after a
// redirect; more bytes than the signed size (2 GiB when no size is given). A
// partial file longer than the archive, or one the server refuses to resume
// (416), is dropped and the transfer starts once more from byte 0. The
// cancel flag is read between reads and at least every second while the
// connection is quiet; a cancelled or failed transfer keeps the partial file.
Result<std::filesystem::path> download(const UpdateManifest& m, const Progress& progress,
                                       const CancelFlag& cancel, const std::optional<std::string>& proxy);
Result<std::filesystem::path> download(const UpdateManifest& m, const Progress& progress,
                                       const CancelFlag& cancel, const client::Agent& agent);

// Removes `dir` when it is an empty folder.
void remove_if_empty(const std::filesystem::path& dir);

// Removes the partial and finished archives of every release folder but
// `keep`'s, and release folders left empty: only a state record (which says
// whether that release was rolled back) outlives its archive.
void tidy(std::string_view keep);

// Verifies a finished file; one that fails is deleted, so that the next
// attempt downloads it anew rather than failing for ever.
Result<void> verify_or_discard(const std::filesystem::path& finished, const Artifact& artifact);

}  // namespace orvel_updater::download
