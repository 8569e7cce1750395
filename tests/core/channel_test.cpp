// The channel as the recording session uses it: many capture threads sending
// at once, one receiver draining until every sender is gone.
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(CoreChannelTest, ManySendersOneReceiverKeepsEachSendersOrder) {
  constexpr int kSenders = 8;
  constexpr int kEach = 5000;
  auto [tx, rx] = orvel_core::make_channel<std::pair<int, int>>();
  std::vector<std::jthread> producers;
  for (int s = 0; s < kSenders; ++s) {
    producers.emplace_back([s, sender = tx]() {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(sender.send({s, i}));
    });
  }
  tx.close();

  std::vector<int> next(kSenders, 0);
  int received = 0;
  for (;;) {
    auto value = rx.recv_timeout(5s);
    if (!value) {
      EXPECT_EQ(value.error(), orvel_core::RecvError::Closed);
      break;
    }
    auto [s, i] = *value;
    ASSERT_EQ(i, next[s]) << "sender " << s;
    ++next[s];
    ++received;
  }
  EXPECT_EQ(received, kSenders * kEach);
}

TEST(CoreChannelTest, TimedReceiveWakesForALateValue) {
  auto [tx, rx] = orvel_core::make_channel<int>();
  EXPECT_EQ(rx.recv_timeout(1ms).error(), orvel_core::RecvError::Timeout);
  std::jthread late([sender = std::move(tx)]() {
    std::this_thread::sleep_for(20ms);
    sender.send(7);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_timeout(10s).value(), 7);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
