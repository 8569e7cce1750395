// Which version runs, how two releases compare, and the system floor.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_updater {

// A semantic version (major.minor.patch[-pre][+build]).
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  std::string text() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct AppVersion {
  SemVer version;
  uint64_t build = 0;
};

namespace version {

// The compiled-in version and the build number of a run outside an installed
// release tree.
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr uint64_t kFallbackBuild = 717;

// The semantic version in `text`, or none (no surrounding space, no leading
// zeros in numbers, no empty identifiers).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence, then build metadata identifier by identifier.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// The running version: the version and build that the release.json of the
// installed tree the executable lies in names; the compiled-in 0.1.0 and 717
// when it lies in none (a build tree) or its release file is unusable.
AppVersion current();
// The same for an executable at `executable`.
AppVersion current_for(const std::filesystem::path& executable);

// "14.5" as (14, 5, 0); none when any present piece is not a number.
using OsVersion = std::array<uint64_t, 3>;
std::optional<OsVersion> parse_os_version(std::string_view text);

// The running C library's version: the floor a relocatable build needs.
std::optional<OsVersion> system_version();

// Whether a manifest's release (`version` text, `build`) is newer than `running`.
bool is_newer(std::string_view manifest_version, uint64_t manifest_build, const AppVersion& running);

}  // namespace version
}  // namespace orvel_updater
