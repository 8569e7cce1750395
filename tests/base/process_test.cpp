#include "base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace {

TEST(IgnoreBrokenPipesTest, AWriteToAGonePeerIsAnError) {
  signal(SIGPIPE, SIG_DFL);
  orvel_base::ignore_broken_pipes();
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const char byte = 'x';
  EXPECT_EQ(write(fds[1], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

// The huge-page request joins what the environment already asks of glibc,
// and a choice already made either way stays.
TEST(TunablesWithHugePagesTest, JoinsTheTunablesAlreadyGiven) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=0", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", std::nullopt},
  };
  for (const auto& [given, want] : cases)
    EXPECT_EQ(orvel_base::tunables_with_huge_pages(given), want) << (given ? given : "(none)");
}

}  // namespace
