// The real glimara binary under a burst of hostile links, as a web page could
// send them: pictures whose chunks claim gigabytes, a picture of 8192 x 8192
// pixels for text recognition, a JPEG of endless scans, a FIFO and a device
// as pictures, relative paths, control characters and regions of 2^32
// points. Afterwards the application still answers a capture link with its
// file, and its resident memory never passed 500 MB. Shot packages a link
// names are measured before anything of them is decoded, and a package the
// editor link opens is the whole document.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtGui/QImage>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/document/shot_package.hpp"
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
  // The settings the instance starts with.
  virtual const char* settings_text() const {
    return R"({"advanced": {"verbose_log": true},
               "screenshot": {"auto_save_to_file": false, "overlay_enabled": false,
                              "takeover_prompted": true}})";
  }

  void SetUp() override {
    test_support::prepare_app_home(dir_.path());
    std::FILE* f = std::fopen((dir_.path() / ".config" / "Glimara" / "settings.json").c_str(), "w");
    std::fputs(settings_text(), f);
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

  // A package as the editor saves one: a white base and `overlays` image
  // overlays of 2 x 2 red pixels.
  fs::path make_package(const std::string& name, uint32_t width, uint32_t height, size_t overlays) {
    const std::vector<uint8_t> base(size_t{width} * height * 4, 0xFF);
    std::vector<orvel_app::ShotImageOverlay> list;
    for (size_t j = 0; j < overlays; ++j) {
      orvel_app::ShotImageOverlay o;
      o.name = "overlay " + std::to_string(j);
      o.image = std::make_shared<const std::vector<uint8_t>>(
          std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255});
      o.id = static_cast<uint32_t>(j + 1);
      o.width = o.height = 2;
      o.x = o.y = 8;
      list.push_back(std::move(o));
    }
    orvel_app::ShotPackageContent content;
    content.base_image = base;
    content.base_width = width;
    content.base_height = height;
    content.overlays = list;
    auto saved = orvel_app::shot_package::save_shot_package(dir_.path() / name, content);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
    return saved ? *saved : fs::path();
  }

  // Puts `bytes` in the package under each of `names`, as anyone with a zip
  // tool can.
  void replace_entries(const fs::path& package, const std::vector<std::string>& names,
                       const std::string& bytes) {
    const fs::path work = dir_.path() / "entries";
    fs::create_directories(work);
    std::vector<std::string> command = {"zip", "-q", "-j", package.string()};
    for (const auto& name : names) {
      write(work / name, bytes);
      command.push_back((work / name).string());
    }
    ASSERT_EQ(test_support::run_tool(command, dir_.path() / "zip.txt").first, 0);
    fs::remove_all(work);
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

// The visible top-level windows of process `pid`, by X id.
std::set<std::string> visible_windows_of(pid_t pid, const fs::path& scratch) {
  const auto found =
      test_support::search_windows({"--onlyvisible", "--pid", std::to_string(pid), "--name", ""}, scratch);
  return std::set<std::string>(found.begin(), found.end());
}

// Pins of a 2048 x 2048 picture that does not pack (noise) hold 32 MiB each,
// so the links' budget takes twenty. Those twenty open down and right from
// (120, 120) and, past the screen's foot, in a second run further right:
// each at a place of its own, all whole on the 1024 x 768 screen. The 21st
// is refused, and the toast says that pins hold what they may, not that
// the user should try again in a moment.
TEST_F(UrlsHostile, PinsCascadeWhereTheyCanBeSeenAndAPinPastTheBudgetSaysSo) {
  const fs::path noise = dir_.path() / "noise.png";
  {
    QImage picture(2048, 2048, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < picture.height(); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
      for (int x = 0; x < picture.width(); ++x) row[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    ASSERT_TRUE(picture.save(QString::fromStdString(noise.string()), "PNG", 0));
  }
  const auto before = visible_windows_of(app_->pid(), dir_.path() / "search.txt");
  const std::vector<std::string> lines = {"shot pin: opened 2048x2048", "url scheme: pin refused",
                                          "link job: refused"};
  const auto handled = [&] {
    const std::string log = log_text();
    size_t n = 0;
    for (const auto& line : lines) n += test_support::count_in(log, line);
    return n;
  };
  for (size_t i = 1; i <= 21; ++i) {
    open_url("glimara://pin?filepath=" + noise.string());
    ASSERT_TRUE(test_support::wait_until([&] { return handled() == i; }, std::chrono::minutes(2)))
        << "pin " << i << "\n"
        << log_text();
  }
  EXPECT_EQ(test_support::count_in(log_text(), "shot pin: opened 2048x2048, holding 32 MiB"), 20u)
      << log_text();
  EXPECT_EQ(
      test_support::count_in(
          log_text(),
          "url scheme: pin refused, windows hold 640 MiB: The open pins and pictures hold all the memory "
          "pins may use: close some before pinning more"),
      1u)
      << log_text();
  EXPECT_TRUE(test_support::wait_until([&] {
    return test_support::visible_window("Orvel Shot Toast", dir_.path() / "search.txt").has_value();
  }));

  std::set<std::string> pins;
  ASSERT_TRUE(test_support::wait_until([&] {
    pins.clear();
    for (const auto& id : visible_windows_of(app_->pid(), dir_.path() / "search.txt"))
      if (!before.contains(id) &&
          test_support::visible_window("Orvel Shot Toast", dir_.path() / "t.txt") != id)
        pins.insert(id);
    return pins.size() == 20u;
  })) << pins.size()
      << " pin windows";
  std::set<std::pair<int, int>> corners;
  for (const auto& id : pins) {
    const auto g = test_support::window_geometry(id, dir_.path() / "geometry.txt");
    ASSERT_TRUE(g);
    const auto [x, y, w, h] = *g;
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + w, 1024) << "a pin leaves the screen at " << x << "," << y;
    EXPECT_LE(y + h, 768) << "a pin leaves the screen at " << x << "," << y;
    corners.emplace(x, y);
  }
  EXPECT_EQ(corners.size(), 20u) << "pins stacked on one another";
  EXPECT_TRUE(corners.contains({120, 120}));
}

// A package of 1.4 KB whose base declares 16384 x 8192 pixels, and one with
// forty overlays of 4096 x 4096: the editor link, the file link and the
// overlay link read their headers and refuse them before decoding a
// picture, so that the instance never holds one of them.
TEST_F(UrlsHostile, PackagesALinkNamesAreMeasuredBeforeAnythingIsDecoded) {
  const fs::path huge = make_package("huge.snip", 2, 2, 0);
  replace_entries(huge, {"background.png"}, hostile::flat_png(16384, 8192));
  RecordProperty("huge_package_bytes", std::to_string(fs::file_size(huge)));
  EXPECT_LT(fs::file_size(huge), 4096u);
  const fs::path many = make_package("many.snip", 64, 64, 40);
  std::vector<std::string> names;
  for (int j = 0; j < 40; ++j) names.push_back("overlay-" + std::to_string(j) + ".png");
  replace_entries(many, names, hostile::flat_png(4096));

  for (const std::string& link :
       {"glimara://open-annotate?filepath=" + huge.string(), "file://" + huge.string(),
        "glimara://add-quick-access-overlay?filepath=" + huge.string(),
        "glimara://open-annotate?filepath=" + many.string(), "file://" + many.string()})
    open_url(link);
  const auto count = [&](const std::string& line) { return test_support::count_in(log_text(), line); };
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        return count("opening: link " + huge.string() +
                     " refused: the pictures need 512 MiB, past the decoding") == 3 &&
               count("opening: link " + many.string() + " refused: the package's pictures need more than") ==
                   2;
      },
      std::chrono::minutes(2)))
      << log_text();
  EXPECT_EQ(count("package editor of"), 0u) << log_text();
  ASSERT_TRUE(app_->running());
  const long peak = peak_resident_kib(app_->pid());
  ASSERT_GT(peak, 0);
  RecordProperty("peak_resident_kib", std::to_string(peak));
  EXPECT_LT(peak, 400 * 1024) << "peak resident memory " << peak / 1024 << " MiB";
}

// The editor link opens a package as the editor's Open does: its overlay
// comes with it, and Ctrl+S writes the package itself back (no dialog, no
// new file), overlay included.
TEST_F(UrlsHostile, APackageTheEditorLinkOpensKeepsItsLayersAndSavesToItself) {
  const fs::path package = make_package("Layers.snip", 64, 48, 1);
  struct stat before {};
  ASSERT_EQ(::stat(package.c_str(), &before), 0);
  open_url("glimara://open-annotate?filepath=" + package.string());
  ASSERT_TRUE(test_support::wait_until(
      [&] { return log_text().find("package editor of 64x48 with 1 overlays opening") != std::string::npos; },
      std::chrono::minutes(1)))
      << log_text();
  std::string id;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        const auto ids = test_support::visible_window("Annotate", dir_.path() / "xdotool.txt");
        if (!ids) return false;
        id = *ids;
        return true;
      },
      std::chrono::minutes(1)));
  struct stat after {};
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        test_support::run_tool({"xdotool", "windowfocus", "--sync", id}, dir_.path() / "xdotool.txt");
        test_support::run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+s"}, dir_.path() / "xdotool.txt");
        return test_support::wait_until(
            [&] { return ::stat(package.c_str(), &after) == 0 && after.st_ino != before.st_ino; },
            std::chrono::seconds(10));
      },
      std::chrono::minutes(1)))
      << log_text();
  auto reread = orvel_app::shot_package::load_shot_package(package);
  ASSERT_TRUE(reread) << reread.error().message;
  EXPECT_EQ(reread->base_width, 64u);
  EXPECT_EQ(reread->base_height, 48u);
  ASSERT_EQ(reread->overlays.size(), 1u);
  EXPECT_EQ(reread->overlays.front().width, 2u);
  EXPECT_EQ(reread->overlays.front().x, 8.0f);
  std::vector<fs::path> packages;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    if (e.path().extension() == ".snip") packages.push_back(e.path());
  EXPECT_EQ(packages.size(), 1u) << "no other package was written";
}

// Quick-access overlays that links open stand until the user closes them
// (these never close on their own): twelve stand, and the next link adds
// none and says why.
class UrlsOverlays : public UrlsHostile {
 protected:
  const char* settings_text() const override {
    return R"({"advanced": {"verbose_log": true},
               "screenshot": {"auto_save_to_file": false, "overlay_enabled": true,
                              "overlay_auto_close_secs": 0, "takeover_prompted": true}})";
  }
};

TEST_F(UrlsOverlays, LinksKeepAtMostTwelveOverlaysStandingAndSaySo) {
  const fs::path small = dir_.path() / "small.png";
  QImage picture(64, 48, QImage::Format_ARGB32);
  picture.fill(QColor(200, 60, 10));
  ASSERT_TRUE(picture.save(QString::fromStdString(small.string()), "PNG"));
  const std::string link = "glimara://add-quick-access-overlay?filepath=" + small.string();
  for (int i = 1; i <= 12; ++i) {
    open_url(link);
    const std::string line = "url scheme: overlay presented, " + std::to_string(i) + " stand";
    ASSERT_TRUE(test_support::wait_until([&] { return log_text().find(line) != std::string::npos; },
                                         std::chrono::minutes(1)))
        << line << "\n"
        << log_text();
  }
  open_url(link);
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        return log_text().find("url scheme: overlay refused, 12 stand or are opening") != std::string::npos;
      },
      std::chrono::minutes(1)))
      << log_text();
  EXPECT_EQ(test_support::count_in(log_text(), "url scheme: overlay presented"), 12u);
  ASSERT_TRUE(app_->running());
}

}  // namespace

namespace {

// A 8192 x 8192 progressive JPEG of 499 empty scans, a few kilobytes (and
// a package of it, under a picture's usual name): the links that name them
// refuse them from the scans their markers announce, before the decoder
// walks one, and the toast says the picture is too large. The JPEG library
// alone would take seconds of a core for each.
TEST_F(UrlsHostile, APictureWhoseScansCostSecondsIsRefusedByEveryLink) {
  const fs::path files = dir_.path() / "files";
  fs::create_directories(files);
  const std::string scans = hostile::many_scan_jpeg(8192, 8192, 499);
  write(files / "scans.jpg", scans);
  const fs::path package = make_package("scans.snip", 2, 2, 0);
  replace_entries(package, {"background.png"}, scans);
  RecordProperty("package_bytes", std::to_string(fs::file_size(package)));
  const std::string jpg = (files / "scans.jpg").string();
  const std::vector<std::pair<std::string, std::string>> links = {
      {"glimara://open-annotate?filepath=" + jpg, jpg},
      {"glimara://pin?filepath=" + jpg, jpg},
      {"glimara://add-quick-access-overlay?filepath=" + jpg, jpg},
      {"file://" + jpg, jpg},
      {"glimara://open-annotate?filepath=" + package.string(), package.string()},
      {"file://" + package.string(), package.string()},
  };
  for (const auto& [link, path] : links) open_url(link);
  const auto count = [&](const std::string& line) { return test_support::count_in(log_text(), line); };
  const std::string jpg_refused =
      "opening: link " + jpg + " refused: image too costly to decode: 8192x8192 in 499 scans";
  const std::string package_refused =
      "opening: link " + package.string() + " refused: image too costly to decode: 8192x8192 in 499 scans";
  ASSERT_TRUE(test_support::wait_until([&] { return count(jpg_refused) == 4 && count(package_refused) == 2; },
                                       std::chrono::minutes(2)))
      << log_text();
  // Each is told where the user looks: the toast that the picture is too
  // large, not that it could not be read.
  EXPECT_TRUE(test_support::wait_until([&] {
    return count("not opened: image too costly to decode: 8192x8192 in 499 scans") == links.size();
  })) << log_text();
  EXPECT_TRUE(test_support::wait_until([&] {
    return test_support::visible_window("Orvel Shot Toast", dir_.path() / "search.txt").has_value();
  })) << log_text();
  EXPECT_EQ(count("package editor of"), 0u) << log_text();
  ASSERT_TRUE(app_->running());
}

}  // namespace
