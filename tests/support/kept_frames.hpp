// A take's movie written as a capturer that wants every frame in it writes
// it: each frame once the encoder's process has taken the ones before, so
// that the take's pace finds nothing waiting and keeps it. And the encoder's
// process itself, for tests that look at it or end it as a crash would.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/mov_encoder.hpp"

namespace test_support {

// Waits until the encoder's process has taken every frame given to it; false
// when it has not within `limit` (a loaded machine may take seconds).
inline bool encoder_caught_up(const orvel_capture::encoder::VtMovEncoder& encoder,
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (encoder.frames_waiting() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Writes `frame` once the encoder has caught up: appended, unless the
// encoder refused it (a take of a size the cores cannot keep at full rate
// may still space its first frames out).
inline orvel_capture::CaptureResult<orvel_capture::encoder::FrameWritten> write_kept(
    orvel_capture::encoder::VtMovEncoder& encoder, const orvel_capture::VideoFrame& frame) {
  (void)encoder_caught_up(encoder);
  return encoder.write_frame(frame);
}

// The encoder processes (glimara-encoder) this process started and that
// still run.
inline std::vector<pid_t> encoder_processes() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces, the fields after it do not.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    const pid_t parent = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
    if (parent == ::getpid() && comm.starts_with("glimara-enc") && line[close + 2] != 'Z')
      out.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
  }
  return out;
}

}  // namespace test_support
