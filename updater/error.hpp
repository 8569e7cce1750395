// The updater's one error type. Every updater operation returns its result or
// an UpdateError; the updater window shows `display()` under its failure
// heading, and nothing in the updater logs.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace orvel_updater {

struct UpdateError {
  enum class Kind : uint8_t {
    Network,                   // "network: {}"
    ManifestParse,             // "manifest parse: {}"
    UnsupportedSchemaVersion,  // "unsupported schema version {}"
    PlatformMismatch,          // "platform mismatch: {}"
    BadManifestSignature,      // "bad manifest signature"
    Sha256Mismatch,            // "sha256 mismatch"
    BadArtifactSignature,      // "bad artifact signature"
    InvalidBundle,             // "invalid bundle: {}"
    NotAppBundle,              // "not running from an installed release"
    Cancelled,                 // "cancelled"
    Io,                        // "io: {}"
  };

  // A Network text of the updater's own with numbers in it, which a window
  // words in its own language; Text is any other (the HTTP client's, ...).
  enum class Detail : uint8_t {
    Text,
    SizeMismatch,    // `count` bytes came, `expected` were signed
    OverSignedSize,  // more than `expected` bytes came
    UnpackedSize,    // the unpacked tree would pass `expected` bytes
  };

  Kind kind = Kind::Io;
  std::string text;      // Network, ManifestParse, PlatformMismatch, InvalidBundle
  uint32_t schema = 0;   // UnsupportedSchemaVersion
  std::error_code code;  // Io
  Detail detail = Detail::Text;
  uint64_t count = 0;
  uint64_t expected = 0;
  // A text of the updater's own (`text` holds its English): the name of its
  // wording in the localisation files and the values it takes, so that a
  // window words it in its own language. Empty for a text from elsewhere.
  std::string id = {};
  std::vector<std::pair<std::string, std::string>> args = {};

  static UpdateError network(std::string t) { return {Kind::Network, std::move(t), 0, {}}; }
  static UpdateError manifest_parse(std::string t) { return {Kind::ManifestParse, std::move(t), 0, {}}; }
  static UpdateError unsupported_schema(uint32_t v) { return {Kind::UnsupportedSchemaVersion, {}, v, {}}; }
  static UpdateError platform_mismatch(std::string p) {
    return {Kind::PlatformMismatch, std::move(p), 0, {}};
  }
  static UpdateError invalid_bundle(std::string t) { return {Kind::InvalidBundle, std::move(t), 0, {}}; }
  static UpdateError io(std::error_code ec) { return {Kind::Io, {}, 0, ec}; }
  // "network: 下载大小不符：{count} != {expected}"
  static UpdateError size_mismatch(uint64_t count, uint64_t expected);
  // "network: download larger than the signed size of {expected} bytes"
  static UpdateError over_signed_size(uint64_t expected);
  static UpdateError of(Kind k) { return {k, {}, 0, {}}; }
  // `kind` with the English `text`, worded by a window as `id` with `args`.
  static UpdateError worded(Kind kind, std::string text, std::string id,
                            std::vector<std::pair<std::string, std::string>> args = {});

  // The display text of the error, placeholders filled.
  std::string display() const;

  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

template <class T>
using Result = std::expected<T, UpdateError>;

}  // namespace orvel_updater
