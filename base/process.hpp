#pragma once

// Process-wide settings every Glimara program makes once at start.
namespace orvel_base {

// A write to a connection whose peer is gone (an X server or a sound server
// that went away) then fails with an error value instead of ending the
// process with SIGPIPE. Safe to call more than once.
void ignore_broken_pipes();

}  // namespace orvel_base
