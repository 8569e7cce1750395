// The real glimara binary making itself a desktop application in a home of
// its own: a desktop entry that desktop-file-validate accepts, the default
// handler of glimara: links, icons in the hicolor theme, nothing rewritten on
// a second start, links opened with xdg-open reaching the running instance,
// and an unusable data folder (or no tray host) that still leaves the
// application running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBinary = test_support::kGlimaraBinary;
using test_support::Child;
using test_support::wait_until;

// Runs a tool to its end; its exit code and output.
std::pair<int, std::string> run(const std::vector<std::string>& args, const fs::path& output) {
  return test_support::run_tool(args, output);
}

// Width and height from a PNG's header.
std::pair<uint32_t, uint32_t> png_size(const fs::path& path) {
  const std::string b = test_support::read_file(path);
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
  };
  return {be(16), be(20)};
}

struct Stamp {
  ino_t inode = 0;
  int64_t mtime_ns = 0;
  bool operator==(const Stamp&) const = default;
};
Stamp stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

class ShellBootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
    test_support::prepare_app_home(dir_.path());
    // A desktop of no known kind: xdg-utils then take their generic paths.
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
      test_support::set_env(name, std::nullopt);
  }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path entry() const { return data() / "applications" / "glimara.desktop"; }
  fs::path out(const std::string& name) const { return dir_.path() / name; }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(dir_.path())); }
  // Starts the application and waits for its launch to finish, the
  // tidying beside it (the desktop entry, the icons) included.
  std::unique_ptr<Child> start(const fs::path& binary, const std::string& name) {
    const size_t launched_before = count("---- app launched ----");
    const size_t tidied_before = count("launch: tidied");
    auto child = std::make_unique<Child>(std::vector<std::string>{binary.string()}, out(name));
    EXPECT_TRUE(wait_until([&] {
      return (count("---- app launched ----") > launched_before && count("launch: tidied") > tidied_before) ||
             !child->running();
    })) << test_support::read_file(out(name));
    return child;
  }
  size_t count(const std::string& needle) const { return test_support::count_in(log_text(), needle); }

  test_support::PrivateXServer x_;
  test_support::EnvGuard env_{"HOME",
                              "XDG_CONFIG_HOME",
                              "XDG_DATA_HOME",
                              "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR",
                              "XDG_CURRENT_DESKTOP",
                              "DESKTOP_SESSION",
                              "KDE_FULL_SESSION",
                              "GNOME_DESKTOP_SESSION_ID"};
  test_support::TempDir dir_{"shell2-bootstrap"};
};

TEST_F(ShellBootstrap, EntryIconsAndLinkHandlerAndNothingRewrittenOnASecondStart) {
  // An earlier version made itself the handler of two schemes it never
  // opens; another program shares one of them, and a third is not ours.
  const fs::path mimeapps = dir_.path() / ".config" / "mimeapps.list";
  fs::create_directories(mimeapps.parent_path());
  {
    std::FILE* f = std::fopen(mimeapps.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "[Default Applications]\n"
        "x-scheme-handler/pelmora=glimara.desktop;\n"
        "x-scheme-handler/orvel=other.desktop;glimara.desktop;\n"
        "x-scheme-handler/kept=kept.desktop;\n",
        f);
    std::fclose(f);
  }
  auto first = start(kBinary, "first.txt");
  ASSERT_TRUE(first->running()) << test_support::read_file(out("first.txt"));

  ASSERT_TRUE(fs::exists(entry()));
  const std::string text = test_support::read_file(entry());
  EXPECT_NE(text.find("Exec=" + kBinary.string() + " --link %u\n"), std::string::npos) << text;
  // The one scheme it opens, and its shot files: no other scheme.
  EXPECT_NE(text.find("MimeType=x-scheme-handler/glimara;application/x-glimara-shot;\n"), std::string::npos)
      << text;
  const std::string handlers = test_support::read_file(mimeapps);
  EXPECT_EQ(handlers.find("pelmora"), std::string::npos) << handlers;
  EXPECT_NE(handlers.find("\nx-scheme-handler/orvel=other.desktop;\n"), std::string::npos) << handlers;
  EXPECT_NE(handlers.find("\nx-scheme-handler/kept=kept.desktop;\n"), std::string::npos) << handlers;
  EXPECT_NE(handlers.find("x-scheme-handler/glimara=glimara.desktop"), std::string::npos) << handlers;
  EXPECT_NE(text.find("Name[zh_CN]=显示录制条\n"), std::string::npos) << text;

  auto [valid, report] = run({"desktop-file-validate", entry().string()}, out("validate.txt"));
  EXPECT_EQ(valid, 0) << report;
  EXPECT_EQ(report, "");
  auto [queried, handler] =
      run({"xdg-mime", "query", "default", "x-scheme-handler/glimara"}, out("query.txt"));
  EXPECT_EQ(queried, 0);
  EXPECT_EQ(handler, "glimara.desktop\n");

  const fs::path hicolor = data() / "icons" / "hicolor";
  EXPECT_TRUE(fs::exists(data() / "Glimara" / "logo-fine.png"));
  for (uint32_t side : {16u, 32u, 64u, 128u, 256u, 512u}) {
    const std::string dir = std::to_string(side) + "x" + std::to_string(side);
    EXPECT_EQ(png_size(hicolor / dir / "apps" / "glimara.png"), std::make_pair(side, side)) << dir;
  }
  EXPECT_TRUE(fs::exists(data() / "mime" / "packages" / "glimara.xml"));

  // The running instance: a link opened through the desktop reaches it.
  auto [opened, said] = run({"xdg-open", "glimara://open-history"}, out("open.txt"));
  EXPECT_EQ(opened, 0) << said;
  EXPECT_TRUE(wait_until([&] { return count("url scheme: open glimara://open-history") == 1; }))
      << log_text();

  // A link with a line break cannot forge a log line of its own.
  auto [handed, _] = run({kBinary.string(), "glimara://pin?filepath=/x\nforged line"}, out("handoff.txt"));
  EXPECT_EQ(handed, 0);
  EXPECT_TRUE(wait_until([&] {
    return count("url scheme: open glimara://pin?filepath=/x\\nforged line") == 1;
  })) << log_text();
  EXPECT_EQ(log_text().find("\nforged line"), std::string::npos);

  // A second start from the same place: nothing on disk changes.
  first->stop();
  const std::vector<fs::path> files = {
      entry(), data() / "Glimara" / "logo-fine.png", hicolor / "16x16" / "apps" / "glimara.png",
      hicolor / "512x512" / "apps" / "glimara.png", dir_.path() / ".config" / "mimeapps.list"};
  std::vector<Stamp> before;
  for (const auto& f : files) before.push_back(stamp(f));
  auto second = start(kBinary, "second.txt");
  EXPECT_TRUE(second->running());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(stamp(files[i]), before[i]) << files[i];

  // A missing icon size comes back; the rest stay as they are.
  second->stop();
  fs::remove(hicolor / "64x64" / "apps" / "glimara.png");
  auto third = start(kBinary, "third.txt");
  EXPECT_EQ(png_size(hicolor / "64x64" / "apps" / "glimara.png"), std::make_pair(64u, 64u));
  EXPECT_EQ(stamp(files[3]), before[3]);
}

// A hard link keeps an odd name as the path the process runs from.
fs::path linked_binary(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path odd = dir / "glimara";
  std::error_code ec;
  fs::create_hard_link(kBinary, odd, ec);
  if (ec) fs::copy_file(kBinary, odd, ec);
  return ec ? fs::path() : odd;
}

TEST_F(ShellBootstrap, PathsWithSpacesQuotesAndPercentSurviveTheExecKey) {
  const fs::path odd = linked_binary(dir_.path() / "odd $dir \"q\" `b` \\s");
  ASSERT_FALSE(odd.empty());
  auto app = start(odd, "odd.txt");
  ASSERT_TRUE(app->running()) << test_support::read_file(out("odd.txt"));
  std::string text = test_support::read_file(entry());
  auto [valid, report] = run({"desktop-file-validate", entry().string()}, out("validate.txt"));
  EXPECT_EQ(valid, 0) << report << text;
  EXPECT_EQ(report, "");
  // Quoted, the four special characters escaped, and the backslashes
  // doubled once more for the string value.
  std::string expected = "Exec=\"" + dir_.path().string() +
                         "/odd \\\\$dir \\\\\"q\\\\\" \\\\`b\\\\` \\\\\\\\s/glimara\" --link %u\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text << "\nwanted: " << expected;

  // GLib's reading of the key finds the executable and starts it with the
  // link, which goes on to the running instance.
  auto [opened, said] =
      run({"gio", "launch", entry().string(), "glimara://open-settings?tab=general"}, out("open.txt"));
  EXPECT_EQ(opened, 0) << said;
  EXPECT_TRUE(wait_until([&] { return count("url scheme: open glimara://open-settings?tab=general") == 1; }))
      << log_text();

  // A "%" is doubled so that it is never read as a field code.
  app->stop();
  const fs::path percent = linked_binary(dir_.path() / "100%u");
  ASSERT_FALSE(percent.empty());
  auto again = start(percent, "percent.txt");
  text = test_support::read_file(entry());
  EXPECT_NE(text.find("Exec=" + dir_.path().string() + "/100%%u/glimara --link %u\n"), std::string::npos)
      << text;
  auto [valid2, report2] = run({"desktop-file-validate", entry().string()}, out("validate2.txt"));
  EXPECT_EQ(valid2, 0) << report2;
}

TEST_F(ShellBootstrap, AnUnusableDataFolderStillLetsTheApplicationRun) {
  // A file where the data folder should be: nothing can be created below it.
  std::FILE* f = std::fopen(data().c_str(), "w");
  std::fclose(f);
  auto app = start(kBinary, "blocked.txt");
  EXPECT_TRUE(app->running()) << test_support::read_file(out("blocked.txt"));
  EXPECT_NE(test_support::read_file(out("blocked.txt")).find("could not write"), std::string::npos)
      << test_support::read_file(out("blocked.txt"));
  EXPECT_TRUE(fs::is_regular_file(data()));
  // No tray host runs on this display: the application says so once and goes on.
  EXPECT_EQ(count("status item: no system tray"), 1u) << log_text();
}

}  // namespace
