// The verification of a downloaded update package: SHA-256 of the file in
// 64 KiB reads and the Ed25519 check of its digest, on a 100 MB package.
// Goal: at least 1 GB/s, the whole check under 0.2 s. libsodium's SHA-256 is
// portable C; libcrypto's uses the processor's SHA instructions where they
// exist. Both are measured; verify_download uses libcrypto.
//
//   bench_update_verify [megabytes]     (default 100)
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/goals.hpp"
#include "core/folders.hpp"
#include "updater/signing.hpp"
#include "updater/verify.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRepetitions = 7;

struct Timing {
  double best = 0, median = 0;
};

template <class F>
Timing time_runs(F f) {
  std::vector<double> s;
  for (int i = 0; i < kRepetitions; ++i) {
    const auto t0 = Clock::now();
    if (!f()) return {-1, -1};
    s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(s.begin(), s.end());
  return {s.front(), s[s.size() / 2]};
}

void print_row(const char* what, Timing t, double mb) {
  if (t.best < 0) {
    std::printf("  %-40s failed\n", what);
    return;
  }
  std::printf("  %-40s %9.1f %9.1f %11.0f %11.0f\n", what, t.best * 1e3, t.median * 1e3, mb / t.best,
              mb / t.median);
}

// libsodium's streaming SHA-256 over the file, read the same way.
bool sodium_sha256_file(const fs::path& path, unsigned char out[32]) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<unsigned char> buf(65536);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) crypto_hash_sha256_update(&st, buf.data(), size_t(n));
  ::close(fd);
  crypto_hash_sha256_final(&st, out);
  return n == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  if (sodium_init() < 0) return 1;
  auto dir = orvel_core::folders::private_temp_dir();
  if (!dir) return 1;
  const fs::path path = *dir / "package.tar";
  {
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < block.size(); i += 8) {
      const uint64_t v = rng();
      std::copy_n(reinterpret_cast<const char*>(&v), 8, block.data() + i);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    for (size_t i = 0; i < megabytes; ++i) {
      block[0] = static_cast<char>(i);
      std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
  }
  const double mb = static_cast<double>(megabytes) * 1.048576;  // MB of 10^6 bytes

  // A key pair made here: the bench signs and checks its own package.
  unsigned char pk[32], sk[64];
  crypto_sign_keypair(pk, sk);
  const std::string key = orvel_updater::base64::encode(std::span<const uint8_t>(pk, 32));
  orvel_updater::Artifact artifact;
  artifact.size = fs::file_size(path);
  artifact.sha256 = orvel_updater::verify::sha256_file(path).value();
  unsigned char sig[64];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(artifact.sha256.data()), 64, sk);
  artifact.signature = orvel_updater::base64::encode(std::span<const uint8_t>(sig, 64));

  unsigned char digest[32];
  const Timing sodium = time_runs([&] { return sodium_sha256_file(path, digest); });
  const std::string sodium_hex = orvel_updater::verify::hex(std::span<const uint8_t>(digest, 32));
  const Timing crypto = time_runs([&] { return orvel_updater::verify::sha256_file(path).has_value(); });
  const Timing whole =
      time_runs([&] { return orvel_updater::verify::verify_download(path, artifact, key).has_value(); });
  const Timing ed25519 = time_runs([&] {
    for (int i = 0; i < 1000; ++i)
      if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(artifact.sha256.data()), 64,
                                      pk) != 0)
        return false;
    return true;
  });
  std::error_code ec;
  fs::remove(path, ec);

  std::printf("bench_update_verify: %zu MiB package (%s)\n", megabytes,
              sodium_hex == artifact.sha256 ? "both digests agree" : "DIGESTS DIFFER");
  std::printf("  %-40s %9s %9s %11s %11s\n", "", "best ms", "median ms", "best MB/s", "median MB/s");
  print_row("SHA-256, libsodium (portable)", sodium, mb);
  print_row("SHA-256, libcrypto (SHA instructions)", crypto, mb);
  print_row("verify_download: size + SHA-256 + Ed25519", whole, mb);
  std::printf("  %-40s %9.3f %9.3f\n", "Ed25519 check of the digest, ms each", ed25519.best, ed25519.median);
  const bool ran = whole.best >= 0;
  bench_goal::report(ran && mb / whole.median >= 1000, "verify_download at %.0f MB/s, median (>= 1 GB/s)",
                     ran ? mb / whole.median : 0.0);
  bench_goal::report(ran && whole.median < 0.2, "verify_download, the whole check %.3f s, median (< 0.2 s)",
                     whole.median);
  return 0;
}
