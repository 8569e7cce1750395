// Keeping a library's threads at the priority and on the cores the app has.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <vector>

namespace orvel_base {

struct ThreadHold {
  bool priority = true;  // setpriority, and so nice()
  bool cores = true;     // sched_setaffinity
};

// From now on, the calling thread and every thread or program it starts may
// no longer lower their priority or move onto other cores: those calls
// succeed and change nothing. For libraries that start their workers at a
// lower priority (on a busy desktop such a thread gets a tenth of an
// ordinary one's share) or spread them over every core of the machine
// whatever the process was given. The hold cannot be lifted, so call it on a
// thread that exists for the library alone. False where the kernel refuses
// it; nothing is held then. Inline, so that the modules loaded on first use,
// which link nothing of ours, share it too.
inline bool hold_thread_placement(ThreadHold hold = {}) {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  auto neutralise = [&](unsigned nr) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
    // An error number of 0: the call is skipped and returns success.
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0));
  };
  if (hold.priority) neutralise(__NR_setpriority);
  if (hold.cores) neutralise(__NR_sched_setaffinity);
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  (void)hold;
  return false;
#endif
}

}  // namespace orvel_base
