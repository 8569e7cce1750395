// Staged rollout and the installation id it is keyed on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updater/manifest.hpp"

namespace orvel_updater::rollout {

// Whether this installation may take the release: no rollout, a disabled one
// or 100 % and above admit everyone; an empty id or 0 % nobody; otherwise the
// first byte of SHA-256("<id>:<version>") modulo 100 must be below the
// percentage.
bool in_rollout(std::string_view installation_id, std::string_view version,
                const std::optional<Rollout>& rollout);

// A random version-4 UUID in its 36-character lower-case form, from the
// kernel's entropy (getrandom); none only when the kernel gives none.
std::optional<std::string> new_installation_id();

}  // namespace orvel_updater::rollout
