// The cores a test pins itself to.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace test_support {

// The lowest-numbered core of `cores` alone; empty when `cores` is.
inline cpu_set_t first_core_of(const cpu_set_t& cores) {
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &cores)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  return one;
}

// Keeps the calling thread (and the threads it starts) on one core of its
// set while it lives, a core no other test that holds one is on. Tests run
// side by side (ctest -j), in several runs at once on a shared machine: each
// core has a lock file in one folder for the whole machine, and a test takes
// the first core whose lock is free. When every core of its set is held it
// waits for one, as a test that shares a core with another measures neither.
class OwnCore {
 public:
  OwnCore() {
    CPU_ZERO(&saved_);
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) cores.push_back(cpu);
    if (cores.empty()) return;
    const std::string dir = "/tmp/glimara-test-cores-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    int core = -1;
    for (int cpu : cores) {
      if (take(dir, cpu, LOCK_EX | LOCK_NB)) {
        core = cpu;
        break;
      }
    }
    if (core < 0) {
      // All held: wait for one, not the same one for every waiting test.
      core = cores[static_cast<size_t>(::getpid()) % cores.size()];
      if (!take(dir, core, LOCK_EX)) core = cores.front();  // no lock to be had: pinned all the same
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    core_ = core;
  }
  ~OwnCore() {
    if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    if (lock_ >= 0) ::close(lock_);  // releases the lock
  }
  OwnCore(const OwnCore&) = delete;
  OwnCore& operator=(const OwnCore&) = delete;

  bool pinned() const { return pinned_; }
  int core() const { return core_; }

 private:
  bool take(const std::string& dir, int cpu, int how) {
    const std::string path = dir + "/core-" + std::to_string(cpu) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    int r;
    while ((r = ::flock(fd, how)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      ::close(fd);
      return false;
    }
    lock_ = fd;
    return true;
  }

  cpu_set_t saved_;
  bool pinned_ = false;
  int core_ = -1;
  int lock_ = -1;
};

}  // namespace test_support
