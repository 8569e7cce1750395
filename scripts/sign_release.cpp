// glimara-sign: makes release keys and writes signed update manifests.
//
//   glimara-sign keygen KEYFILE
//       writes a new private key (base64 of a 32-byte Ed25519 seed, mode
//       0600, never over an existing file) and prints its public key, the
//       value of the GLIMARA_UPDATE_PUBLIC_KEY build setting
//   glimara-sign public KEYFILE
//       prints the public key of a key file
//   glimara-sign manifest --key KEYFILE --package FILE --version V --build N
//                         --url URL [--channel C] [--published-at DATE]
//                         [--min-os X.Y] [--mandatory] [--minimum-build N]
//                         [--disabled] [--rollout PCT]
//                         [--notes-title T --notes-url U]
//       prints the feed's manifest for the package: its size, SHA-256 and
//       signature, and the manifest's own signature
//
// The key file stays with whoever publishes releases: no key belongs in the
// repository.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "updater/manifest.hpp"
#include "updater/signing.hpp"
#include "updater/verify.hpp"
#include "updater/version.hpp"

namespace {

namespace ou = orvel_updater;

int fail(const std::string& text) {
  std::fprintf(stderr, "glimara-sign: %s\n", text.c_str());
  return 1;
}

struct Key {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

std::optional<Key> read_key(const std::string& path, std::string& error) {
  auto text = orvel_core::files::read_all(path, 4096);
  if (!text) {
    error = "cannot read key file " + path;
    return std::nullopt;
  }
  auto seed = ou::base64::decode(*text);
  if (!seed || seed->size() != crypto_sign_SEEDBYTES) {
    error = path + " is not a key file (base64 of 32 bytes)";
    return std::nullopt;
  }
  Key k;
  crypto_sign_seed_keypair(k.pk, k.sk, seed->data());
  sodium_memzero(seed->data(), seed->size());
  return k;
}

std::string public_text(const Key& k) {
  return ou::base64::encode(std::span<const uint8_t>(k.pk, sizeof k.pk));
}

std::string sign(const Key& k, std::string_view message) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       k.sk);
  return ou::base64::encode(std::span<const uint8_t>(sig, sizeof sig));
}

int keygen(const std::string& path) {
  unsigned char seed[crypto_sign_SEEDBYTES];
  randombytes_buf(seed, sizeof seed);
  const std::string text = ou::base64::encode(std::span<const uint8_t>(seed, sizeof seed)) + "\n";
  sodium_memzero(seed, sizeof seed);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create " + path + ": " + std::strerror(errno));
  const bool ok =
      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return fail("cannot write " + path);
  std::string error;
  const auto key = read_key(path, error);
  if (!key) return fail(error);
  std::printf("%s\n", public_text(*key).c_str());
  return 0;
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buf[32] = "";
  if (::gmtime_r(&now, &tm)) std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

int manifest(const std::vector<std::string>& args) {
  std::map<std::string, std::string> opt;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--mandatory" || a == "--disabled") {
      opt[a] = "1";
      continue;
    }
    if (!a.starts_with("--") || i + 1 >= args.size()) return fail("unexpected argument " + a);
    opt[a] = args[++i];
  }
  for (const char* need : {"--key", "--package", "--version", "--build", "--url"})
    if (!opt.contains(need)) return fail(std::string("missing ") + need);
  std::string error;
  const auto key = read_key(opt["--key"], error);
  if (!key) return fail(error);
  ou::UpdateManifest m;
  m.schema_version = ou::kSchemaVersion;
  m.app = "Glimara";
  m.platform = std::string(ou::kPlatform);
  m.channel = opt.contains("--channel") ? opt["--channel"] : "stable";
  m.version = opt["--version"];
  if (!ou::version::parse_semver(m.version)) return fail(m.version + " is not a semantic version");
  const auto number = [&](const std::string& name) -> std::optional<uint64_t> {
    const std::string& t = opt[name];
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 19)
      return std::nullopt;
    return std::stoull(t);
  };
  const auto build = number("--build");
  if (!build) return fail("--build takes a number");
  m.build = *build;
  if (opt.contains("--min-os")) m.min_os_version = opt["--min-os"];
  m.mandatory = opt.contains("--mandatory");
  m.disabled = opt.contains("--disabled");
  if (opt.contains("--minimum-build")) {
    const auto mb = number("--minimum-build");
    if (!mb) return fail("--minimum-build takes a number");
    m.minimum_build = *mb;
  }
  if (opt.contains("--rollout")) {
    const auto pct = number("--rollout");
    if (!pct || *pct > 100) return fail("--rollout takes a percentage");
    m.rollout = ou::Rollout{true, static_cast<uint8_t>(*pct)};
  }
  if (opt.contains("--notes-title") != opt.contains("--notes-url"))
    return fail("--notes-title and --notes-url go together");
  if (opt.contains("--notes-url"))
    m.release_notes = ou::ReleaseNotes{opt["--notes-title"], opt["--notes-url"]};
  m.published_at = opt.contains("--published-at") ? opt["--published-at"] : utc_now();
  m.artifact.url = opt["--url"];
  struct stat st {};
  if (::stat(opt["--package"].c_str(), &st) != 0) return fail("cannot read " + opt["--package"]);
  m.artifact.size = static_cast<uint64_t>(st.st_size);
  auto digest = ou::verify::sha256_file(opt["--package"]);
  if (!digest) return fail(digest.error().display());
  m.artifact.sha256 = *digest;
  m.artifact.signature = sign(*key, m.artifact.sha256);
  m.artifact.architecture = "x86_64";
  m.signature = sign(*key, ou::signing::signing_payload(m));
  // What the program will do with it: the same checks, with this key.
  if (auto ok = ou::signing::verify_manifest(m, public_text(*key)); !ok) return fail(ok.error().display());
  std::printf("%s\n", m.to_json().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail("libsodium did not start");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
  if (args.size() == 2 && args[0] == "public") {
    std::string error;
    const auto key = read_key(args[1], error);
    if (!key) return fail(error);
    std::printf("%s\n", public_text(*key).c_str());
    return 0;
  }
  if (!args.empty() && args[0] == "manifest") return manifest({args.begin() + 1, args.end()});
  std::fprintf(
      stderr,
      "usage: glimara-sign keygen KEYFILE\n"
      "       glimara-sign public KEYFILE\n"
      "       glimara-sign manifest --key KEYFILE --package FILE --version V --build N --url URL\n"
      "                             [--channel C] [--published-at DATE] [--min-os X.Y] [--mandatory]\n"
      "                             [--minimum-build N] [--disabled] [--rollout PCT]\n"
      "                             [--notes-title T --notes-url U]\n");
  return 2;
}
