// Is there an update for this installation right now?
#pragma once

#include <optional>
#include <string>

#include "updater/client.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace orvel_updater {

struct AvailableUpdate {
  UpdateManifest manifest;
  bool mandatory = false;
  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

struct UpdateManager {
  std::string feed_url;
  std::string installation_id;
  std::optional<std::string> proxy;
  AppVersion current;
  // An extra trust anchor for the feed and the download (tests).
  std::string ca_file;

  // Fetches and verifies the manifest, then applies the release rules in
  // order: withdrawn, not newer, rolled back here before, system too old,
  // outside the rollout; the first that applies withholds the release.
  // None: no update.
  Result<std::optional<AvailableUpdate>> check() const;

  // The agent of this manager's requests, with or without the feed's time-out.
  client::Agent agent(bool feed) const;
};

}  // namespace orvel_updater
