#include "updater/error.hpp"

namespace orvel_updater {

std::string UpdateError::display() const {
  switch (kind) {
    case Kind::Network:
      return "network: " + text;
    case Kind::ManifestParse:
      return "manifest parse: " + text;
    case Kind::UnsupportedSchemaVersion:
      return "unsupported schema version " + std::to_string(schema);
    case Kind::PlatformMismatch:
      return "platform mismatch: " + text;
    case Kind::BadManifestSignature:
      return "bad manifest signature";
    case Kind::Sha256Mismatch:
      return "sha256 mismatch";
    case Kind::BadArtifactSignature:
      return "bad artifact signature";
    case Kind::InvalidBundle:
      return "invalid bundle: " + text;
    case Kind::NotAppBundle:
      return "not running from an installed release";
    case Kind::Cancelled:
      return "cancelled";
    case Kind::Io:
      return "io: " + code.message();
  }
  return {};
}

}  // namespace orvel_updater
