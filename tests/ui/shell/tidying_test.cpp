// The start's tidying (the desktop entry, old runs' folders) runs beside the
// UI thread: it may wait on another session's lock or on thousands of
// folders, and no window waits with it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ui/shell/launch.hpp"

namespace {

TEST(Tidying, RunsOnAThreadOfItsOwnAndTheEndWaitsForIt) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::promise<std::thread::id> ran_on;
  std::future<std::thread::id> where = ran_on.get_future();
  bool done = false;
  orvel_ui::shell::start_tidying([&] {
    ran_on.set_value(std::this_thread::get_id());
    // Held until the caller has gone on: run in place, it would wait out
    // the minute and the checks below would fail.
    released.wait_for(std::chrono::seconds(60));
    done = true;
  });
  ASSERT_EQ(where.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(where.get(), std::this_thread::get_id());
  EXPECT_FALSE(done);
  go.set_value();
  orvel_ui::shell::finish_tidying();
  EXPECT_TRUE(done);

  // Once a process: a second call starts nothing.
  bool again = false;
  orvel_ui::shell::start_tidying([&] { again = true; });
  orvel_ui::shell::finish_tidying();
  EXPECT_FALSE(again);
}

}  // namespace
