// The update manifest: the one JSON document the update feed answers with,
// describing the newest release for this platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "updater/error.hpp"

namespace orvel_updater {

// The only platform this build takes releases for.
inline constexpr std::string_view kPlatform = "linux-x86_64";
inline constexpr uint32_t kSchemaVersion = 1;

struct Artifact {
  std::string url;
  uint64_t size = 0;  // 0: not given, every size check is off
  std::string sha256;
  std::string signature;  // base64 Ed25519 signature of the lower-case digest text
  std::string architecture;
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct Rollout {
  bool enabled = false;
  uint8_t percentage = 0;  // 100 and above: everyone
  friend bool operator==(const Rollout&, const Rollout&) = default;
};

struct ReleaseNotes {
  std::string title;
  std::string url;
  friend bool operator==(const ReleaseNotes&, const ReleaseNotes&) = default;
};

struct UpdateManifest {
  uint32_t schema_version = 0;
  std::string app;
  std::string platform;
  std::string channel;
  std::string version;  // a semantic version; also a folder name of the updates folder
  uint64_t build = 0;
  std::optional<std::string> min_os_version;
  bool mandatory = false;
  std::optional<uint64_t> minimum_build;
  std::string published_at;
  std::optional<ReleaseNotes> release_notes;
  Artifact artifact;
  std::string signature;
  std::optional<Rollout> rollout;
  bool disabled = false;

  // Reads one manifest (object or array form) and checks the schema version
  // and the platform. The signature is not verified here.
  static Result<UpdateManifest> from_json(std::string_view text);

  // The manifest as the feed serves it: a JSON object of every field, null
  // for absent ones (what from_json reads back unchanged).
  std::string to_json() const;

  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

}  // namespace orvel_updater
