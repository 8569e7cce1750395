#pragma once

#include <optional>
#include <string>

// Process-wide settings every Glimara program makes once at start.
namespace orvel_base {

// A write to a connection whose peer is gone (an X server or a sound server
// that went away) then fails with an error value instead of ending the
// process with SIGPIPE. Safe to call more than once.
void ignore_broken_pipes();

// The GLIBC_TUNABLES value (given `current`, which may be null) that also
// has malloc ask for transparent huge pages on the memory it maps; none
// when `current` already says whether to. A picture of a 4K screen is 33 MB
// mapped afresh for each output, and on a virtual machine the first touch
// of each 4 KiB page traps: an export spent more time faulting than
// composing. The setting is read when a process starts, so the program that
// starts the application sets it.
std::optional<std::string> tunables_with_huge_pages(const char* current);

}  // namespace orvel_base
