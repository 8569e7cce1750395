#include "updater/error.hpp"

namespace orvel_updater {

UpdateError UpdateError::size_mismatch(uint64_t count, uint64_t expected) {
  UpdateError e = network("下载大小不符：" + std::to_string(count) + " != " + std::to_string(expected));
  e.detail = Detail::SizeMismatch;
  e.count = count;
  e.expected = expected;
  return e;
}

UpdateError UpdateError::over_signed_size(uint64_t expected) {
  UpdateError e = network("download larger than the signed size of " + std::to_string(expected) + " bytes");
  e.detail = Detail::OverSignedSize;
  e.expected = expected;
  return e;
}

UpdateError UpdateError::worded(Kind kind, std::string text, std::string id,
                                std::vector<std::pair<std::string, std::string>> args) {
  UpdateError e = of(kind);
  e.text = std::move(text);
  e.id = std::move(id);
  e.args = std::move(args);
  return e;
}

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
