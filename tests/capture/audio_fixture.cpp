#include "audio_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

extern char** environ;

namespace audio_test {

namespace {

std::vector<char*> c_args(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Spawns `argv` with stdin from /dev/null, stdout to `out_fd` (or
// `out_path`, or /dev/null) and stderr alongside it; -1 on failure.
pid_t spawn_process(const std::vector<std::string>& argv, int out_fd, const std::string& out_path = {},
                    char** env = environ) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    const char* target = out_path.empty() ? "/dev/null" : out_path.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  auto args = c_args(argv);
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void put_le(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t get_le(const std::vector<uint8_t>& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Processes

RunResult run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = spawn_process(argv, fds[1]);
  close(fds[1]);
  RunResult result;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (pid > 0) result.exit_code = reap(pid);
  return result;
}

std::optional<Child> Child::spawn(const std::vector<std::string>& argv) {
  pid_t pid = spawn_process(argv, -1);
  if (pid <= 0) return std::nullopt;
  return Child(pid);
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  reap(pid_);
  pid_ = -1;
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int code = reap(pid_);
  pid_ = -1;
  return code;
}

// ---------------------------------------------------------------------------
// The server

std::unique_ptr<PrivatePulse> PrivatePulse::start(const MicSinkSpec& mic) {
  std::unique_ptr<PrivatePulse> pulse(new PrivatePulse());
  std::string pattern = (std::filesystem::temp_directory_path() / "glimara-pulse.XXXXXX").string();
  // The socket's path must fit a socket address (107 bytes).
  if (pattern.size() + 8 > 107) pattern = "/tmp/glimara-pulse.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "no temporary folder for the sound server";
    return nullptr;
  }
  pulse->dir_ = pattern;
  const std::string socket = (pulse->dir_ / "native").string();

  std::vector<std::string> env_text = {"PULSE_RUNTIME_PATH=" + pulse->dir_.string(),
                                       "PULSE_STATE_PATH=" + pulse->dir_.string(),
                                       "HOME=" + pulse->dir_.string(),
                                       // Each test server would otherwise claim org.PulseAudio1 on
                                       // a session bus (autolaunched for the X display), and every
                                       // server after the first would refuse to start.
                                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/glimara-no-bus"};
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("PULSE_") && !entry.starts_with("HOME=") &&
        !entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
      env_text.emplace_back(entry);
    }
  }
  std::vector<char*> env = c_args(env_text);
  std::vector<std::string> argv = {
      "pulseaudio",
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--disallow-exit",
      "--use-pid-file=no",
      "-L",
      "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
      "-L",
      "module-null-sink sink_name=glimara_null sink_properties=device.description=Null",
      "-L",
      "module-null-sink sink_name=glimara_mic format=" + mic.format + " rate=" + std::to_string(mic.rate) +
          " channels=" + std::to_string(mic.channels) + " sink_properties=device.description=Mic"};
  pid_t pid = spawn_process(argv, -1, (pulse->dir_ / "pulse.log").string(), env.data());
  if (pid <= 0) {
    ADD_FAILURE() << "could not start pulseaudio";
    return nullptr;
  }
  pulse->server_.emplace(Child(pid));
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);

  bool up = eventually([&] { return pulse->pactl({"info"}).has_value(); }, std::chrono::seconds(10));
  if (!up || !pulse->pactl({"set-default-sink", "glimara_null"}) ||
      !pulse->pactl({"set-default-source", "glimara_mic.monitor"})) {
    std::ifstream log(pulse->dir_ / "pulse.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    ADD_FAILURE() << "the private sound server did not come up:\n" << text;
    return nullptr;
  }
  return pulse;
}

PrivatePulse::~PrivatePulse() {
  server_.reset();
  unsetenv("PULSE_SERVER");
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::optional<std::string> PrivatePulse::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult result = run(argv);
  if (result.exit_code != 0) return std::nullopt;
  return result.out;
}

NoServer::NoServer() {
  if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
  setenv("PULSE_SERVER", "unix:/nonexistent/glimara-no-server", 1);
}

NoServer::~NoServer() {
  if (saved_) {
    setenv("PULSE_SERVER", saved_->c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

// ---------------------------------------------------------------------------
// Files

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "glimara-audio-test.XXXXXX").string();
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<double> Wav::channel(uint16_t c, uint64_t from, uint64_t to) const {
  std::vector<double> out;
  to = std::min(to, frames());
  for (uint64_t f = from; f < to; ++f) out.push_back(samples[f * channels + c]);
  return out;
}

std::optional<Wav> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0 || std::memcmp(bytes.data() + 12, "fmt ", 4) != 0 ||
      std::memcmp(bytes.data() + 36, "data", 4) != 0) {
    return std::nullopt;
  }
  Wav wav;
  wav.file_size = bytes.size();
  wav.riff_size = get_le(bytes, 4, 4);
  wav.format = static_cast<uint16_t>(get_le(bytes, 20, 2));
  wav.channels = static_cast<uint16_t>(get_le(bytes, 22, 2));
  wav.sample_rate = get_le(bytes, 24, 4);
  wav.byte_rate = get_le(bytes, 28, 4);
  wav.block_align = static_cast<uint16_t>(get_le(bytes, 32, 2));
  wav.bits = static_cast<uint16_t>(get_le(bytes, 34, 2));
  wav.data_size = get_le(bytes, 40, 4);
  for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
    wav.samples.push_back(static_cast<int16_t>(get_le(bytes, at, 2)));
  }
  return wav;
}

void write_tone(const std::filesystem::path& path, double frequency, double seconds, uint32_t rate,
                uint16_t channels, double amplitude) {
  const auto frames = static_cast<uint32_t>(seconds * rate);
  const uint32_t data = frames * channels * 2;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  put_le(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, rate * channels * 2, 4);
  put_le(out, channels * 2u, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data, 4);
  for (uint32_t f = 0; f < frames; ++f) {
    double v = amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * f / rate);
    auto s = static_cast<int16_t>(std::lround(v));
    for (uint16_t c = 0; c < channels; ++c) put_le(out, static_cast<uint16_t>(s), 2);
  }
}

// ---------------------------------------------------------------------------
// Signal checks

double tone_share(const std::vector<double>& signal, uint32_t rate, double frequency) {
  // Measured in blocks of 50 ms and summed: a player that runs dry on a busy
  // machine leaves silent stretches and restarts the tone at another phase.
  // Over the whole span those would cancel part of the tone; block by block
  // they only leave out the silence, and the share still says whether what
  // was heard is the tone.
  const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  const size_t block = std::max<size_t>(rate / 20, 1);
  double tone = 0, whole = 0;
  for (size_t from = 0; from < signal.size(); from += block) {
    const size_t to = std::min(signal.size(), from + block);
    // A short last block would measure the frequency too coarsely.
    if (from > 0 && to - from < block / 2) break;
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = from; i < to; ++i) {
      double s = signal[i] + coeff * s1 - s2;
      s2 = s1;
      s1 = s;
      energy += signal[i] * signal[i];
    }
    tone += s1 * s1 + s2 * s2 - coeff * s1 * s2;
    whole += energy * static_cast<double>(to - from) / 2.0;
  }
  return whole == 0 ? 0.0 : tone / whole;
}

double rms(const std::vector<double>& signal) {
  if (signal.empty()) return 0.0;
  double sum = 0;
  for (double x : signal) sum += x * x;
  return std::sqrt(sum / static_cast<double>(signal.size()));
}

std::optional<Child> play(const std::filesystem::path& tone, const std::string& sink,
                          const std::string& app_name) {
  // Enough buffer that the player does not run dry on a busy machine.
  return Child::spawn({"paplay", "--latency-msec=200", "--device=" + sink, "--client-name=" + app_name,
                       "--property=application.name=" + app_name, tone.string()});
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace audio_test
