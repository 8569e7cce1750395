#include "updater/verify.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "updater/signing.hpp"

namespace orvel_updater::verify {

namespace fs = std::filesystem;

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Result<std::array<uint8_t, 32>> sha256_file_bytes(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(UpdateError::io(std::error_code(errno, std::generic_category())));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return std::unexpected(UpdateError::io(std::make_error_code(std::errc::not_enough_memory)));
  }
  std::vector<uint8_t> buffer(65536);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(UpdateError::io(std::error_code(err, std::generic_category())));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  std::array<uint8_t, 32> digest{};
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  return digest;
}

Result<std::string> sha256_file(const fs::path& path) {
  auto d = sha256_file_bytes(path);
  if (!d) return std::unexpected(d.error());
  return hex(*d);
}

Result<void> verify_download(const fs::path& path, const Artifact& artifact, std::string_view base64_key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(UpdateError::io(std::error_code(errno, std::generic_category())));
  if (artifact.size != 0 && static_cast<uint64_t>(st.st_size) != artifact.size)
    return std::unexpected(UpdateError::of(UpdateError::Kind::Sha256Mismatch));
  auto digest = sha256_file(path);
  if (!digest) return std::unexpected(digest.error());
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  bool same = digest->size() == artifact.sha256.size();
  for (size_t i = 0; same && i < digest->size(); ++i) same = lower((*digest)[i]) == lower(artifact.sha256[i]);
  if (!same) return std::unexpected(UpdateError::of(UpdateError::Kind::Sha256Mismatch));
  auto key = signing::parse_public_key(base64_key);
  if (!key) return std::unexpected(key.error());
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(digest->data()), digest->size());
  if (!signing::verify_with(*key, bytes, artifact.signature))
    return std::unexpected(UpdateError::of(UpdateError::Kind::BadArtifactSignature));
  return {};
}

Result<void> verify_download(const fs::path& path, const Artifact& artifact) {
  return verify_download(path, artifact, signing::release_key());
}

}  // namespace orvel_updater::verify
