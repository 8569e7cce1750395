// The entries History keeps packed until their page is shown come back
// exactly as the index gave them, in order, and leave as rows are shown,
// deleted or cleared.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/windows/shot_history/shot_history.hpp"

namespace {

using namespace orvel_ui::windows;
namespace fs = std::filesystem;

std::vector<ShotEntry> sample(size_t n) {
  std::vector<ShotEntry> out;
  for (size_t i = 0; i < n; ++i) {
    ShotEntry e;
    // Short paths stay inside the string, long ones do not: both kinds.
    e.path = i % 2 ? fs::path("/s/" + std::to_string(i) + ".png")
                   : fs::path("/home/someone/Pictures/Screenshots/a deep/folder/with ünïcode/Shot " +
                              std::to_string(i) + ".png");
    e.created_unix = 1'700'000'000 + 1000 - i;
    e.width = static_cast<uint32_t>(100 + i);
    e.height = static_cast<uint32_t>(50 + i);
    e.mode = static_cast<orvel_core::ShotMode>(i % 4);
    e.baked = i % 3 == 0;
    if (i % 5 != 0) e.capture_rect = orvel_capture::CaptureRect{double(i), 2.5, 640.25, 480};
    out.push_back(e);
  }
  return out;
}

std::vector<ShotEntry> drain(PendingShots& p, size_t page) {
  std::vector<ShotEntry> out;
  while (!p.empty()) {
    const size_t before = p.size();
    std::vector<ShotEntry> next = p.front(page);
    EXPECT_EQ(next.size(), std::min(page, before));
    out.insert(out.end(), next.begin(), next.end());
    p.drop_front(page);
    EXPECT_EQ(p.size(), before - next.size());
  }
  return out;
}

TEST(HistoryPendingShots, GivesBackEveryEntryInOrderPageByPage) {
  const std::vector<ShotEntry> all = sample(37);
  struct Case {
    size_t from;
    size_t page;
  };
  for (const Case c : {Case{0, 10}, Case{10, 10}, Case{3, 1}, Case{36, 10}, Case{37, 10}, Case{50, 10}}) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " page " << c.page);
    std::vector<ShotEntry> given = all;
    PendingShots p(std::move(given), c.from);
    const size_t from = std::min(c.from, all.size());
    EXPECT_EQ(p.size(), all.size() - from);
    EXPECT_EQ(drain(p, c.page), std::vector<ShotEntry>(all.begin() + static_cast<long>(from), all.end()));
    EXPECT_TRUE(p.front(c.page).empty());
  }
}

TEST(HistoryPendingShots, RemovesFindsAndListsByPath) {
  const std::vector<ShotEntry> all = sample(20);
  std::vector<ShotEntry> given = all;
  PendingShots p(std::move(given), 0);
  p.drop_front(4);  // shown as rows: no longer pending
  EXPECT_FALSE(p.contains(all[2].path));
  EXPECT_TRUE(p.contains(all[4].path));
  EXPECT_TRUE(p.contains(all[19].path));
  EXPECT_FALSE(p.contains("/s/404.png"));

  const std::vector<fs::path> going{all[2].path, all[5].path, all[8].path, all[19].path};
  p.remove_if(
      [&](const fs::path& path) { return std::find(going.begin(), going.end(), path) != going.end(); });
  std::vector<ShotEntry> want;
  for (size_t i = 4; i < all.size(); ++i) {
    if (i != 5 && i != 8 && i != 19) want.push_back(all[i]);
  }
  EXPECT_EQ(p.size(), want.size());
  EXPECT_FALSE(p.contains(all[5].path));

  std::vector<fs::path> paths{"/already/listed.png"};
  p.append_paths(paths);
  ASSERT_EQ(paths.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(paths[i + 1], want[i].path);

  EXPECT_EQ(drain(p, 10), want);
  p.clear();
  EXPECT_TRUE(p.empty());
  EXPECT_FALSE(p.contains(all[4].path));

  PendingShots none;
  EXPECT_TRUE(none.empty());
  none.remove_if([](const fs::path&) { return true; });
  none.drop_front(10);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
