// Glimara's executable: everything happens in orvel_ui::run (one instance,
// the process-wide services, the event loop); its answer is the exit status.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/process.hpp"
#include "launcher/bootstrap.hpp"
#include "launcher/wiring.hpp"
#include "ui/shell/launch.hpp"
#include "ui/windows/shot_record/shot_memory.hpp"
#include "updater/signing.hpp"

#ifndef GLIMARA_UPDATE_PUBLIC_KEY
#define GLIMARA_UPDATE_PUBLIC_KEY ""
#endif

int main(int argc, char** argv) {
  // A peer that went away (the X server, a second instance) is an error
  // value, not a signal.
  orvel_base::ignore_broken_pipes();
  // Before any thread starts: shots' large buffers go back to the system.
  orvel_ui::windows::tune_allocator_for_shots();
  // Start-up housekeeping that touches shared files (the desktop entry and
  // link handler, the wallpaper leftovers) happens in run(), once this
  // process is known to be the one instance. Started by the front, the
  // desktop entry names the front.
  std::optional<std::filesystem::path> front;
  if (const char* f = std::getenv("GLIMARA_FRONT"); f && f[0] == '/') front = f;
  ::unsetenv("GLIMARA_FRONT");
  orvel_launcher::install_wiring();
  orvel_updater::signing::install_release_key(GLIMARA_UPDATE_PUBLIC_KEY);
  return orvel_ui::run(argc, argv, [front] { orvel_launcher::bootstrap(front); });
}
