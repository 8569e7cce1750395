// Installation of a verified release: the archive (a tar of a relocatable
// install tree, any compression libarchive reads) is verified again, unpacked
// into a temporary folder beside the install trees with every entry checked,
// checked as a tree, renamed into place, recorded in update-state.json, and
// then `current` is switched to it by renaming a fresh link over the old one.
// No script and no shell run: after the switch the application quits and the
// previous release's front program hands over to the new one
// (updater/supervise.hpp), rolling back when it does not start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace orvel_updater::installer {

inline constexpr std::string_view kStateName = "update-state.json";

// The unpacked tree may be this many times the signed archive size.
inline constexpr uint64_t kUnpackFactor = 12;
// Free space the unpacking always leaves on the disk.
inline constexpr uint64_t kFreeSpaceReserve = uint64_t{256} << 20;
inline constexpr uint64_t kMaxEntries = 20000;

// Archive bytes read so far, archive size. Called on the installing thread.
using UnpackProgress = std::function<void(uint64_t read, uint64_t total)>;

struct UnpackLimits {
  uint64_t max_bytes = UINT64_MAX;  // file bytes written, holes included
  uint64_t max_entries = kMaxEntries;
  UnpackProgress progress;
  // `max_bytes` is what the disk has room for, less than the release may
  // take: a package refused for its size is not at fault.
  bool disk_bound = false;
};

// The limits for an archive of the signed `archive_size` (0: not given)
// unpacked beside the trees in `root`: kUnpackFactor times the size, and no
// more than the disk's free space less kFreeSpaceReserve.
UnpackLimits unpack_limits(uint64_t archive_size, const std::filesystem::path& root);

struct Options {
  std::filesystem::path executable;  // the running program; empty: /proc/self/exe
  std::optional<std::string> key;    // the release key; none: the installed one
  UnpackProgress progress;           // while unpacking
};

// What the switch did, for the hand-over.
struct Switched {
  std::filesystem::path root;   // the installs root
  std::string previous_tree;    // "app-0.1.0"
  std::string target_tree;      // "app-0.1.1"
  std::filesystem::path state;  // the state file
};

struct UpdateState {
  std::string previous_version;
  uint64_t previous_build = 0;
  std::string target_version;
  uint64_t target_build = 0;
  std::string attempted_at;
  std::string status = "pending";
  std::string previous_tree;
};

// A package refused for its content (signature, entries, tree) that lies
// in its release folder under the downloaded name is removed. A signed
// release whose content is refused (its entries or its tree) is recorded as
// "refused" in its update-state.json: it is not offered again.
Result<Switched> install(const UpdateManifest& m, const std::filesystem::path& archive,
                         const Options& options = {});

// Unpacks `archive` into the empty folder `into`. Refused, before or while
// writing inside `into` only: absolute names, ".." elements, entries through
// a link, links that could lead out of the tree (alone or through other
// links), hard links, devices, fifos and sockets, and more bytes or entries
// than `limits` allow. Permission bits are kept. Blocks for the whole
// unpacking: callers run it off the UI thread.
Result<void> unpack(const std::filesystem::path& archive, const std::filesystem::path& into,
                    const UnpackLimits& limits = {});

// The tree holds bin/glimara and bin/glimara-app as executable files, and its
// release.json names this application and the manifest's version and build.
Result<void> check_tree(const std::filesystem::path& tree, const UpdateManifest& m);

std::string utc_timestamp();
std::string state_json(const UpdateState& s);
std::optional<UpdateState> read_state(const std::filesystem::path& path);

// Starts the previous release's front to hand over once this process is gone.
Result<void> start_hand_over(const Switched& s);

// Called by a release once its launch is done: when the state file of its
// version is pending for it, marks it "launched". Nothing for a build tree.
void mark_launched(const std::filesystem::path& executable);

// Called by a release once it has stayed up for the settle time: when its
// state file says "launched", marks it "good", removes its archive and the
// install trees other than this one and the previous one.
void mark_good(const std::filesystem::path& executable);

// The version of a release that could not start and was rolled back to the
// release `executable` runs, once: the record is marked as seen, and that
// release's archive and tree are removed.
std::optional<std::string> take_rollback_notice(const std::filesystem::path& executable);

// Whether the release `version`/`build` was installed here and rolled back,
// or refused at its installation: it is not offered again (a newer one is).
bool rolled_back(std::string_view version, uint64_t build);

}  // namespace orvel_updater::installer
