// Installation of a verified release: the archive (a tar of a relocatable
// install tree, any compression libarchive reads) is verified again, unpacked
// into a temporary folder beside the install trees with every entry checked,
// checked as a tree, renamed into place, recorded in update-state.json, and
// then `current` is switched to it by renaming a fresh link over the old one.
// No script and no shell run: after the switch the application quits and the
// previous release's front program hands over to the new one
// (updater/supervise.hpp), rolling back when it does not start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace orvel_updater::installer {

inline constexpr std::string_view kStateName = "update-state.json";

struct Options {
  std::filesystem::path executable;  // the running program; empty: /proc/self/exe
  std::optional<std::string> key;    // the release key; none: the installed one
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

Result<Switched> install(const UpdateManifest& m, const std::filesystem::path& archive,
                         const Options& options = {});

// Unpacks `archive` into the empty folder `into`. Refused, before or while
// writing inside `into` only: absolute names, ".." elements, entries through
// a link, links whose target leaves the tree, hard links, devices, fifos and
// sockets. Permission bits are kept.
Result<void> unpack(const std::filesystem::path& archive, const std::filesystem::path& into);

// The tree holds bin/glimara and bin/glimara-app as executable files, and its
// release.json names this application and the manifest's version and build.
Result<void> check_tree(const std::filesystem::path& tree, const UpdateManifest& m);

std::string utc_timestamp();
std::string state_json(const UpdateState& s);
std::optional<UpdateState> read_state(const std::filesystem::path& path);

// Starts the previous release's front to hand over once this process is gone.
Result<void> start_hand_over(const Switched& s);

// Called by a release once its launch is done: when the state file of its
// version is pending for it, marks it "launched" and removes the install
// trees other than this one and the previous one. Nothing for a build tree.
void mark_launched(const std::filesystem::path& executable);

}  // namespace orvel_updater::installer
