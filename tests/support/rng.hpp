// A small deterministic generator (splitmix64) for tests: the same numbers on
// every platform, unlike the standard distributions.
#pragma once

#include <cstdint>

namespace test_support {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  float uniform(float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(next() >> 40) / 16777216.0f;
  }
  // Inclusive range.
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
  uint8_t byte() { return static_cast<uint8_t>(next()); }

 private:
  uint64_t state_;  // splitmix64 state
};

}  // namespace test_support
