// The real glimara binary under a private X server taking two captures whose
// links arrive back to back, each with its own after-capture action: the one
// asked to save leaves its file, the one asked to copy fills the clipboard,
// and neither does the other's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBinary = test_support::kGlimaraBinary;
using test_support::Child;
using test_support::wait_until;

// Width and height from a PNG's header; zeros for anything else.
std::pair<uint32_t, uint32_t> png_size(const std::string& b) {
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
  };
  return {be(16), be(20)};
}

class CaptureActions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
    test_support::prepare_app_home(dir_.path());
    fs::create_directories(shots());
    // Neither a file nor a copy unless a capture asks for it, no overlay to
    // stand in the way, and no takeover prompt.
    std::ofstream(dir_.path() / ".config" / "Glimara" / "settings.json")
        << R"({"advanced": {"verbose_log": true}, "screenshot": {"save_dir": ")" << shots().string()
        << R"(", "auto_save_to_file": false, "auto_copy_to_clipboard": false,)"
        << R"( "overlay_enabled": false, "takeover_prompted": true}})";
  }

  fs::path shots() const { return dir_.path() / "shots"; }
  fs::path out(const std::string& name) const { return dir_.path() / name; }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(dir_.path())); }
  size_t count(const std::string& needle) const { return test_support::count_in(log_text(), needle); }

  std::vector<fs::path> saved() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(shots()))
      if (e.path().extension() == ".png") out.push_back(e.path());
    return out;
  }
  // The size of the PNG the clipboard offers now; zeros when it offers none.
  std::pair<uint32_t, uint32_t> clipboard_png() const {
    const auto bytes =
        test_support::run_output({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"});
    return bytes ? png_size(*bytes) : std::pair<uint32_t, uint32_t>{0, 0};
  }
  // Hands both links to the running instance in one go.
  void send(const std::string& first, const std::string& second) {
    Child sender({kBinary.string(), first, second}, out("sender.txt"));
    ASSERT_TRUE(sender.wait().has_value()) << test_support::read_file(out("sender.txt"));
  }

  test_support::PrivateXServer x_;
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"shell-capture-actions"};
};

std::string area_link(int x, int y, int w, int h, const char* action) {
  return "glimara://capture-area?x=" + std::to_string(x) + "&y=" + std::to_string(y) +
         "&width=" + std::to_string(w) + "&height=" + std::to_string(h) + "&display=1&action=" + action;
}

TEST_F(CaptureActions, TwoCapturesStartedBackToBackEachDoTheirOwnAction) {
  Child app({kBinary.string()}, out("app.txt"));
  ASSERT_TRUE(wait_until([&] { return count("---- app launched ----") == 1 || !app.running(); }));
  ASSERT_TRUE(app.running()) << test_support::read_file(out("app.txt"));

  // Save first, copy second: one file of the first area, the second on the clipboard.
  send(area_link(40, 60, 160, 100, "save"), area_link(300, 200, 220, 90, "copy"));
  ASSERT_TRUE(wait_until(
      [&] {
        return clipboard_png() == std::pair<uint32_t, uint32_t>{220, 90};
      },
      60s))
      << log_text();
  ASSERT_TRUE(wait_until([&] { return !saved().empty(); }, 60s)) << log_text();
  ASSERT_TRUE(wait_until([&] { return count("after capture: ") == 2; })) << log_text();
  ASSERT_EQ(saved().size(), 1u) << "the copy writes no file";
  // The name appears only with the whole picture in it: read at once.
  EXPECT_EQ(png_size(test_support::read_file(saved().front())), (std::pair<uint32_t, uint32_t>{160, 100}));
  const fs::path first_file = saved().front();

  // The other way round: the copy first and the save behind it.
  send(area_link(20, 30, 140, 70, "copy"), area_link(200, 100, 250, 120, "save"));
  ASSERT_TRUE(wait_until([&] { return saved().size() == 2; }, 60s)) << log_text();
  ASSERT_TRUE(wait_until([&] { return count("after capture: ") == 4; })) << log_text();
  EXPECT_TRUE(wait_until(
      [&] {
        return clipboard_png() == std::pair<uint32_t, uint32_t>{140, 70};
      },
      60s))
      << "the clipboard holds the copy, not the saved shot";
  for (const fs::path& p : saved()) {
    if (p == first_file) continue;
    EXPECT_EQ(png_size(test_support::read_file(p)), (std::pair<uint32_t, uint32_t>{250, 120}));
  }
  EXPECT_EQ(count("after capture: copy"), 2u) << log_text();
  EXPECT_EQ(count("after capture: save"), 2u) << log_text();
}

}  // namespace
