// Where installed releases live and how one is recognised.
//
//   $XDG_DATA_HOME/Glimara/
//     current -> app-0.1.1        the release the desktop and autostart entries start
//     app-0.1.0/                  the previous release, kept for a rollback
//     app-0.1.1/                  a relocatable install tree:
//       bin/glimara, bin/glimara-app, lib/..., release.json
//
// release.json names the tree's identity: {"app": "glimara", "version": "0.1.1",
// "build": 812}, and the feed the release checks for updates when the settings
// name none ("feed", set by whoever builds the release). A program that does not lie in bin/ of such a tree
// (a build tree) is not an installed release and never replaces itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel_updater::layout {

inline constexpr std::string_view kAppId = "glimara";
inline constexpr std::string_view kReleaseFile = "release.json";
inline constexpr std::string_view kCurrentLink = "current";
inline constexpr std::string_view kTreePrefix = "app-";
inline constexpr std::string_view kFrontProgram = "glimara";
inline constexpr std::string_view kAppProgram = "glimara-app";

struct Release {
  std::string app;
  std::string version;
  uint64_t build = 0;
  // The update feed the release was built with; empty when it has none.
  std::string feed = {};
};

// $XDG_DATA_HOME/Glimara; empty when there is no data folder.
std::filesystem::path installs_root();

// "app-<version>".
std::string tree_name(std::string_view version);

// The install tree that holds `executable` in its bin/ folder: the folder
// above bin/ when its name starts with "app-"; none otherwise.
std::optional<std::filesystem::path> tree_of_executable(const std::filesystem::path& executable);

// `program` in bin/ of the release that `current` names, reached through
// the link (root/current/bin/<program>), when `executable` lies in an
// installed tree whose root holds a `current` link to a tree with that
// program; none otherwise (a build tree, a root without the link). What the
// desktop starts should go through the link, so that an update or a rollback
// switches it.
std::optional<std::filesystem::path> through_current(const std::filesystem::path& executable,
                                                     std::string_view program);

// The release.json of a tree, or none when it is missing or malformed.
std::optional<Release> read_release(const std::filesystem::path& tree);
std::string release_json(const Release& r);

// The feed that the release.json of the installed tree `executable` lies in
// names; none for a build tree or a release built without one.
std::optional<std::string> release_feed(const std::filesystem::path& executable);
// The same for this process.
std::optional<std::string> release_feed();

// The feed to check: the settings' `update_url` when it is set (an empty one
// included, which no default overrides), else the running release's.
std::optional<std::string> effective_feed(const std::optional<std::string>& update_url);

}  // namespace orvel_updater::layout
