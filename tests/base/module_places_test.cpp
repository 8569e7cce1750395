// Where modules load from, with a real program copied about as users move
// programs: only the program's own folders (lib/ beside its bin/, its own
// folder, and the build's copy while it runs inside that build), never the
// loader's search path; and a file there that another user owns or may
// change, or that is no regular file, is refused before it is loaded, so
// that code it holds never runs: a module whose constructor leaves a mark
// shows it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kProbe = GLIMARA_TEST_MODULE_PROBE;
const fs::path kModules = fs::path(GLIMARA_TEST_MODULE_PROBE).parent_path();
constexpr const char* kName = "libglimara_test_module_good.so";

fs::path module_file(const std::string& kind) {
  return fs::path(GLIMARA_TEST_MODULE_DIR) / ("libglimara_test_module_" + kind + ".so");
}

class ModulePlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(lib());
    fs::create_directories(search());
    fs::copy_file(kProbe, bin() / "probe");
    test_support::set_env("GLIMARA_TEST_MODULE_MARK", mark().string());
  }

  fs::path tree() const { return dir_.path() / "deep" / "folder" / "Glimara tree"; }
  fs::path bin() const { return tree() / "bin"; }
  fs::path lib() const { return tree() / "lib"; }
  fs::path search() const { return dir_.path() / "search"; }
  fs::path mark() const { return dir_.path() / "mark"; }

  // A copy of the test module `kind` at `at`, with `mode`.
  static void place(const std::string& kind, const fs::path& at, fs::perms mode) {
    fs::copy_file(module_file(kind), at, fs::copy_options::overwrite_existing);
    fs::permissions(at, mode);
  }

  // Runs `program`; what it printed, standard error included.
  std::string run(const fs::path& program) {
    auto [code, out] = test_support::run_tool({program.string()}, dir_.path() / "probe.txt");
    EXPECT_EQ(code, 0) << out;
    return out;
  }

  test_support::EnvGuard env_{"LD_LIBRARY_PATH", "GLIMARA_TEST_MODULE_MARK"};
  test_support::TempDir dir_{"module-places"};
};

constexpr fs::perms kOwn = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;

// The control: the marking module, where it may load from, loads and runs.
// Without it a refusal below could be a module that never runs at all.
TEST_F(ModulePlaces, TheProgramsOwnFoldersServeAndTheBuildsCopyOnlyItsOwnBuild) {
  place("ctor", lib() / kName, kOwn);
  EXPECT_NE(run(bin() / "probe").find("loaded ctor"), std::string::npos);
  EXPECT_TRUE(fs::exists(mark())) << "the marking module does run once loaded";
  fs::remove(mark());

  // Beside the program itself (a program moved with its module).
  fs::remove(lib() / kName);
  place("good", bin() / kName, kOwn);
  EXPECT_NE(run(bin() / "probe").find("loaded good"), std::string::npos);

  // Inside the build it was built in, the build's copy serves.
  EXPECT_NE(run(kProbe).find("loaded good"), std::string::npos);
}

TEST_F(ModulePlaces, AModuleOnTheSearchPathNeverRuns) {
  place("ctor", search() / kName, kOwn);
  test_support::set_env("LD_LIBRARY_PATH", search().string());
  const std::string out = run(bin() / "probe");
  EXPECT_NE(out.find("unavailable: " + std::string(kName) + " not found in Glimara's own folders"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(lib().string()), std::string::npos) << "it says where it looked: " << out;
  EXPECT_FALSE(fs::exists(mark())) << out;

  // With the program's own module in place, that one loads and the one on
  // the search path still never runs.
  place("good", lib() / kName, kOwn);
  EXPECT_NE(run(bin() / "probe").find("loaded good"), std::string::npos);
  EXPECT_FALSE(fs::exists(mark()));
}

// Files in the program's own folder that are not safe to load: each is
// refused by name, before loading, and its code never runs.
TEST_F(ModulePlaces, AnUnsafeFileIsRefusedByNameBeforeItLoads) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"group-writable", [](const fs::path& at) { place("ctor", at, kOwn | fs::perms::group_write); },
       "may be changed by other users"},
      {"writable by anyone", [](const fs::path& at) { place("ctor", at, kOwn | fs::perms::others_write); },
       "may be changed by other users"},
      {"another user's",
       [](const fs::path& at) {
         place("ctor", at, kOwn);
         // Run as root, the test can hand it over; otherwise a file of
         // another user cannot be made here, and the case is left out.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         }
       },
       "belongs to another user (uid 65534)"},
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.what == "another user's" && ::geteuid() != 0) continue;
    const fs::path at = lib() / kName;
    fs::remove(at);
    fs::remove(mark());
    c.make(at);
    const std::string out = run(bin() / "probe");
    EXPECT_NE(out.find("refused to load " + at.string() + " " + c.says), std::string::npos) << out;
    EXPECT_NE(out.find("unavailable: " + at.string() + " " + c.says), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(mark())) << "its constructor ran: " << out;
  }
}

}  // namespace
