// Crash reports from child processes that really crash: a segmentation
// fault, an abort, an uncaught exception, and a crash while another thread
// holds the log ring. Each child is a fresh copy of this program (a
// "threadsafe" death test) writing into a shared scratch folder; the parent
// reads the reports back.
#include "ui/shell/crash.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/json.hpp"
#include "support/sandbox.hpp"
#include "ui/dlog.hpp"

namespace {

namespace fs = std::filesystem;
namespace crash = orvel_ui::crash;
using test_support::mode_of;

class ShellCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test_support::set_env("XDG_STATE_HOME", (scratch_.path() / "state").string());
    test_support::set_env("HOME", scratch_.path().string());
  }
  fs::path pending() const { return scratch_.path() / "state" / "Orvel" / "crashes" / "pending"; }

  // Sets up reporting in the child, leaves two log lines and a screen size.
  static void arm() {
    orvel_app::settings::AdvancedSettings advanced;
    crash::init(advanced);
    orvel_ui::dlog::log("shot capture: begin");
    orvel_ui::dlog::log("quote \" and backslash \\ survive");
    crash::note_screen_size(1920, 1080);
  }

  // The one report in pending, parsed.
  orvel_core::json::Value only_report() {
    auto files = crash::pending_artifacts();
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return {};
    EXPECT_EQ(mode_of(files[0]), "600");
    auto parsed = orvel_core::json::parse(test_support::read_file(files[0]));
    EXPECT_TRUE(parsed) << test_support::read_file(files[0]);
    return parsed ? *parsed : orvel_core::json::Value{};
  }

  static std::string text(const orvel_core::json::Value& v, const char* key) {
    const auto* f = v.find(key);
    return f && f->is_string() ? f->as_string() : std::string("<missing>");
  }

  test_support::EnvGuard env_{"XDG_STATE_HOME", "HOME"};
  test_support::SharedScratch scratch_{"crash"};
};

// PRETTY_NAME of /etc/os-release, quotes removed.
std::string os_release_pretty_name() {
  std::istringstream in(test_support::read_file("/etc/os-release"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string v = line.substr(12);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return "<none>";
}

// Whether addr2line finds `function` at one of the backtrace's offsets in
// `binary`.
bool frames_name_function(const std::string& backtrace, const std::string& binary,
                          const std::string& function) {
  std::string command = "addr2line -f -C -e '" + binary + "'";
  const std::string marker = " " + binary + "+0x";
  for (size_t at = backtrace.find(marker); at != std::string::npos; at = backtrace.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    size_t end = start;
    while (end < backtrace.size() && std::isxdigit(static_cast<unsigned char>(backtrace[end]))) ++end;
    command += " 0x" + backtrace.substr(start, end - start);
  }
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out.find(function) != std::string::npos;
}

// A write to a page that allows no access (address 0 may be mapped in some
// sandboxes, so a null write is not a sure fault).
[[gnu::noinline]] void segfault() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  int* volatile target = static_cast<int*>(page);
  *target = 1;
}

TEST_F(ShellCrash, SegfaultLeavesAPrivateReportWithTheDocumentedFields) {
  EXPECT_EXIT(
      {
        arm();
        segfault();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(mode_of(pending()), "700");
  EXPECT_EQ(mode_of(pending().parent_path()), "700");
  EXPECT_EQ(mode_of(pending().parent_path() / "uploaded"), "700");
  const auto report = only_report();
  ASSERT_TRUE(report.is_object());
  const std::vector<std::string> keys = {"event_id",    "session_id",    "timestamp",      "crash_type",
                                         "app_version", "git_sha",       "os_version",     "arch",
                                         "cpu",         "gpu",           "memory_bytes",   "locale",
                                         "screen_size", "panic_message", "panic_location", "backtrace",
                                         "breadcrumbs"};
  std::vector<std::string> got;
  for (const auto& m : report.members()) got.push_back(m.key);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(text(report, "crash_type"), "panic");
  EXPECT_EQ(text(report, "app_version"), "0.1.0");
  EXPECT_NE(text(report, "panic_message").find("SIGSEGV"), std::string::npos);
  EXPECT_TRUE(report.find("panic_location")->is_null());
  // The machine's own facts, not fixed texts: uname's machine and the
  // system's name from /etc/os-release, read here independently.
  utsname machine{};
  ASSERT_EQ(::uname(&machine), 0);
  EXPECT_EQ(text(report, "arch"), machine.machine);
  EXPECT_EQ(text(report, "os_version"), os_release_pretty_name());
  EXPECT_NE(text(report, "os_version"), "unknown");
  EXPECT_GT(report.find("memory_bytes")->as_unsigned(), 0u);
  const auto& size = report.find("screen_size")->items();
  ASSERT_EQ(size.size(), 2u);
  EXPECT_EQ(size[0].as_unsigned(), 1920u);
  EXPECT_EQ(size[1].as_unsigned(), 1080u);
  // "{ms hex}-{pid}" for both ids, the timestamp the same instant in decimal.
  const std::string id = text(report, "event_id");
  const auto dash = id.find('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_EQ(std::to_string(std::stoull(id.substr(0, dash), nullptr, 16)), text(report, "timestamp"));
  EXPECT_EQ(crash::pending_artifacts()[0].filename(), "panic-" + id + ".json");
  // The backtrace names the mapped file and offset of each frame, so that the
  // faulting function can be found again after the process is gone.
  const std::string backtrace = text(report, "backtrace");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(backtrace.find(" " + self + "+0x"), std::string::npos) << backtrace;
  EXPECT_TRUE(frames_name_function(backtrace, self, "segfault")) << backtrace;
  const auto& crumbs = report.find("breadcrumbs")->items();
  ASSERT_GE(crumbs.size(), 2u);
  EXPECT_NE(crumbs[crumbs.size() - 2].as_string().find("shot capture: begin"), std::string::npos);
  EXPECT_NE(crumbs.back().as_string().find("quote \" and backslash \\ survive"), std::string::npos);
}

TEST_F(ShellCrash, AbortAndUncaughtExceptionEachLeaveOneReport) {
  struct Case {
    const char* name;
    std::function<void()> crash;
    const char* message;
  };
  const Case cases[] = {
      {"abort", [] { std::abort(); }, "SIGABRT"},
      {"exception", [] { throw std::runtime_error("settings file vanished"); }, "settings file vanished"},
      {"non-text exception", [] { throw 42; }, "unknown panic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pending());
    EXPECT_EXIT(
        {
          arm();
          std::thread t(c.crash);  // an exception escaping a thread ends in terminate
          t.join();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const auto report = only_report();
    EXPECT_NE(text(report, "panic_message").find(c.message), std::string::npos)
        << text(report, "panic_message");
  }
}

// The ring is taken only when free: a crash while another thread holds it
// still writes its report, without the lines, and does not hang.
TEST_F(ShellCrash, CrashWhileTheLogRingIsHeldStillReports) {
  EXPECT_EXIT(
      {
        arm();
        std::thread holder([] {
          orvel_ui::dlog::hold_ring_lock_for_tests();
          while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        holder.detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        segfault();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const auto report = only_report();
  EXPECT_TRUE(report.find("breadcrumbs")->is_array());
  EXPECT_TRUE(report.find("breadcrumbs")->items().empty());
}

TEST_F(ShellCrash, TwoReportsOfOneMillisecondKeepTheirOwnFiles) {
  EXPECT_EXIT(
      {
        arm();
        crash::write_panic_report("first");
        crash::write_panic_report("second");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<std::string> messages;
  for (const auto& file : crash::pending_artifacts()) {
    EXPECT_EQ(mode_of(file), "600");
    auto parsed = orvel_core::json::parse(test_support::read_file(file));
    ASSERT_TRUE(parsed);
    messages.push_back(text(*parsed, "panic_message"));
  }
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"first", "second"}));
}

// The system facts are read once, when reporting is set up: a crash reports
// what held then, not what the environment says later.
TEST_F(ShellCrash, FactsAreThoseGatheredAtInit) {
  EXPECT_EXIT(
      {
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "zh_CN.UTF-8", 1);
        orvel_app::settings::AdvancedSettings advanced;
        crash::init(advanced);
        ::setenv("LANG", "de_DE.UTF-8", 1);
        crash::write_panic_report("later");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const auto report = only_report();
  EXPECT_EQ(text(report, "locale"), "zh_CN.UTF-8");
  EXPECT_EQ(text(report, "panic_message"), "later");
}

// A handler someone installed before us still runs after the report is
// written (here it ends the process with its own code).
TEST_F(ShellCrash, EarlierSignalHandlerRunsAfterTheReport) {
  EXPECT_EXIT(
      {
        struct sigaction earlier {};
        earlier.sa_handler = [](int) { ::_exit(42); };
        sigemptyset(&earlier.sa_mask);
        ::sigaction(SIGSEGV, &earlier, nullptr);
        arm();
        segfault();
      },
      ::testing::ExitedWithCode(42), "");
  const auto report = only_report();
  EXPECT_NE(text(report, "panic_message").find("SIGSEGV"), std::string::npos);
}

// A pending folder removed after init is made again (0700) by the handler,
// and a crash before the screen size is known reports [0, 0].
TEST_F(ShellCrash, MissingPendingFolderAndUnknownScreenSize) {
  EXPECT_EXIT(
      {
        orvel_app::settings::AdvancedSettings advanced;
        crash::init(advanced);
        fs::remove_all(crash::crashes_root());
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(mode_of(pending()), "700");
  EXPECT_EQ(mode_of(pending().parent_path()), "700");
  const auto report = only_report();
  ASSERT_TRUE(report.is_object());
  ASSERT_NE(report.find("screen_size"), nullptr);
  const auto& size = report.find("screen_size")->items();
  ASSERT_EQ(size.size(), 2u);
  EXPECT_EQ(size[0].as_unsigned(), 0u);
  EXPECT_EQ(size[1].as_unsigned(), 0u);
}

TEST_F(ShellCrash, DisabledReportingCreatesNothing) {
  EXPECT_EXIT(
      {
        orvel_app::settings::AdvancedSettings advanced;
        advanced.crash_reporting = false;
        const bool started = crash::init(advanced);
        auto crumbs = orvel_ui::dlog::breadcrumbs();
        const bool logged = !crumbs.empty() && crumbs.back().find("crash: disabled") != std::string::npos;
        std::_Exit(!started && logged && !fs::exists(crash::crashes_root()) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(pending().parent_path()));
}

}  // namespace
