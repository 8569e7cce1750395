#include "updater/rollout.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "updater/verify.hpp"

namespace orvel_updater::rollout {

bool in_rollout(std::string_view installation_id, std::string_view version,
                const std::optional<Rollout>& rollout) {
  if (!rollout || !rollout->enabled) return true;
  if (rollout->percentage >= 100) return true;
  if (installation_id.empty() || rollout->percentage == 0) return false;
  const std::string key = std::string(installation_id) + ":" + std::string(version);
  std::array<uint8_t, 32> digest{};
  unsigned len = 0;
  EVP_Digest(key.data(), key.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return digest[0] % 100 < rollout->percentage;
}

std::optional<std::string> new_installation_id() {
  std::array<uint8_t, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string h = verify::hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

}  // namespace orvel_updater::rollout
