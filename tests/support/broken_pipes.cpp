// Every test binary runs like the application: a write to a peer that went
// away (an X server stopped at exit, a sound server) is an error value, never
// a SIGPIPE that kills the process after its tests passed.
#include <csignal>

namespace {

const bool broken_pipes_ignored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace
