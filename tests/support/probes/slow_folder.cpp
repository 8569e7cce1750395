// A folder as a slow network share shows it (passthrough.hpp): each write
// request waits a while first. The number of write requests so far is kept
// in a count file, for a test to read.
//
//   slow-folder BACKING COUNT_FILE DELAY_MS MOUNTPOINT [fuse options]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "passthrough.hpp"

namespace {

std::string g_count_file;
int g_delay_ms = 0;
std::atomic<long> g_writes{0};

int slow_writes(passthrough::Call call) {
  if (call != passthrough::Call::Write) return 0;
  const long n = ++g_writes;
  if (FILE* f = std::fopen(g_count_file.c_str(), "w")) {
    std::fprintf(f, "%ld\n", n);
    std::fclose(f);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(g_delay_ms));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s BACKING COUNT_FILE DELAY_MS MOUNTPOINT [fuse options]\n", argv[0]);
    return 2;
  }
  g_count_file = argv[2];
  g_delay_ms = std::atoi(argv[3]);
  return passthrough::passthrough_main(argv[0], argv[1], argv[4], slow_writes,
                                       std::vector<const char*>(argv + 5, argv + argc));
}
