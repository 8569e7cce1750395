// The downloaded archive's check: size, SHA-256 and the artifact signature.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "updater/error.hpp"
#include "updater/manifest.hpp"

namespace orvel_updater::verify {

std::string hex(std::span<const uint8_t> bytes);

// Streaming SHA-256 of a file in 64 KiB reads (libcrypto, which uses the
// processor's SHA instructions where it has them).
Result<std::array<uint8_t, 32>> sha256_file_bytes(const std::filesystem::path& path);
Result<std::string> sha256_file(const std::filesystem::path& path);

// Checks, in this order: the size (when the artifact gives one), the digest,
// the signature over the lower-case digest text. The file is never changed.
Result<void> verify_download(const std::filesystem::path& path, const Artifact& artifact);
Result<void> verify_download(const std::filesystem::path& path, const Artifact& artifact,
                             std::string_view base64_key);

}  // namespace orvel_updater::verify
