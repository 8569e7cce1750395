// What the updater tests share: the test signing keys, a loopback feed (the
// Python server beside this file, HTTP or HTTPS with a CA made for the test),
// signed manifests and tar packages of install trees.
//
// The keys here exist only for tests: the seed below signs the test feed's
// manifests and packages, and the programs the tests build trust its public
// half. No release trusts it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "updater/manifest.hpp"

namespace updater_test {

inline constexpr std::string_view kTestSeedHex =
    "8a6317b6e19524b6a790b62c7adbe0388deb8f160f35ae24dabe8b5e5c68d25e";
inline constexpr std::string_view kTestPublicKey = "RMRIyfLDIDbqaPUg8O3XE/C4sOdpSCF+FFR/PpeMPJo=";
// A second key pair: what a stranger signs with.
inline constexpr std::string_view kOtherSeedHex =
    "94138debc8b691a180b5cdf4f36917f1c4bfe1df45b5a4108e626ae836d9f133";

// Installs the test key as the release key (once per process).
void trust_test_key();

// base64 Ed25519 signature of `message` with the key of `seed_hex`.
std::string sign(std::string_view message, std::string_view seed_hex = kTestSeedHex);

// The manifest's JSON object text (all fields, nulls for absent ones).
std::string manifest_json(const orvel_updater::UpdateManifest& m);

// Fills the manifest's signature with the test key over its payload.
void sign_manifest(orvel_updater::UpdateManifest& m, std::string_view seed_hex = kTestSeedHex);

// Points the manifest's artifact at `file`: size, sha256 and its signature.
void describe_artifact(orvel_updater::UpdateManifest& m, const std::filesystem::path& file,
                       std::string_view seed_hex = kTestSeedHex);

// A valid newer manifest for 0.1.1 build 900, artifact at `url`, unsigned.
orvel_updater::UpdateManifest sample_manifest(const std::string& url = "http://127.0.0.1:1/none");

struct TarEntry {
  std::string name;
  enum Kind { File, Dir, Symlink, HardLink, Fifo } kind = File;
  std::string content;  // a file's bytes, a link's target
  unsigned mode = 0644;
};
void write_tar(const std::filesystem::path& tar, const std::vector<TarEntry>& entries);

// The entries of a minimal install tree of `version` / `build`: two
// executable scripts in bin/ and release.json.
std::vector<TarEntry> tree_entries(const std::string& version, uint64_t build);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);

// A private temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A test CA and a server certificate for 127.0.0.1 signed by it, made with
// the openssl program in `dir`: ca.pem, server.pem, server.key.
bool make_test_ca(const std::filesystem::path& dir);

// The Python feed server on 127.0.0.1 serving `root`; HTTPS when `tls_dir`
// holds the files of make_test_ca. Stopped with the object.
class FeedServer {
 public:
  explicit FeedServer(const std::filesystem::path& root, const std::filesystem::path& tls_dir = {});
  ~FeedServer();
  bool running() const { return port_ > 0; }
  std::string url(std::string_view path) const;
  // The lines of requests.log: "<path> <Range or ->".
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path root_;
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace updater_test
