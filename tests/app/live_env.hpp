// A private PulseAudio server for the recording tests (the X server is
// test_support::PrivateXServer), and the outside tools they check recordings with.
//
// A recording moves the pointer, plays tones and films the whole screen; on
// the servers that other tests share (ctest runs them in parallel) it would
// see their windows and they would hear its tones. So each test process that
// records starts its own pair, pointed at through DISPLAY and PULSE_SERVER
// (which the capture layer reads when it first connects, and child processes
// inherit).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/sandbox.hpp"

extern char** environ;

namespace live_env {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A background process started with an argument list; killed and reaped
// when the handle goes.
class Child {
 public:
  // `extra_env` entries ("NAME=value") are added to this process's environment.
  // Standard output and error go to `log`, or nowhere when it is empty.
  static std::optional<Child> spawn(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& extra_env = {},
                                    const fs::path& log = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = log.empty() ? std::string("/dev/null") : log.string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    return Child(pid);
  }

  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&&) = delete;
  ~Child() { kill(SIGTERM); }

  pid_t pid() const { return pid_; }

  // Sends the signal and reaps the process.
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Waits for the process to end by itself; its exit code, or -1.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Whether the process has ended (reaping it when it has).
  bool ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A PulseAudio server with two null sinks: "glimara_null" the default output
// (system audio records its monitor) and "glimara_mic" whose monitor is the
// default input (the microphone). The sinks render without rewinds: a null
// sink otherwise renders up to two seconds ahead, which delays a new record
// stream's first block by as much and hides timing faults.
class PrivatePulse {
 public:
  static std::optional<PrivatePulse> start(const fs::path& dir) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    // A socket's path holds 107 bytes: under a deep temp folder the server
    // runs in a short one, named after `dir` so that a server started again
    // there (a lost sound server coming back) has the same address.
    std::shared_ptr<ShortFolder> short_dir;
    fs::path run = dir;
    if ((dir / "native").string().size() > 100) {
      char name[64];
      std::snprintf(name, sizeof name, "/tmp/glimara-pulse-%d-%zx", static_cast<int>(::getpid()),
                    std::hash<std::string>{}(dir.string()));
      // Shared with a server of the same folder still held (one being
      // replaced), so that neither removes the other's socket.
      static std::map<std::string, std::weak_ptr<ShortFolder>> held;
      short_dir = held[name].lock();
      if (!short_dir) {
        short_dir = std::make_shared<ShortFolder>(name);
        held[name] = short_dir;
      }
      run = short_dir->path;
    }
    const std::string socket = (run / "native").string();
    auto child = Child::spawn(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
         "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
         "module-null-sink sink_name=glimara_null sink_properties=device.description=Null norewinds=1", "-L",
         "module-null-sink sink_name=glimara_mic sink_properties=device.description=Mic norewinds=1"},
        {"PULSE_RUNTIME_PATH=" + run.string(), "PULSE_STATE_PATH=" + run.string(),
         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/glimara-no-bus"});
    if (!child) return std::nullopt;
    test_support::set_env("PULSE_SERVER", "unix:" + socket);
    if (!eventually([] { return test_support::run_quiet({"pactl", "info"}); }, 10s)) return std::nullopt;
    if (!test_support::run_quiet({"pactl", "set-default-sink", "glimara_null"}) ||
        !test_support::run_quiet({"pactl", "set-default-source", "glimara_mic.monitor"}))
      return std::nullopt;
    return PrivatePulse(std::move(*child), std::move(short_dir));
  }

  // Ends the server at once (SIGKILL), as a crash would.
  void kill() { server_.kill(SIGKILL); }

 private:
  // A private folder removed with its last holder.
  struct ShortFolder {
    explicit ShortFolder(fs::path at) : path(std::move(at)) {
      fs::create_directories(path);
      fs::permissions(path, fs::perms::owner_all);
    }
    ~ShortFolder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    fs::path path;
  };
  PrivatePulse(Child server, std::shared_ptr<ShortFolder> short_dir)
      : server_(std::move(server)), short_dir_(std::move(short_dir)) {}
  Child server_;
  std::shared_ptr<ShortFolder> short_dir_;  // the server's folder when `dir` was too deep
};

// Runs this test program again for the disabled test(s) `filter`, with
// `extra_env` added and its output in `log`. Recordings run in such a child:
// the capture layer keeps one X connection per process, made on first use,
// so only a fresh process is sure to record the private display.
inline std::optional<Child> run_self(const std::string& filter, const std::vector<std::string>& extra_env,
                                     const fs::path& log) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return Child::spawn({self.string(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter},
                      extra_env, log);
}

// ---------------------------------------------------------------------------
// Audio files

// A 16-bit stereo sine tone.
inline void write_tone(const fs::path& file, double frequency, double seconds, uint32_t rate = 48000) {
  const uint32_t frames = static_cast<uint32_t>(seconds * rate);
  const uint32_t data = frames * 4;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4), u32(36 + data), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(rate),
      u32(rate * 4), u16(4), u16(16), out.write("data", 4), u32(data);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(12000 * std::sin(2 * M_PI * frequency * i / rate));
    u16(static_cast<uint16_t>(s)), u16(static_cast<uint16_t>(s));
  }
}

// The header of a canonical 44-byte PCM WAV file and its samples' extent.
struct WavInfo {
  bool riff_ok = false;       // "RIFF" size matches the file
  bool data_size_ok = false;  // "data" size matches the bytes after the header
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint64_t frames = 0;  // from the bytes actually present
  int peak = 0;         // largest 16-bit sample magnitude
  double seconds() const { return rate == 0 ? 0 : static_cast<double>(frames) / rate; }
};

inline std::optional<WavInfo> read_wav_info(const fs::path& file) {
  const std::string bytes = test_support::read_file(file);
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
      bytes.compare(36, 4, "data") != 0)
    return std::nullopt;
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  WavInfo info;
  info.riff_ok = u32(4) == bytes.size() - 8;
  info.data_size_ok = u32(40) == bytes.size() - 44;
  info.channels = u16(22);
  info.rate = u32(24);
  info.bits = u16(34);
  const uint64_t frame_bytes = uint64_t{info.channels} * info.bits / 8;
  info.frames = frame_bytes == 0 ? 0 : (bytes.size() - 44) / frame_bytes;
  if (info.bits == 16) {
    for (size_t at = 44; at + 2 <= bytes.size(); at += 2) {
      int16_t v;
      std::memcpy(&v, bytes.data() + at, 2);
      info.peak = std::max(info.peak, std::abs(static_cast<int>(v)));
    }
  }
  return info;
}

// Plays a tone into each sink of PrivatePulse ("glimara_null" 880 Hz for
// system audio, "glimara_mic" 440 Hz for the microphone) with a low-latency
// listener on each monitor, and returns once sound flows. A null sink that
// nobody listens to closely renders in blocks of up to two seconds, so a new
// recording stream would wait that long for its first sound; with these
// listeners running it gets sound at once. Empty when no sound came.
inline std::optional<std::vector<Child>> start_tones(const fs::path& dir, double seconds) {
  std::vector<Child> helpers;
  std::vector<fs::path> heard;
  for (const auto& [sink, frequency] : {std::pair<std::string, double>{"glimara_null", 880},
                                        std::pair<std::string, double>{"glimara_mic", 440}}) {
    const fs::path tone = dir / (sink + ".wav");
    write_tone(tone, frequency, seconds);
    heard.push_back(dir / (sink + ".raw"));
    auto player = Child::spawn({"paplay", "--latency-msec=20", "--device=" + sink, tone.string()});
    auto listener = Child::spawn(
        {"parec", "--latency-msec=20", "--device=" + sink + ".monitor", "--raw", heard.back().string()});
    if (!player || !listener) return std::nullopt;
    helpers.push_back(std::move(*player));
    helpers.push_back(std::move(*listener));
  }
  for (const fs::path& file : heard) {
    const bool flowing = eventually(
        [&] {
          std::error_code ec;
          const auto size = fs::file_size(file, ec);
          return !ec && size > 20'000;
        },
        8s);
    if (!flowing) return std::nullopt;
  }
  return helpers;
}

// ---------------------------------------------------------------------------
// Movies

// The presentation times in seconds of the first video stream's frames, as
// ffprobe decodes them; none when ffprobe cannot read the movie.
inline std::optional<std::vector<double>> movie_frame_times(const fs::path& movie) {
  auto out = test_support::run_output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "frame=pts_time", "-of", "csv=p=0", movie.string()});
  if (!out) return std::nullopt;
  std::vector<double> times;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    times.push_back(std::strtod(line.c_str(), nullptr));
  }
  return times;
}

}  // namespace live_env
