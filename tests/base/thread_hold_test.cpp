#include "base/thread_hold.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/cores.hpp"

extern char** environ;

namespace {

using orvel_base::hold_thread_placement;
using orvel_base::ThreadHold;

int own_priority() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

cpu_set_t own_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  ::sched_getaffinity(0, sizeof set, &set);
  return set;
}

// Asks to move the calling thread onto one core; whether it then runs on
// that core alone (as it did already on a machine of one core).
bool moves_onto_one_core() {
  const cpu_set_t one = test_support::first_core_of(own_cores());
  EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);  // the call itself always succeeds
  const cpu_set_t after = own_cores();
  return CPU_EQUAL(&after, &one);
}

// The nice value a program started from this thread ends with after asking
// for 10 more.
int niceness_of_a_started_program() {
  int out[2];
  if (::pipe(out) != 0) return -100;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char nice[] = "nice", n[] = "-n", ten[] = "10", sh[] = "sh", c[] = "-c",
       script[] = "cut -d' ' -f19 /proc/self/stat";
  char* argv[] = {nice, n, ten, sh, c, script, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "nice", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[64];
  for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(got));
  ::close(out[0]);
  if (spawned != 0) return -100;
  ::waitpid(pid, nullptr, 0);
  return text.empty() ? -100 : std::stoi(text);
}

TEST(ThreadHold, AHeldThreadItsThreadsAndItsProgramsKeepTheirPriorityAndCores) {
  // The hold cannot be lifted: it is tried on threads of their own.
  std::thread([] {
    const int priority = own_priority();
    ASSERT_TRUE(hold_thread_placement());
    EXPECT_NE(::nice(10), -1);
    EXPECT_EQ(own_priority(), priority);
    const cpu_set_t cores = own_cores();
    if (CPU_COUNT(&cores) > 1) {
      EXPECT_FALSE(moves_onto_one_core());
    }
    std::thread([&] {
      (void)::nice(10);
      EXPECT_EQ(own_priority(), priority);
    }).join();
    EXPECT_EQ(niceness_of_a_started_program(), priority);
  }).join();
}

TEST(ThreadHold, AThreadHeldOnItsCoresAloneMayStillLowerItsPriority) {
  std::thread([] {
    const int priority = own_priority();
    ASSERT_TRUE(hold_thread_placement({.priority = false, .cores = true}));
    EXPECT_EQ(niceness_of_a_started_program(), priority + 10);
    (void)::nice(5);
    EXPECT_EQ(own_priority(), priority + 5);
  }).join();
}

TEST(ThreadHold, OtherThreadsAreNotHeld) {
  std::thread([] { ASSERT_TRUE(hold_thread_placement()); }).join();
  std::thread([] {
    const int priority = own_priority();
    (void)::nice(3);
    EXPECT_EQ(own_priority(), priority + 3);
    EXPECT_TRUE(moves_onto_one_core());
  }).join();
}

}  // namespace
