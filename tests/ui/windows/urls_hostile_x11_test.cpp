// The real glimara binary under a burst of hostile links, as a web page could
// send them: pictures whose chunks claim gigabytes, a picture of 8192 x 8192
// pixels for text recognition, a JPEG of endless scans, a FIFO and a device
// as pictures, relative paths, control characters and regions of 2^32
// points. Afterwards the application still answers a capture link with its
// file, and its resident memory never passed 500 MB.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtGui/QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/hostile_pictures.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Child;

// The highest resident size of the process so far, in KiB (VmHWM).
long peak_resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

class UrlsHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::prepare_app_home(dir_.path());
    std::FILE* f = std::fopen((dir_.path() / ".config" / "Glimara" / "settings.json").c_str(), "w");
    std::fputs(R"({"advanced": {"verbose_log": true},
                   "screenshot": {"auto_save_to_file": false, "overlay_enabled": false,
                                  "takeover_prompted": true}})",
               f);
    std::fclose(f);
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, dir_.path() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] {
      return log_text().find("---- app launched ----") != std::string::npos;
    })) << test_support::read_file(dir_.path() / "app.txt");
  }

  std::string log_text() const { return test_support::read_file(test_support::app_log_file(dir_.path())); }

  void open_url(const std::string& url) {
    auto [code, out] =
        test_support::run_tool({test_support::kGlimaraBinary.string(), url}, dir_.path() / "second.txt");
    ASSERT_EQ(code, 0) << out;
  }

  std::vector<fs::path> pictures() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir_.path() / "Pictures" / "Glimara", ec))
      if (e.path().extension() == ".png") out.push_back(e.path());
    return out;
  }

  void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  test_support::PrivateXServer x_{"1024x768x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"urls-hostile"};
  std::optional<Child> app_;
};

TEST_F(UrlsHostile, ABurstOfHostileLinksLeavesTheApplicationAnsweringWithinItsMemory) {
  const fs::path data = fs::path(GLIMARA_SOURCE_DIR) / "tests/app/data/hostile";
  const fs::path files = dir_.path() / "files";
  fs::create_directories(files);
  fs::copy_file(data / "text_chunk_1gib.png", files / "text.png");
  fs::copy_file(data / "ancillary_chunk_1_6gb.png", files / "palette.png");
  write(files / "big.png", hostile::flat_png(8192));
  write(files / "scans.jpg", hostile::many_scan_jpeg(2048, 2048, 10000));
  ASSERT_EQ(::mkfifo((files / "pipe.png").c_str(), 0600), 0);
  const std::string f = files.string();

  const std::vector<std::string> kinds = {
      "glimara://pin?filepath=" + f + "/text.png",
      "glimara://pin?filepath=" + f + "/palette.png",
      "glimara://add-quick-access-overlay?filepath=" + f + "/text.png",
      "glimara://capture-text?filepath=" + f + "/big.png",
      "glimara://pin?filepath=" + f + "/scans.jpg",
      "glimara://open-annotate?filepath=" + f + "/scans.jpg",
      "glimara://pin?filepath=" + f + "/pipe.png",
      "glimara://pin?filepath=/dev/zero",
      "glimara://pin?filepath=files/text.png",
      "glimara://pin?filepath=" + f + "/text.png%00.txt",
      "glimara://record-area?x=0&y=0&width=4294967295&height=4294967295",
      "glimara://capture-area?x=-5000&y=0&width=100&height=100&action=save",
  };
  for (int i = 0; i < 100; ++i) open_url(kinds[static_cast<size_t>(i) % kinds.size()]);

  // A capture link after the burst still writes its file.
  open_url("glimara://capture-fullscreen?action=save");
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        const auto p = pictures();
        return !p.empty() && !QImage(QString::fromStdString(p.front().string())).isNull();
      },
      std::chrono::minutes(4)))
      << log_text();
  EXPECT_EQ(pictures().size(), 1u) << "the off-screen area link saves nothing";
  // Every job the links started has ended (text recognition of the large
  // picture last of all) before the highest resident size counts.
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        const std::string log = log_text();
        const size_t done = log.rfind("link job: all done");
        return done != std::string::npos && log.find("link job:", done + 1) == std::string::npos;
      },
      std::chrono::minutes(6)))
      << log_text();
  ASSERT_TRUE(app_->running());
  const long peak = peak_resident_kib(app_->pid());
  ASSERT_GT(peak, 0);
  RecordProperty("peak_resident_kib", std::to_string(peak));
  EXPECT_LT(peak, 500 * 1024) << "peak resident memory " << peak / 1024 << " MiB";
  // The oversized region was refused before it was stored.
  const std::string settings = test_support::read_file(dir_.path() / ".config" / "Glimara" / "settings.json");
  EXPECT_EQ(settings.find("4294967295"), std::string::npos) << settings;
}

// Pins opened by links keep their full pictures packed, and the windows
// links open share one memory budget: fourteen pins of an 8192 x 8192
// picture (a quarter of a gigabyte of pixels each) all open, an editor of
// it then still fits, the next two do not and are refused with the busy
// toast; the instance never passes 1 GiB resident and still answers a
// capture link.
TEST_F(UrlsHostile, PinsAndEditorsOfALargePictureStayWithinOneBudget) {
  const fs::path big = dir_.path() / "big.png";
  write(big, hostile::flat_png(8192));
  // Each link is handled before the next comes, so none meets a full queue.
  const auto handled = [&](const std::vector<std::string>& lines) {
    const std::string log = log_text();
    size_t n = 0;
    for (const auto& line : lines) n += test_support::count_in(log, line);
    return n;
  };
  const std::vector<std::string> pin_lines = {"shot pin: opened 8192x8192", "url scheme: pin refused",
                                              "link job: refused"};
  for (size_t i = 1; i <= 14; ++i) {
    open_url("glimara://pin?filepath=" + big.string());
    ASSERT_TRUE(test_support::wait_until([&] { return handled(pin_lines) == i; }, std::chrono::minutes(2)))
        << "pin " << i << "\n"
        << log_text();
  }
  EXPECT_EQ(test_support::count_in(log_text(), "shot pin: opened 8192x8192, packed"), 14u) << log_text();

  const std::vector<std::string> editor_lines = {"url scheme: editor of 8192x8192 opening",
                                                 "url scheme: editor refused", "link job: refused"};
  for (size_t i = 1; i <= 3; ++i) {
    open_url("glimara://open-annotate?filepath=" + big.string());
    ASSERT_TRUE(test_support::wait_until([&] { return handled(editor_lines) == i; }, std::chrono::minutes(2)))
        << "editor " << i << "\n"
        << log_text();
  }
  EXPECT_EQ(test_support::count_in(log_text(), "url scheme: editor of 8192x8192 opening"), 1u) << log_text();
  EXPECT_EQ(test_support::count_in(log_text(), "url scheme: editor refused"), 2u) << log_text();

  open_url("glimara://capture-fullscreen?action=save");
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        const auto p = pictures();
        return !p.empty() && !QImage(QString::fromStdString(p.front().string())).isNull();
      },
      std::chrono::minutes(4)))
      << log_text();
  ASSERT_TRUE(app_->running());
  const long peak = peak_resident_kib(app_->pid());
  ASSERT_GT(peak, 0);
  RecordProperty("peak_resident_kib", std::to_string(peak));
  EXPECT_LT(peak, 1024 * 1024) << "peak resident memory " << peak / 1024 << " MiB";
}

}  // namespace
