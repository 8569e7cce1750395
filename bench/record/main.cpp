// Display recording throughput on a screen that changes everywhere: how many
// of the frames the screen stream offers reach the movie, what a viewer sees
// move in a take against ffmpeg recording the same screen with the same
// encoder settings, quiet and with every core of the take busy, and what a
// second of recording costs in CPU time.
//
// Usage: bench_record [seconds] [output folder]
// Run it with a 1920x1080 display under scripts/test-env.sh, on two cores
// (taskset -c 2,3 scripts/test-env.sh build/bench/record/bench_record). A
// child copy of this program scrolls text over the whole screen at 60 frames
// a second with a frame counter along the top, by which every movie frame is
// read back: which screen frame it shows.
//
// Runs of `seconds` each (10 by default), about two minutes in all:
//  1. the frame path of a take, instrumented: the screen capturer offers
//     frames to the session's screen sink, which writes them to the movie
//     unless the encoder is still busy; offered and written are counted, and
//     the longest time one frame held the capture thread in the encoder. As
//     in a take, frames the encoder would drop unseen (it keeps one in
//     several) are not read, so they are not offered either.
//  2. quiet: a whole LiveSession of the display (screen only), then ffmpeg
//     x11grab with libx265 at the take's settings: the distinct pictures of
//     each movie a second, in its first 2 s, and the longest time one
//     picture stays while the screen moves on; the cores each used.
//  3. loaded: the same with a busy loop pinned to each core of the take.
//  4. a take as a user makes one, screen and system audio with a tone
//     playing: the system-audio track against the picture, read back from
//     the bundle (where the WAV starts and ends against the first and last
//     frame, and how far a block lands in the WAV from its recorded time),
//     what the bundle costs per minute, and the longest time one picture
//     stays in its movie.
// Goals: as many distinct pictures as ffmpeg, the first 2 s included, quiet
// and loaded; no picture held over a quarter of a second while the screen
// moves, however busy the cores.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../support/bench_util.hpp"
#include "../support/goals.hpp"
#include "../support/movie_seen.hpp"
#include "../support/recording_load.hpp"
#include "../support/scrolling_screen.hpp"
#include "app/recording/live_session.hpp"
#include "app/recording/sinks.hpp"
#include "base/thread_hold.hpp"
#include "capture/screen_stream.hpp"
#include "core/events_db.hpp"
#include "interfaces/hevc/hevc_encoder_params.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench_util::kEarlySeconds;
using bench_util::Seen;
using bench_util::seen_in;
using bench_util::spawn_reading;
using orvel_app::live::EncoderSlot;
using orvel_capture::LiveSource;
using orvel_capture::VideoFrame;

using bench_util::cpu_seconds;
using bench_util::load_average;

struct Figures {
  // Whether each offered frame reached the movie, in order (frame path only).
  std::vector<bool> kept;
  // Capture times of the written frames, in order (frame path only).
  std::vector<uint64_t> written_ns;
  uint64_t offered = 0;
  uint64_t written = 0;
  double seconds = 0;
  double cpu = 0;
  uint64_t movie_bytes = 0;
  // The longest time one frame spent in the sink (the encoder holding the
  // capture thread), and how many frames spent over 50 ms there.
  uint64_t longest_block_ns = 0;
  uint64_t blocks_over_50ms = 0;
};

// How the drops fall: the longest run of frames dropped one after another,
// and the fewest and most dropped in any whole second. Even drops (one in
// three, say) keep motion smooth; bursts freeze the picture.
void print_pattern(const Figures& f, int fps) {
  if (f.kept.empty()) return;
  size_t longest = 0, run = 0;
  for (bool k : f.kept) {
    run = k ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  size_t fewest = SIZE_MAX, most = 0;
  for (size_t from = 0; from + fps <= f.kept.size(); from += fps) {
    const size_t dropped =
        static_cast<size_t>(std::count(f.kept.begin() + from, f.kept.begin() + from + fps, false));
    fewest = std::min(fewest, dropped);
    most = std::max(most, dropped);
  }
  if (fewest == SIZE_MAX) fewest = 0;
  std::printf("%-34s longest run of drops %zu frames; dropped per second %zu to %zu of %d\n",
              "  drop pattern", longest, fewest, most, fps);
  // The encoder's first frames are the slowest: the first seconds are
  // counted apart from the rest of the take.
  constexpr uint64_t kWarmUpNs = 3'000'000'000;
  uint64_t gap = 0, gap_at = 0, over_100 = 0, over_100_early = 0;
  for (size_t i = 1; i < f.written_ns.size(); ++i) {
    const uint64_t g = f.written_ns[i] > f.written_ns[i - 1] ? f.written_ns[i] - f.written_ns[i - 1] : 0;
    if (g > 100'000'000) {
      ++over_100;
      if (f.written_ns[i - 1] - f.written_ns.front() < kWarmUpNs) ++over_100_early;
    }
    if (g > gap) {
      gap = g;
      gap_at = f.written_ns[i - 1] - f.written_ns.front();
    }
  }
  std::printf("%-34s longest gap between written frames %.1f ms, %.1f s into the take\n", "  smoothness",
              static_cast<double>(gap) / 1e6, static_cast<double>(gap_at) / 1e9);
  bench_goal::report(
      over_100 == 0, "gaps over 100 ms between written frames: %llu, %llu of them in the first 3 s (none)",
      static_cast<unsigned long long>(over_100), static_cast<unsigned long long>(over_100_early));
}

// One child per core this process may use, pinned to that core and spinning
// on it until it is killed: the take's cores each busy with a loop.
std::vector<pid_t> start_busy() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  std::vector<pid_t> children;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return children;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &mine)) continue;
    const pid_t pid = ::fork();
    if (pid == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      (void)sched_setaffinity(0, sizeof one, &one);
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) children.push_back(pid);
  }
  return children;
}

void stop_busy(const std::vector<pid_t>& children) {
  for (pid_t pid : children) ::kill(pid, SIGKILL);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
}

void print(const char* what, const Figures& f, bool offered_counted) {
  const double dropped = f.offered == 0
                             ? 0
                             : 100.0 * static_cast<double>(f.offered - std::min(f.written, f.offered)) /
                                   static_cast<double>(f.offered);
  std::printf(
      "%-34s %6.2f s  %s %6llu  written %6llu  dropped %5.2f%%  written/s %5.1f  CPU %.2f s per s  movie "
      "%.1f MB\n",
      what, f.seconds, offered_counted ? "offered" : "paced  ", static_cast<unsigned long long>(f.offered),
      static_cast<unsigned long long>(f.written), dropped, static_cast<double>(f.written) / f.seconds,
      f.cpu / f.seconds, static_cast<double>(f.movie_bytes) / 1e6);
}

// The frame path of a take with counters around the session's screen sink.
Figures frame_path(const fs::path& dir, double seconds) {
  const orvel_capture::SessionClock clock = orvel_capture::SessionClock::starting_now();
  auto slot = EncoderSlot::screen(dir);
  // As a take does, the encoder opens before the capture starts.
  const auto [canvas_w, canvas_h] = orvel_app::live::planned_canvas(LiveSource::Display{0});
  slot->try_use([&](orvel_app::live::VtMovEncoder& encoder) { (void)encoder.prepare(canvas_w, canvas_h); });
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  auto [timeline, samples] = orvel_core::make_channel<orvel_capture::TimelineSample>();
  auto offered = std::make_shared<std::atomic<uint64_t>>(0);
  // Written by the capture thread only; read once the capturer has stopped.
  auto kept = std::make_shared<std::vector<bool>>();
  kept->reserve(static_cast<size_t>(seconds * 70));
  auto due = std::make_shared<std::atomic<uint64_t>>(0);
  auto inner = orvel_app::live::screen_frame_sink(timeline, slot, counter, nullptr, due);
  auto longest = std::make_shared<std::atomic<uint64_t>>(0);
  auto over = std::make_shared<std::atomic<uint64_t>>(0);
  orvel_capture::FrameSink sink = [offered, kept, counter, longest, over,
                                   inner = std::move(inner)](VideoFrame frame) mutable {
    offered->fetch_add(1);
    const uint64_t before = counter->load();
    const auto entered = std::chrono::steady_clock::now();
    inner(std::move(frame));
    const auto held = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - entered)
            .count());
    if (held > longest->load()) longest->store(held);
    if (held > 50'000'000) over->fetch_add(1);
    kept->push_back(counter->load() != before);
  };

  orvel_capture::MacScreenCapturer capturer(clock, false, false, false);
  capturer.set_frame_due(due);
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  if (auto started = capturer.start(LiveSource::Display{0}, std::move(sink), orvel_app::live::ignore_event());
      !started) {
    std::fprintf(stderr, "capture did not start: %s\n", started.error().text().c_str());
    std::exit(1);
  }
  const auto until = start + std::chrono::duration<double>(seconds);
  std::vector<uint64_t> written_ns;
  auto collect = [&] {
    while (auto sample = samples.try_recv()) {
      if (const auto* video = std::get_if<orvel_capture::TimelineSample::Video>(&sample->value))
        written_ns.push_back(video->t_ns);
    }
  };
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(250ms);
    collect();
  }
  (void)capturer.stop();
  collect();
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto encoder = orvel_app::live::take_encoder(std::move(slot));
  if (encoder) (void)std::move(*encoder).finish();
  f.cpu = cpu_seconds() - cpu_before;
  f.offered = offered->load();
  f.written = counter->load();
  f.kept = *kept;
  f.written_ns = std::move(written_ns);
  f.longest_block_ns = longest->load();
  f.blocks_over_50ms = over->load();
  std::error_code ec;
  f.movie_bytes = fs::file_size(dir / "screen.mov", ec);
  return f;
}

// Starts a take, lets it run `seconds` and stops it; a take that cannot
// start ends the benchmark.
orvel_app::live::TakeResult record_for(const orvel_app::live::LiveConfig& config, double seconds) {
  // A bundle an earlier run left in a folder named on the command line would
  // add its events to this take's.
  std::error_code ignored;
  fs::remove_all(config.bundle, ignored);
  auto session = orvel_app::live::LiveSession::start(config);
  if (!session) {
    std::fprintf(stderr, "take did not start: %s\n", session.error().c_str());
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return session->stop();
}

// A whole take of the display, screen only.
Figures live_session(const fs::path& dir, double seconds) {
  orvel_app::live::LiveConfig config;
  config.bundle = dir / "bench.pelmora";
  config.source = LiveSource::Display{0};
  config.planned_length = std::chrono::seconds(static_cast<int64_t>(seconds) + 10);
  config.record_screen = true;
  const double cpu_before = cpu_seconds();
  auto result = record_for(config, seconds);
  if (!result) {
    std::fprintf(stderr, "take failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  Figures f;
  f.seconds = std::chrono::duration<double>(result->duration).count();
  f.cpu = cpu_seconds() - cpu_before;
  f.offered = static_cast<uint64_t>(f.seconds * 60.0);
  f.written = result->screen_frames;
  std::error_code ec;
  f.movie_bytes = fs::file_size(config.bundle / "screen.mov", ec);
  return f;
}

// ffmpeg recording the display with libx265 at the take's settings (preset,
// bit rate, no B-frames, a key frame a second, the same lookahead and
// shortcuts), each grabbed frame written once. x265 would move its threads
// onto every core of the machine: ffmpeg runs held on the bench's cores.
// The movie (empty when ffmpeg failed) and the CPU seconds it used.
std::pair<fs::path, double> ffmpeg_take(const fs::path& dir, const std::string& name, double seconds,
                                        uint16_t width, uint16_t height,
                                        const orvel_capture::native::X265Setup& setup) {
  const fs::path movie = dir / name;
  const char* display = std::getenv("DISPLAY");
  const std::string params =
      "bframes=0:keyint=60:open-gop=0:log-level=error:rc-lookahead=" + std::to_string(setup.lookahead) +
      (setup.lean ? ":no-deblock=1:no-cutree=1" : "");
  const std::vector<std::string> args = {
      "ffmpeg",
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "x11grab",
      "-framerate",
      "60",
      "-draw_mouse",
      "0",
      "-video_size",
      std::to_string(width) + "x" + std::to_string(height),
      "-i",
      display != nullptr ? display : ":0",
      "-t",
      std::to_string(seconds),
      "-vf",
      "scale=out_color_matrix=bt709:out_range=tv",
      "-c:v",
      "libx265",
      "-preset",
      setup.preset,
      "-profile:v",
      "main",
      "-b:v",
      std::to_string(orvel_capture::native::average_bit_rate(width, height, 60)),
      "-x265-params",
      params,
      "-pix_fmt",
      "yuv420p",
      "-fps_mode",
      "passthrough",
      movie.string()};
  bool ran = false;
  double cpu = 0;
  std::thread([&] {
    (void)orvel_base::hold_thread_placement({.priority = false, .cores = true});
    auto [fd, pid] = spawn_reading(args);
    if (pid < 0) return;
    ::close(fd);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }).join();
  return {ran ? movie : fs::path(), cpu};
}

void print_seen(const char* who, const Seen& d, double cores) {
  std::printf(
      "  %-15s %4zu frames, %4zu distinct over %4.1f s (%5.1f a second; the screen drew %u), %4.2f cores; "
      "%3zu distinct in the first %.0f s; longest still %.2f s, %.2f s in (%.2f s while the screen moved, "
      "%.2f s in)\n",
      who, d.frames, d.distinct, d.seconds, d.seconds > 0 ? static_cast<double>(d.distinct) / d.seconds : 0.0,
      d.screen_frames, cores, d.distinct_early, kEarlySeconds, d.longest_still, d.longest_still_at,
      d.longest_frozen, d.longest_frozen_at);
  // Where a start falls short shows in its first seconds one by one.
  std::printf("  %-15s distinct in each of the first seconds:", "");
  for (size_t i = 0; i < std::min<size_t>(d.per_second.size(), 6); ++i) std::printf(" %zu", d.per_second[i]);
  std::printf("\n");
}

// The longest a take may show one picture while the screen moves: a moment,
// however busy the machine.
constexpr double kLongestStill = 0.25;

// A take of the scrolling screen and ffmpeg's recording of it, one after the
// other in the same conditions: what a viewer sees move in each.
void take_against_ffmpeg(const char* conditions, const fs::path& dir, double seconds, uint16_t width,
                         uint16_t height, const orvel_capture::native::X265Setup& setup) {
  std::printf("%s: take and ffmpeg x11grab, %.0f s each\n", conditions, seconds);
  const Figures take = live_session(dir, seconds);
  print("  LiveSession, screen only", take, false);
  const auto [theirs, ffmpeg_cpu] = ffmpeg_take(dir, "ffmpeg.mov", seconds, width, height, setup);
  const Seen o = seen_in(dir / "bench.pelmora" / "screen.mov", width);
  print_seen("take", o, take.cpu / std::max(take.seconds, 1e-3));
  bench_goal::report(o.longest_frozen <= kLongestStill,
                     "%s: longest time the take shows one picture while the screen moves: %.2f s (at most "
                     "%.2f s)",
                     conditions, o.longest_frozen, kLongestStill);
  if (theirs.empty()) {
    bench_goal::unmeasured("%s: distinct frames against ffmpeg x11grab: ffmpeg did not record", conditions);
    return;
  }
  const Seen t = seen_in(theirs, width);
  print_seen("ffmpeg x11grab", t, ffmpeg_cpu / std::max(seconds, 1e-3));
  // Per second: the two movies need not be equally long.
  const double ours = o.seconds > 0 ? static_cast<double>(o.distinct) / o.seconds : 0;
  const double peer = t.seconds > 0 ? static_cast<double>(t.distinct) / t.seconds : 0;
  bench_goal::report(ours >= peer,
                     "%s: distinct frames a second: take %.1f, ffmpeg x11grab %.1f (at least as many)",
                     conditions, ours, peer);
  bench_goal::report(
      o.distinct_early >= t.distinct_early,
      "%s: distinct frames in the first %.0f s: take %zu, ffmpeg x11grab %zu (at least as many)", conditions,
      kEarlySeconds, o.distinct_early, t.distinct_early);
}

// Integer rows of a query on the bundle's events database.
std::vector<std::vector<int64_t>> rows(const fs::path& bundle, const char* sql) {
  std::vector<std::vector<int64_t>> out;
  auto db = orvel_core::events_db::open_read_only(bundle);
  if (!db) return out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db->get(), sql, -1, &stmt, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<int64_t> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) row.push_back(sqlite3_column_int64(stmt, c));
    out.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return out;
}

// Bytes of sample data in a WAV file (its data chunk), 0 when unreadable.
uint64_t wav_data_bytes(const fs::path& wav) {
  std::FILE* f = std::fopen(wav.c_str(), "rb");
  if (f == nullptr) return 0;
  unsigned char header[12];
  uint64_t data = 0;
  if (std::fread(header, 1, 12, f) == 12) {
    unsigned char chunk[8];
    while (std::fread(chunk, 1, 8, f) == 8) {
      const uint32_t size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<uint32_t>(chunk[7]) << 24;
      if (std::memcmp(chunk, "data", 4) == 0) {
        data = size;
        break;
      }
      if (std::fseek(f, size + (size & 1), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(f);
  return data;
}

// A tone the length of the take, played into the default sink by paplay.
pid_t start_tone(const fs::path& dir, double seconds) {
  const fs::path tone = dir / "tone.wav";
  const uint32_t rate = 48000;
  const auto frames = static_cast<uint32_t>(seconds * rate);
  std::FILE* f = std::fopen(tone.c_str(), "wb");
  if (f == nullptr) return 0;
  auto u32 = [&](uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  auto u16 = [&](uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
  };
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + frames * 2);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i)
    u16(static_cast<uint16_t>(
        static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate))));
  std::fclose(f);
  std::string path = tone.string();
  char paplay[] = "paplay";
  char* argv[] = {paplay, path.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "paplay", nullptr, nullptr, argv, environ) != 0) return 0;
  std::this_thread::sleep_for(500ms);
  return pid;
}

// A take of the display with system audio, and its tracks read back.
void take_with_audio(const fs::path& dir, double seconds, uint16_t width) {
  const pid_t tone = start_tone(dir, seconds + 10);
  if (tone == 0) std::fprintf(stderr, "no tone (paplay did not start); the take records silence\n");
  orvel_app::live::LiveConfig config;
  config.bundle = dir / "audio.pelmora";
  config.source = LiveSource::Display{0};
  config.planned_length = std::chrono::seconds(static_cast<int64_t>(seconds) + 10);
  config.record_screen = true;
  config.record_system_audio = true;
  const double cpu_before = cpu_seconds();
  auto result = record_for(config, seconds);
  const double cpu = cpu_seconds() - cpu_before;
  if (tone > 0) {
    ::kill(tone, SIGTERM);
    ::waitpid(tone, nullptr, 0);
  }
  if (!result) {
    std::fprintf(stderr, "take failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  const double take_s = std::chrono::duration<double>(result->duration).count();
  const auto video =
      rows(config.bundle, "SELECT t_ns FROM video_samples WHERE track = 'screen' ORDER BY idx");
  const auto blocks = rows(
      config.bundle, "SELECT t_ns, samples, sample_rate FROM audio_samples WHERE track = 'sys' ORDER BY id");
  const uint64_t wav_bytes = wav_data_bytes(config.bundle / "audio_sys.wav");
  const double wav_s = static_cast<double>(wav_bytes) / (48000.0 * 4);
  std::printf("%-34s %6.2f s  frames %llu of %.0f expected (%.2f%% dropped)  bundle %.1f MB per minute\n",
              "take with system audio", take_s, static_cast<unsigned long long>(result->screen_frames),
              take_s * 60.0,
              100.0 * std::max(0.0, 1.0 - static_cast<double>(result->screen_frames) / (take_s * 60.0)),
              static_cast<double>(result->bundle_bytes) / 1e6 / take_s * 60.0);
  const Seen seen = seen_in(config.bundle / "screen.mov", width);
  print_seen("take", seen, cpu / std::max(take_s, 1e-3));
  bench_goal::report(
      seen.longest_frozen <= kLongestStill,
      "with system audio: longest time the take shows one picture while the screen moves: %.2f "
      "s (at most %.2f s)",
      seen.longest_frozen, kLongestStill);
  if (video.empty() || blocks.empty()) {
    std::printf("  no frames or no audio blocks in the bundle\n");
    return;
  }
  const int64_t first_frame = video.front()[0];
  const int64_t after_last_frame = video.back()[0] + 1'000'000'000 / 60;
  const int64_t first_audio = blocks.front()[0];
  const auto wav_end = first_audio + static_cast<int64_t>(wav_s * 1e9);
  // Where each block plays in the WAV (its frames follow the frames before
  // it, after silence up to its time when it came late) against its time.
  const int64_t rate = blocks.front()[2] > 0 ? blocks.front()[2] : 48000;
  int64_t pos = 0;
  double worst_ms = 0, last_ms = 0;
  for (const auto& b : blocks) {
    const int64_t due = (b[0] - first_audio) * rate / 1'000'000'000;
    pos = std::max(pos, due);
    last_ms = static_cast<double>(pos - due) * 1000.0 / static_cast<double>(rate);
    worst_ms = std::max(worst_ms, last_ms);
    pos += b[1];
  }
  std::printf("  system audio: WAV %.3f s for a take of %.3f s (%+.3f s)\n", wav_s, take_s, wav_s - take_s);
  std::printf("  audio against picture: starts %+.1f ms from the first frame, ends %+.1f ms from the last\n",
              static_cast<double>(first_audio - first_frame) / 1e6,
              static_cast<double>(wav_end - after_last_frame) / 1e6);
  std::printf("  a block plays at most %.1f ms after its recorded time (%.1f ms at the end)\n", worst_ms,
              last_ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--animate") == 0) return bench_util::animate_scrolling_text();
  const double seconds = argc > 1 ? std::max(2.0, std::atof(argv[1])) : 10.0;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : bench_util::private_dir();
  fs::create_directories(dir);
  // The session restores the desktop clean-up from the configuration folder.
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

  xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(probe)) {
    std::fprintf(stderr, "no X display (run under scripts/test-env.sh)\n");
    return 2;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(probe)).data;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  const auto setup =
      orvel_capture::native::x265_setup_for(screen->width_in_pixels, screen->height_in_pixels,
                                            static_cast<int>(orvel_app::live::kScreenFps), cores);
  std::printf(
      "display %ux%u, %d usable cores of %u, %.0f s per run, load average %.1f, x265 preset %s%s, %d frame "
      "threads, one frame in %d kept at first\n",
      screen->width_in_pixels, screen->height_in_pixels, cores, std::thread::hardware_concurrency(), seconds,
      load_average(), setup.preset, setup.lean ? " (lean)" : "", setup.frame_threads, setup.start_pace);
  const uint16_t display_w = screen->width_in_pixels, display_h = screen->height_in_pixels;
  xcb_disconnect(probe);
  if (cores > 2) {
    std::printf("(the issue's figures are for two cores: run it under taskset -c A,B)\n");
  }

  // The screen says when it drew each frame (movie_seen.hpp).
  fs::create_directories(dir);
  ::setenv(bench_util::kScreenTimesVariable, (dir / "screen-times").c_str(), 1);
  const pid_t animator = bench_util::start_animator();
  if (animator == 0) return 2;
  std::printf("the screen: text scrolling over all of it at 60 frames a second, a frame counter on top\n");

  fs::create_directories(dir / "path");
  const Figures path = frame_path(dir / "path", seconds);
  print("frame path (capturer -> sink)", path, true);
  const double dropped =
      path.offered == 0 ? 100.0
                        : 100.0 * static_cast<double>(path.offered - std::min(path.written, path.offered)) /
                              static_cast<double>(path.offered);
  bench_goal::report(dropped < 1.0, "offered frames dropped on the frame path: %.2f%% (< 1%%)", dropped);
  print_pattern(path, 60);
  std::printf("%-34s longest %.1f ms in the encoder for one frame; %llu frames over 50 ms\n", "  encoder",
              static_cast<double>(path.longest_block_ns) / 1e6,
              static_cast<unsigned long long>(path.blocks_over_50ms));

  take_against_ffmpeg("quiet", dir, seconds, display_w, display_h, setup);
  {
    const std::vector<pid_t> busy = start_busy();
    char what[64];
    std::snprintf(what, sizeof what, "loaded (%zu busy loops, one on each core)", busy.size());
    take_against_ffmpeg(what, dir, seconds, display_w, display_h, setup);
    stop_busy(busy);
  }
  take_with_audio(dir, seconds, display_w);

  std::printf("load average at the end %.1f\n", load_average());
  bench_util::stop_animator(animator);
  if (argc <= 2) fs::remove_all(dir);
  return 0;
}
