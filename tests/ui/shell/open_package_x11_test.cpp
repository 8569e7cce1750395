// The real glimara binary asked by Ctrl+O for hand-made packages of a few
// kilobytes that name far more than it may hold: it stays up, keeps the
// editor it had, and says why the file did not open.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <QtGui/QImage>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"
#include "support/zip_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Child;
using namespace std::chrono_literals;

// The first 33 bytes of a PNG of `width` x `height`: its header, all a
// package's measure reads.
std::string png_header(uint32_t width, uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  const auto be32 = [](std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  std::string chunk = "IHDR";
  be32(chunk, width);
  be32(chunk, height);
  chunk += std::string("\x08\x06\x00\x00\x00", 5);
  be32(out, 13);
  out += chunk;
  be32(out, static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()))));
  return out;
}

using test_support::write_zip;

class OpenPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::prepare_app_home(home());
    auto s = test_support::quiet_app_settings();
    ASSERT_TRUE(s.save());
  }

  fs::path home() const { return dir_.path(); }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  int tool_ok(const std::vector<std::string>& args) {
    return test_support::run_tool(args, home() / "tool.txt").first;
  }
  std::optional<std::string> visible_window(const std::string& title) {
    return test_support::visible_window(title, home() / "tool.txt");
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"open-package"};
  std::optional<Child> app_;
};

TEST_F(OpenPackage, CtrlOOfAPackagePastTheLimitsSaysWhyAndTheApplicationStaysUp) {
  // A 16384 x 8192 picture (512 MiB decoded) in about a kilobyte, and a
  // document naming one small picture twenty thousand times.
  const fs::path huge = home() / "huge.snip";
  write_zip(huge, {{"project.json", R"({"meta": {"canvas": {"width": 0, "height": 0}},
                                       "background": {"src": "background.png"}})"},
                   {"background.png", png_header(16384, 8192)}});
  std::string captures;
  for (int i = 0; i < 20000; ++i) captures += std::string(i ? "," : "") + R"({"src": "background.png"})";
  const fs::path layered = home() / "layered.snip";
  QImage small(8, 8, QImage::Format_ARGB32);
  small.fill(Qt::red);
  ASSERT_TRUE(small.save(QString::fromStdString((home() / "small.png").string())));
  write_zip(layered, {{"project.json", R"({"meta": {"canvas": {"width": 0, "height": 0}},
                                          "background": {"src": "background.png"}, "captures": [)" +
                                           captures + "]}"},
                      {"background.png", test_support::read_file(home() / "small.png")}});

  QImage picture(600, 400, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  const fs::path png = home() / "picture.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
  app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
  ASSERT_TRUE(test_support::wait_until([&] {
    return log_text().find("---- app launched ----") != std::string::npos;
  })) << test_support::read_file(home() / "app.txt");
  ASSERT_EQ(
      tool_ok({test_support::kGlimaraBinary.string(), "glimara://open-annotate?filepath=" + png.string()}),
      0);
  std::optional<std::string> editor;
  ASSERT_TRUE(test_support::wait_until([&] { return (editor = visible_window("Annotate")).has_value(); }))
      << log_text();

  struct Case {
    fs::path package;
    const char* said;
  };
  const Case cases[] = {
      {huge, "This annotation file’s pictures are too large to open"},
      {layered, "This annotation file has more than 256 layers; it can’t be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package.filename().string());
    ASSERT_EQ(tool_ok({"xdotool", "windowfocus", "--sync", *editor}), 0);
    ASSERT_EQ(tool_ok({"xdotool", "key", "--window", *editor, "ctrl+o"}), 0);
    std::optional<std::string> panel;
    ASSERT_TRUE(test_support::wait_until([&] { return (panel = visible_window("Open")).has_value(); }))
        << log_text();
    ASSERT_EQ(tool_ok({"xdotool", "windowfocus", "--sync", *panel}), 0);
    ASSERT_EQ(tool_ok({"xdotool", "type", "--delay", "20", c.package.string()}), 0);
    ASSERT_EQ(tool_ok({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(test_support::wait_until([&] {
      const std::string log = log_text();
      return log.find("open " + c.package.string() + " refused") != std::string::npos &&
             log.find(c.said) != std::string::npos;
    })) << log_text();
    EXPECT_TRUE(test_support::wait_until([&] { return visible_window("Orvel Shot Toast").has_value(); }));
    EXPECT_EQ(::kill(app_->pid(), 0), 0) << "the application is still running";
    EXPECT_TRUE(visible_window("Annotate").has_value()) << "the editor it had is still open";
  }
  ::kill(app_->pid(), SIGTERM);
  app_->wait();
}

}  // namespace
