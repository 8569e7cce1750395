#include "updater/update_manager.hpp"

#include "updater/installer.hpp"
#include "updater/rollout.hpp"

namespace orvel_updater {

client::Agent UpdateManager::agent(bool feed) const {
  client::Agent a = client::build_agent(
      proxy, feed ? std::optional(std::chrono::milliseconds(client::kFeedTimeout)) : std::nullopt);
  a.ca_file = ca_file;
  return a;
}

Result<std::optional<AvailableUpdate>> UpdateManager::check() const {
  auto m = client::fetch_manifest(feed_url, agent(true));
  if (!m) return std::unexpected(m.error());
  if (m->disabled) return std::nullopt;
  if (!version::is_newer(m->version, m->build, current)) return std::nullopt;
  // A release that could not start here is not offered again.
  if (installer::rolled_back(m->version, m->build)) return std::nullopt;
  if (m->min_os_version) {
    const auto wanted = version::parse_os_version(*m->min_os_version);
    const auto running = version::system_version();
    if (wanted && running && *running < *wanted) return std::nullopt;
  }
  if (!rollout::in_rollout(installation_id, m->version, m->rollout)) return std::nullopt;
  const bool mandatory = m->mandatory || (m->minimum_build && current.build < *m->minimum_build);
  return AvailableUpdate{std::move(*m), mandatory};
}

}  // namespace orvel_updater
