// Reading back a movie of the scrolling screen (scrolling_screen.hpp): which
// screen frame each movie frame shows, by the counter along its top edge.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scrolling_screen.hpp"

extern char** environ;

namespace bench_util {

namespace fs = std::filesystem;

// What a viewer sees move in a movie of the scrolling screen: each frame's
// screen counter, read from the strip along its top edge, says which screen
// frame it shows. A frame whose counter differs from the one before is a new
// picture; a frame repeated (the capture saw no change, or a writer filled a
// gap with a copy) is not, so two writers that pace or duplicate differently
// are compared by what a viewer sees.
struct Seen {
  size_t frames = 0;
  size_t distinct = 0;
  size_t distinct_early = 0;       // in the first kEarlySeconds of the movie
  std::vector<size_t> per_second;  // in each whole second of the movie
  double seconds = 0;              // from the first frame to the last
  // The longest the movie shows one picture while the screen moves on, and
  // where that picture first shows.
  double longest_still = 0;
  double longest_still_at = 0;
  // The same, counting only the time the screen itself had moved on: a
  // picture the screen showed late (its animator starved) is not the take's
  // freeze. Equal to longest_still without the screen's own frame times.
  double longest_frozen = 0;
  double longest_frozen_at = 0;
  uint32_t screen_frames = 0;  // screen frames drawn from the first movie frame to the last
};
inline constexpr double kEarlySeconds = 2.0;

// Starts `args` with its standard output on a pipe: the read end, and the
// pid (-1 when it could not start).
inline std::pair<int, pid_t> spawn_reading(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, -1};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  return {out[0], pid};
}

inline bool read_exactly(int fd, uint8_t* into, size_t size) {
  for (size_t got = 0; got < size;) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The times of a movie's video frames in seconds, in decoding order (no
// frame reordering in the takes' movies); empty when it cannot be read.
inline std::vector<double> frame_times(const fs::path& movie) {
  std::vector<double> times;
  auto [fd, pid] = spawn_reading({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "frame=pts_time", "-of", "csv=p=0", movie.string()});
  if (pid < 0) return times;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  ::waitpid(pid, nullptr, 0);
  // A frame with side data (a take's first has some) is followed by an
  // empty line for it: counted as a frame, it put every later frame one
  // frame early.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.find_first_of("0123456789") != std::string::npos) times.push_back(std::atof(line.c_str()));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return times;
}

inline Seen seen_in(const fs::path& movie, int width) {
  Seen d;
  const std::vector<double> times = frame_times(movie);
  if (times.empty()) return d;
  const int strip_h = kCounterHeight;
  auto [fd, pid] = spawn_reading(
      {"ffmpeg", "-v", "error", "-i", movie.string(), "-vf",
       "crop=" + std::to_string(width) + ":" + std::to_string(strip_h) + ":0:0,format=gray,setpts=N",
       "-fps_mode", "passthrough", "-f", "rawvideo", "-"});
  if (pid < 0) return d;
  std::vector<uint8_t> strip(size_t(width) * strip_h);
  uint32_t first = 0, last = 0;
  double still_since = 0;
  // How much longer than one frame the screen itself showed `counter`.
  const int64_t* drawn_at = map_screen_times(false);
  const auto screen_late = [&](uint32_t counter) {
    if (drawn_at == nullptr) return 0.0;
    const int64_t from = drawn_at[counter % kScreenTimeSlots];
    const int64_t to = drawn_at[(counter + 1) % kScreenTimeSlots];
    const double shown = static_cast<double>(to - from) / 1e9;
    // Not drawn since, or a value from the counter's last round.
    if (from == 0 || to <= from || shown > 10.0) return 0.0;
    return std::max(0.0, shown - 1.0 / 60.0);
  };
  // A picture shown from `since` to `until`, the screen having drawn frames
  // `counter` to `next` - 1 meanwhile: whatever they were late by was the
  // screen's stillness, not the take's.
  const auto still = [&](double since, double until, uint32_t counter, uint32_t next) {
    if (until - since > d.longest_still) {
      d.longest_still = until - since;
      d.longest_still_at = since;
    }
    double late = 0;
    const uint32_t span = (next - counter) & (kScreenTimeSlots - 1);
    for (uint32_t k = 0; k < std::max<uint32_t>(span, 1); ++k) late += screen_late(counter + k);
    const double frozen = std::max(0.0, until - since - late);
    if (frozen > d.longest_frozen) {
      d.longest_frozen = frozen;
      d.longest_frozen_at = since;
    }
  };
  for (size_t i = 0; read_exactly(fd, strip.data(), strip.size()); ++i) {
    const uint32_t counter = read_counter(strip.data(), width);
    const double t = i < times.size() ? times[i] - times.front() : d.seconds;
    if (i == 0 || counter != last) {
      if (i > 0) still(still_since, t, last, counter);
      still_since = t;
      ++d.distinct;
      if (t < kEarlySeconds) ++d.distinct_early;
      const auto second = static_cast<size_t>(std::max(t, 0.0));
      if (second >= d.per_second.size()) d.per_second.resize(second + 1);
      ++d.per_second[second];
    }
    if (i == 0) first = counter;
    last = counter;
    ++d.frames;
  }
  ::close(fd);
  ::waitpid(pid, nullptr, 0);
  if (d.frames != times.size())
    std::fprintf(stderr, "%s: %zu frames decoded of %zu\n", movie.c_str(), d.frames, times.size());
  d.seconds = times.back() - times.front();
  // The last picture stays until the movie ends: a frame after its last time.
  const double end = d.seconds + (d.frames > 1 ? d.seconds / static_cast<double>(d.frames - 1) : 0);
  still(still_since, end, last, last + 1);
  if (drawn_at != nullptr) ::munmap(const_cast<int64_t*>(drawn_at), kScreenTimeSlots * sizeof(int64_t));
  d.screen_frames = (last - first) & ((1u << kCounterBits) - 1);
  return d;
}

}  // namespace bench_util
