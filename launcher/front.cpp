// The program the desktop runs for every launch and every link. It links no
// GUI library: when an instance already runs, it hands the links over on the
// instance's socket and ends (a few milliseconds); only when this process
// must become the instance does it turn into the application proper
// (exec of "glimara-app" beside it, same process, same arguments), which
// then claims the instance with the usual waits.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/shell/instance_wire.hpp"
#include "updater/supervise.hpp"

namespace {

namespace fs = std::filesystem;

// The application beside this program, else where the build put it.
fs::path application(const fs::path& self) {
  const fs::path beside = self.parent_path() / "glimara-app";
  if (::access(beside.c_str(), X_OK) == 0) return beside;
#ifdef GLIMARA_APP_BUILT
  return GLIMARA_APP_BUILT;
#else
  return beside;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // The previous release hands over to the one it has just installed.
  namespace sv = orvel_updater::supervise;
  if (argc == 6 && argv[1] == sv::kFinishUpdateArg) {
    sv::HandOver h;
    h.old_pid = std::strtol(argv[2], nullptr, 10);
    h.root = argv[3];
    h.previous_tree = argv[4];
    h.state_path = argv[5];
    return sv::finish_update(h) == sv::Outcome::Launched ? 0 : 1;
  }
  namespace si = orvel_ui::single_instance;
  const std::vector<std::string> urls = si::url_arguments(argc, argv);
  // Refused here, before connecting: the instance would hang up on it.
  if (auto refusal = si::link_too_long(urls)) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    return 1;
  }
  const si::Reach reach = si::try_hand_off(urls, si::link_origin(argc, argv));
  if (reach == si::Reach::HandedOff) return 0;
  if (reach == si::Reach::Unanswered) {
    // The instance has the links: a caller that retries on a failure would
    // run them twice.
    std::fputs(si::kUnansweredLine, stderr);
    return 0;
  }
  if (reach == si::Reach::Refused) {
    std::fputs("glimara: the running instance refused the links\n", stderr);
    return 1;
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // The desktop entry names this program, not the application behind it.
  if (!ec) ::setenv("GLIMARA_FRONT", self.c_str(), 1);
  const fs::path app = application(self);
  ::execv(app.c_str(), argv);
  std::fprintf(stderr, "glimara: cannot start %s: %s\n", app.c_str(), std::strerror(errno));
  return 1;
}
