// Helpers for the audio tests: a private PulseAudio server per test, player
// and control processes started with argument lists, WAV files, and a tone
// detector.
//
// Each test gets its own server (a null sink "glimara_null" as the default
// output and a null sink "glimara_mic" whose monitor is the default input)
// because ctest runs tests in parallel: on one shared server a tone played by
// one test would be heard by every other.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace audio_test {

// ---------------------------------------------------------------------------
// Processes

struct RunResult {
  int exit_code = -1;
  std::string out;
};

// Runs `argv` (looked up on PATH) to completion and collects its output.
RunResult run(const std::vector<std::string>& argv);

class PrivatePulse;

// A background process, killed and reaped when the handle goes.
class Child {
 public:
  static std::optional<Child> spawn(const std::vector<std::string>& argv);
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&&) = delete;
  ~Child() { kill(); }
  void kill();
  // Waits for the process to end by itself; its exit code, or -1.
  int wait();

 private:
  friend class PrivatePulse;
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// ---------------------------------------------------------------------------
// The server

struct MicSinkSpec {
  std::string format = "s16le";
  uint32_t rate = 44100;
  uint32_t channels = 2;
};

class PrivatePulse {
 public:
  // Starts the server and points this process (and its children) at it
  // through PULSE_SERVER. Fails the calling test when it does not come up.
  static std::unique_ptr<PrivatePulse> start(const MicSinkSpec& mic = {});
  ~PrivatePulse();

  // Runs pactl against this server; its output, or none when it failed.
  std::optional<std::string> pactl(const std::vector<std::string>& args) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  PrivatePulse() = default;
  std::filesystem::path dir_;
  std::optional<Child> server_;
};

// Points PULSE_SERVER at a socket where no server listens, for the life of
// the object.
class NoServer {
 public:
  NoServer();
  ~NoServer();

 private:
  std::optional<std::string> saved_;
};

// ---------------------------------------------------------------------------
// Files

// A private temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct Wav {
  uint32_t riff_size = 0;
  uint16_t format = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t byte_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
  uint32_t data_size = 0;
  uint64_t file_size = 0;
  std::vector<int16_t> samples;

  uint64_t frames() const { return channels ? samples.size() / channels : 0; }
  double seconds() const { return sample_rate ? static_cast<double>(frames()) / sample_rate : 0.0; }
  // One channel's samples in frames [from, to).
  std::vector<double> channel(uint16_t c, uint64_t from = 0, uint64_t to = UINT64_MAX) const;
};

// Reads a 44-byte-header PCM WAV file as the track writer writes it.
std::optional<Wav> read_wav(const std::filesystem::path& path);

// Writes a 16-bit sine tone (the same in every channel) for the players.
void write_tone(const std::filesystem::path& path, double frequency, double seconds, uint32_t rate = 44100,
                uint16_t channels = 2, double amplitude = 0.5);

// ---------------------------------------------------------------------------
// Signal checks

// The share (0 to 1) of the signal's power that lies at `frequency`
// (Goertzel over 50 ms blocks, against the total power; silent blocks count
// for neither).
double tone_share(const std::vector<double>& signal, uint32_t rate, double frequency);

// Root mean square, in 16-bit units.
double rms(const std::vector<double>& signal);

// Plays a tone file into `sink` as an application of the given name, until
// the file ends or the handle goes.
std::optional<Child> play(const std::filesystem::path& tone, const std::string& sink,
                          const std::string& app_name = "Glimara test tone");

// Waits until `done` holds or `timeout` passes; true when it holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace audio_test
