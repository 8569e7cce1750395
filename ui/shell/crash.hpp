// Crash reports: every fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) and every uncaught exception leaves one JSON report
// "panic-{event id}.json" in the pending folder of the crash root
// ($XDG_STATE_HOME/Orvel/crashes), for upload at the next start.
//
// The report is written from inside the crash, so the handler only uses
// open/write on buffers formatted at `init` (system facts are gathered once
// there), reads the screen size from atomics, and takes the log ring only
// when it is free. Reports are 0600 in 0700 folders. No minidump handler
// exists on this platform; the JSON report is the whole record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings/advanced.hpp"

namespace orvel_ui::crash {

// Installs the handlers when the advanced setting crash_reporting is on
// ("crash: disabled" and nothing else otherwise). Answers whether a native
// minidump handler was started, which never happens here.
bool init(const orvel_app::settings::AdvancedSettings& advanced);

// The size of the primary display in logical pixels, for later reports.
void note_screen_size(uint32_t width, uint32_t height);

// $XDG_STATE_HOME/Orvel/crashes ("." without a home folder).
std::filesystem::path crashes_root();

// The .json files of the pending folder, sorted by path and reversed; empty
// when the folder cannot be read.
std::vector<std::filesystem::path> pending_artifacts();

// Writes a report for `message` as the crash handler does, and goes on
// (the handler's writer, exposed for tests: two reports of one millisecond
// get two files).
void write_panic_report(const char* message);

// The fixed word of every report's crash_type.
inline constexpr const char* kCrashType = "panic";

// The facts gathered at init (exposed for tests): "Debian GNU/Linux 12
// (bookworm)" from /etc/os-release, uname's machine, the CPU model, the
// physical memory and the locale.
struct SystemFacts {
  std::string os_version;
  std::string arch;
  std::string cpu;
  std::string gpu;
  uint64_t memory_bytes = 0;
  std::string locale;
};
SystemFacts gather_system_facts();

// The session id ("{ms hex}-{pid}") and the source revision.
const std::string& session_id();
const std::string& git_sha();

}  // namespace orvel_ui::crash
