// Ed25519 signatures of manifests and artifacts, through libsodium.
//
// One release public key is trusted: a build setting (the CMake cache
// variable GLIMARA_UPDATE_PUBLIC_KEY) that the program installs once at start
// with `install_release_key`. Without one, every signature check fails with
// the key's ManifestParse error and nothing is ever offered.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/error.hpp"
#include "updater/manifest.hpp"

namespace orvel_updater {

namespace base64 {
// Standard alphabet, "=" padding required, non-zero leftover bits refused;
// white space around the text (Unicode white space included) is ignored.
// The error is the decoder's message.
std::expected<std::vector<uint8_t>, std::string> decode(std::string_view text);
std::string encode(std::span<const uint8_t> bytes);
}  // namespace base64

namespace signing {

using PublicKey = std::array<uint8_t, 32>;

// Installs the trusted key text (base64 of 32 bytes); a second install is
// refused (false) and the first key stays.
bool install_release_key(std::string_view base64_key);
// The installed key text; empty when none was installed.
std::string release_key();

Result<PublicKey> parse_public_key(std::string_view base64_key);

// The signed text: nine lines ("app=" to "min_os_version="), then
// "mandatory=true", "minimum_build=N" and "disabled=true" for those of the
// three that the manifest sets, so that no one without the key can withdraw
// a release or make it compulsory.
std::string signing_payload(const UpdateManifest& m);

// Fails with BadManifestSignature when the signature text is malformed or
// does not verify over `message`.
Result<void> verify_with(const PublicKey& key, std::span<const uint8_t> message, std::string_view signature);

Result<void> verify_manifest(const UpdateManifest& m);
Result<void> verify_manifest(const UpdateManifest& m, std::string_view base64_key);

}  // namespace signing
}  // namespace orvel_updater
