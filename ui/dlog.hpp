// The process's one diagnostics writer.
//
// Every line is kept in a ring of the last 64 lines (breadcrumbs for crash
// reports). While verbose logging is on, each line is also written to standard
// error and appended to $XDG_STATE_HOME/Glimara/glimara.log as
// "[orvel +1.234s] message"; the file is opened on the first verbose line and
// kept open for the rest of the process. Writing never fails towards the
// caller: a log file that cannot be made is simply not written.
//
// Callable from any thread. Callers keep secrets out of the messages.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_ui::dlog {

// Writes one line. This is also the sink the lower layers are given.
void log(std::string_view message);

// Writes the session header "======== session start pid=N log=PATH ========"
// while verbose logging is on; does nothing otherwise.
void begin_session();

// The lines in the ring, oldest first; each is the timestamp, a blank and the
// message.
std::vector<std::string> breadcrumbs();

// For the crash handler, which may not wait or allocate: calls `visit` with
// each ring line (oldest first) only when the ring's lock is free right now;
// false, without a call, when another thread holds it.
bool try_visit_breadcrumbs(void (*visit)(const char* text, size_t size, void* context), void* context);

// For tests: holds the ring's lock until `release` is called.
void hold_ring_lock_for_tests();
void release_ring_lock_for_tests();

// $XDG_STATE_HOME/Glimara/glimara.log; nothing without a home folder and
// without XDG_STATE_HOME.
std::optional<std::filesystem::path> log_path();

// Switches the copy to standard error and the log file on or off.
void set_verbose(bool on);
bool verbose();

// The timestamp text of a line written `since_start` after the first line of
// the process: "+12.345s"; a negative span counts as zero.
std::string timestamp_text(std::chrono::steady_clock::duration since_start);

}  // namespace orvel_ui::dlog
