// Where the takes of each kind settled, kept from one run to the next: the
// first take after a start begins where the last one found the machine,
// rather than at the cores' cautious promise, which kept it at a quarter
// of the frames until its first seconds had measured the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel_media {

// A take's size, rate and cores: a pace learnt for one says nothing of another.
struct TakeKind {
  int width, height, fps, cores;
  friend bool operator==(const TakeKind&, const TakeKind&) = default;
};

using RememberedPaces = std::vector<std::pair<TakeKind, int64_t>>;  // oldest first

// One line per kind, "width height fps cores pace_ns". Lines that are not
// five numbers within bounds are skipped: the file is a cache, and a bad one
// only costs a cautious start.
RememberedPaces parse_paces(std::string_view text);
std::string format_paces(const RememberedPaces& paces);

// "$XDG_CACHE_HOME/Glimara/encoder-paces", else under ~/.cache; empty when
// neither is known.
std::filesystem::path default_pace_file();

class PaceMemory {
 public:
  static constexpr size_t kKinds = 8;

  // An empty path keeps the paces in this process only.
  explicit PaceMemory(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<int64_t> find(const TakeKind& kind);
  // Writes the file at once (a new file put in place of the old one), so
  // that a run that ends without a goodbye still leaves it.
  void remember(const TakeKind& kind, int64_t pace_ns);

 private:
  void load_once();

  const std::filesystem::path file_;
  std::mutex mutex_;
  bool loaded_ = false;
  RememberedPaces paces_;
};

}  // namespace orvel_media
