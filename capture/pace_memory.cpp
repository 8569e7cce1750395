#include "capture/pace_memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>

namespace orvel_media {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kLongestPaceNs = 10'000'000'000;

bool read_number(std::string_view& line, int64_t& out) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), out);
  if (ec != std::errc() || end == line.data()) return false;
  line.remove_prefix(static_cast<size_t>(end - line.data()));
  return line.empty() || line.front() == ' ';
}

std::optional<std::pair<TakeKind, int64_t>> parse_line(std::string_view line) {
  int64_t v[5];
  for (int64_t& n : v)
    if (!read_number(line, n)) return std::nullopt;
  if (line.find_first_not_of(' ') != std::string_view::npos) return std::nullopt;
  const auto within = [](int64_t n, int64_t lo, int64_t hi) { return n >= lo && n <= hi; };
  if (!within(v[0], 2, 65536) || !within(v[1], 2, 65536) || !within(v[2], 1, 1000) ||
      !within(v[3], 1, 4096) || !within(v[4], 1, kLongestPaceNs))
    return std::nullopt;
  return std::pair{TakeKind{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                            static_cast<int>(v[3])},
                   v[4]};
}

void put(RememberedPaces& paces, const TakeKind& kind, int64_t pace_ns) {
  std::erase_if(paces, [&](const auto& entry) { return entry.first == kind; });
  while (paces.size() >= PaceMemory::kKinds) paces.erase(paces.begin());
  paces.emplace_back(kind, pace_ns);
}

}  // namespace

RememberedPaces parse_paces(std::string_view text) {
  RememberedPaces paces;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    if (auto entry = parse_line(text.substr(0, end))) put(paces, entry->first, entry->second);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return paces;
}

std::string format_paces(const RememberedPaces& paces) {
  std::string out;
  for (const auto& [k, pace] : paces) {
    out += std::to_string(k.width) + ' ' + std::to_string(k.height) + ' ' + std::to_string(k.fps) + ' ' +
           std::to_string(k.cores) + ' ' + std::to_string(pace) + '\n';
  }
  return out;
}

fs::path default_pace_file() {
  fs::path cache;
  if (const char* v = std::getenv("XDG_CACHE_HOME"); v && v[0] == '/') {
    cache = v;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    cache = fs::path(home) / ".cache";
  }
  return cache.empty() ? fs::path() : cache / "Glimara" / "encoder-paces";
}

std::optional<int64_t> PaceMemory::find(const TakeKind& kind) {
  std::lock_guard lock(mutex_);
  load_once();
  for (const auto& [k, pace] : paces_)
    if (k == kind) return pace;
  return std::nullopt;
}

void PaceMemory::remember(const TakeKind& kind, int64_t pace_ns) {
  std::lock_guard lock(mutex_);
  load_once();
  put(paces_, kind, pace_ns);
  if (file_.empty()) return;
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  // A name of this process's own: two runs writing at once must not write
  // into one file.
  const fs::path next = file_.string() + ".next." + std::to_string(::getpid());
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = format_paces(paces_);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(next.c_str(), file_.c_str()) != 0) ::unlink(next.c_str());
}

void PaceMemory::load_once() {
  if (std::exchange(loaded_, true) || file_.empty()) return;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  // A cache of a few lines: anything larger is not ours.
  constexpr std::streamsize kMostBytes = 4096;
  std::string text(kMostBytes + 1, '\0');
  in.read(text.data(), kMostBytes + 1);
  if (in.gcount() <= kMostBytes) paces_ = parse_paces(std::string_view(text.data(), in.gcount()));
}

}  // namespace orvel_media
