// The records of the application state that keep a rule of their own: the
// error the bar shows, whose disk-refusal mark lives only as long as the
// refusal's text, and the latest shot, whose pixels may be packed away but
// always come back whole.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/offscreen_gui.hpp"
#include "ui/background.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"

namespace {

using orvel_ui::LatestShot;
using orvel_ui::ShownError;
using orvel_ui::windows::CapturedShot;
using orvel_ui::windows::share_pixels;

// A flat picture: it packs to a small fraction of its bytes.
CapturedShot flat_shot(uint32_t w, uint32_t h, uint8_t shade) {
  CapturedShot shot;
  std::vector<uint8_t> px(size_t{w} * h * 4, shade);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  shot.pixels = share_pixels(std::move(px));
  shot.width = w;
  shot.height = h;
  return shot;
}

// Runs the event loop until `done` or a generous time-out.
bool wait_for(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(ShownErrorTest, TheDiskMarkGoesWithTheRefusalsText) {
  const struct {
    const char* name;
    std::function<void(ShownError&)> then;
    std::optional<std::string> text;
    bool disk;
  } cases[] = {
      {"measured again", [](ShownError& e) { e.refuse_for_disk("needs 3.0 GB"); }, "needs 3.0 GB", true},
      {"another error", [](ShownError& e) { e = std::string("Pick a window"); }, "Pick a window", false},
      {"the same words, not a refusal", [](ShownError& e) { e = "needs 2.0 GB"; }, "needs 2.0 GB", false},
      {"an optional text", [](ShownError& e) { e = std::optional<std::string>(); }, std::nullopt, false},
      {"cleared", [](ShownError& e) { e.reset(); }, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ShownError error;
    error.refuse_for_disk("needs 2.0 GB");
    ASSERT_TRUE(error.is_disk_refusal());
    c.then(error);
    EXPECT_EQ(error.text(), c.text) << c.name;
    EXPECT_EQ(error.is_disk_refusal(), c.disk) << c.name;
    EXPECT_EQ(static_cast<bool>(error), c.text.has_value()) << c.name;
    EXPECT_EQ(error.value_or("-"), c.text.value_or("-")) << c.name;
  }
}

class LatestShotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::OffscreenGui::ensure(); }
  QObject owner_;
  LatestShot latest_;
  int swaps_ = 0;
};

TEST_F(LatestShotTest, PackedPixelsComeBackByteForByte) {
  CapturedShot shot = flat_shot(64, 48, 0x5a);
  shot.saved_path = "/pictures/shot.png";
  const std::vector<uint8_t> bytes = *shot.pixels;
  latest_.set(std::move(shot));
  latest_.pack_unshared(&owner_, [this] { ++swaps_; });
  ASSERT_TRUE(wait_for([&] { return latest_.packed(); }));
  EXPECT_EQ(swaps_, 1);
  EXPECT_EQ(latest_.saved_path(), std::optional<std::filesystem::path>("/pictures/shot.png"));
  const std::optional<CapturedShot> whole = latest_.whole();
  ASSERT_TRUE(whole && whole->pixels);
  EXPECT_TRUE(*whole->pixels == bytes);
  EXPECT_EQ(whole->width, 64u);
  EXPECT_EQ(whole->height, 48u);

  // A newer shot replaces the packed one; the older pixels are not handed out.
  latest_.set(flat_shot(8, 8, 0x11));
  EXPECT_FALSE(latest_.packed());
  EXPECT_EQ(latest_.whole()->width, 8u);
  latest_.clear();
  EXPECT_FALSE(latest_.whole());
  EXPECT_FALSE(latest_.saved_path());
}

TEST_F(LatestShotTest, APackThatEndsAfterANewerShotChangesNothing) {
  latest_.set(flat_shot(64, 48, 0x5a));
  latest_.pack_unshared(&owner_, [this] { ++swaps_; });
  latest_.set(flat_shot(32, 16, 0x22));  // before the packing job comes back
  const uint64_t newer = latest_.serial();
  ASSERT_TRUE(orvel_ui::work_pool().waitForDone(30000));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(swaps_, 0);
  EXPECT_FALSE(latest_.packed());
  EXPECT_EQ(latest_.serial(), newer);
  const auto whole = latest_.whole();
  ASSERT_TRUE(whole && whole->pixels);
  EXPECT_EQ(whole->width, 32u);
  EXPECT_EQ((*whole->pixels)[0], 0x22);
}

TEST_F(LatestShotTest, PixelsAWindowSharesStayUnpacked) {
  CapturedShot shot = flat_shot(64, 48, 0x5a);
  const auto shared = shot.pixels;  // as an editor or a pin holds them
  latest_.set(std::move(shot));
  latest_.pack_unshared(&owner_, [this] { ++swaps_; });
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(latest_.packed());
  EXPECT_EQ(latest_.whole()->pixels, shared);
}

TEST_F(LatestShotTest, ASaveIsKeptOnlyForTheShotItWrote) {
  CapturedShot shot = flat_shot(4, 4, 0x10);
  const auto pixels = shot.pixels;
  latest_.set(std::move(shot));
  latest_.saved(flat_shot(4, 4, 0x10).pixels, "/pictures/other.png");
  EXPECT_FALSE(latest_.saved_path()) << "equal bytes of another shot";
  latest_.saved(pixels, "/pictures/this.png");
  EXPECT_EQ(latest_.saved_path(), std::optional<std::filesystem::path>("/pictures/this.png"));
}

}  // namespace
