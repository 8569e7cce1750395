// A folder as a network share that stops answering shows it
// (passthrough.hpp): while a file named "hang" exists in the control folder
// each operation waits, without bound, until that file is gone ("hang-past"
// holds only the reads past a byte). The number
// of operations held at the moment is kept in the control folder's "held"
// file, for a test to see that the program did reach into the folder. The
// kernel keeps no attributes or names, so every look at the folder comes
// here.
//
//   hanging-folder BACKING CONTROL_DIR MOUNTPOINT [fuse options]
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "passthrough.hpp"

namespace {

std::string g_control;
std::mutex g_held_mutex;
long g_held = 0;

void write_held(long n) {
  const std::string path = g_control + "/held";
  const std::string tmp = path + ".new";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(f, "%ld\n", n);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

bool hanging() { return ::access((g_control + "/hang").c_str(), F_OK) == 0; }

// While "hang-past" holds a number N, reads that reach past byte N of a file
// wait too (a share that stops answering in the middle of a file, after its
// head was read).
bool hanging_past(off_t end) {
  std::FILE* f = std::fopen((g_control + "/hang-past").c_str(), "r");
  if (f == nullptr) return false;
  long long n = -1;
  const bool read = std::fscanf(f, "%lld", &n) == 1;
  std::fclose(f);
  return read && n >= 0 && end > n;
}

// The caller (a thread) is being killed: the kernel asked to interrupt its
// call and a SIGKILL waits for it, as when its process ends.
bool caller_killed() {
  if (!fuse_interrupted()) return false;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(fuse_get_context()->pid) + "/status").c_str(), "r");
  if (f == nullptr) return true;  // already gone
  char line[256];
  bool killed = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long mask = 0;
    if (std::sscanf(line, "SigPnd: %llx", &mask) == 1 || std::sscanf(line, "ShdPnd: %llx", &mask) == 1)
      killed = killed || (mask & (1ULL << (SIGKILL - 1))) != 0;
  }
  std::fclose(f);
  return killed;
}

// Waits while the folder is told to hang. A call whose caller is killed
// ends with EINTR, as a share's calls do: its waits end for a fatal signal
// only (a program's own signals leave them waiting).
int hold(passthrough::Call call) {
  const off_t end = call == passthrough::Call::Read ? passthrough::g_read_end : 0;
  const auto held = [&] { return hanging() || (call == passthrough::Call::Read && hanging_past(end)); };
  if (!held()) return 0;
  {
    std::lock_guard lock(g_held_mutex);
    write_held(++g_held);
  }
  int result = 0;
  while (held()) {
    if (caller_killed()) {
      result = -EINTR;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(g_held_mutex);
  write_held(--g_held);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s BACKING CONTROL_DIR MOUNTPOINT [fuse options]\n", argv[0]);
    return 2;
  }
  g_control = argv[2];
  write_held(0);
  std::vector<const char*> fuse_args{"-o", "attr_timeout=0,entry_timeout=0,negative_timeout=0"};
  fuse_args.insert(fuse_args.end(), argv + 4, argv + argc);
  return passthrough::passthrough_main(argv[0], argv[1], argv[3], hold, std::move(fuse_args));
}
