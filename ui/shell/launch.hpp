// The launch step, the quit path and the process start-up that leads to them.
//
// `orvel_ui::run` is the application's entry: one instance, the process-wide
// switches, crash reporting, the URL channel, the Qt application, and the
// launch step inside the event loop. Quitting always goes through
// `state::prepare_quit` (a running take is stopped and saved) and
// `shell::begin_native_quit`, whose watchdog ends a stalled quit.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "ui/shell/instance_wire.hpp"

namespace orvel_ui {

// The application's entry point; returns the process exit status.
// `register_desktop_entry` makes the program a desktop application (entry,
// icons, link handler); only the process that becomes the instance runs it.
int run(int argc, char** argv, std::function<void()> register_desktop_entry = {});

// A link as it reached the application, and by which route.
struct ReceivedLink {
  std::string text;
  single_instance::LinkOrigin origin = single_instance::LinkOrigin::App;
};
using UrlSender = orvel_core::Sender<ReceivedLink>;
using UrlReceiver = orvel_core::Receiver<ReceivedLink>;

namespace shell {

// The launch step, run once on the UI thread when the event loop starts.
// `tidy` (the desktop entry, old runs' leftovers) starts once the tray icon
// is up, through start_tidying.
void launch(UrlReceiver urls, const std::function<void()>& tidy = {});

// Runs `tidy` on a thread of its own ("orvel-tidy"), once per process; on
// this thread when no thread can be started. finish_tidying waits for it.
void start_tidying(std::function<void()> tidy);
void finish_tidying();

// The quit sequence of the Quit action and the status item's Quit command.
void quit_app();

// native::begin_native_quit with the shell's parts installed: the status
// item's removal and the watchdog "orvel-quit-exit", which 500 ms later, or
// once the saves in flight have finished (at most until kQuitLimit after the
// quit began), logs "quit: terminate stalled, exiting" and ends the process
// with status 0. Safe to call more than once.
void begin_native_quit();
// Installs those parts into native::begin_native_quit (run does it early).
void install_quit_steps();
bool quitting();

// Saves of a take that are still writing (the watchdog and the end of `run`
// wait for them).
void save_started();
void save_finished();
// Ends a save begun with save_started() as the job that writes it ends,
// however it ends (a throw as well).
struct SaveEnds {
  SaveEnds() = default;
  SaveEnds(const SaveEnds&) = delete;
  SaveEnds& operator=(const SaveEnds&) = delete;
  ~SaveEnds() { save_finished(); }
};
// Waits until no save is running or `limit` has passed; true when none runs.
bool wait_for_saves(std::chrono::milliseconds limit);
// The same for the saves and for takes still finishing on their own threads,
// all within the one `limit`.
bool wait_for_saves_and_takes(std::chrono::milliseconds limit);
// What `run` does once the event loop has returned, before the process
// ends: waits for the takes the quit is still writing, then hands the UI
// thread what their tasks sent back.
void finish_after_loop();

// How long the watchdog waits before ending a stalled quit.
inline constexpr std::chrono::milliseconds kQuitGrace{500};
// The end of every quit, counted from its start: the process is gone by then
// whatever it still waits for (a save into a folder that stopped answering,
// a take still being written), within the few seconds a session's end gives
// a program before it kills it. What a wait cut off here would lose was kept
// elsewhere first (unsaved documents in the recovery folder, a take's frames
// in its bundle).
inline constexpr std::chrono::milliseconds kQuitLimit{4'500};
// How long the keeping of unsaved documents waits for a save of the same
// edits under way before it keeps them too: the rest of kQuitLimit is the
// keeping's own.
inline constexpr std::chrono::milliseconds kUnderWaySaveWait{2'500};
// How long the end waits for the keyring to take a value typed last.
inline constexpr std::chrono::milliseconds kKeyringWait{3'000};
// The time left until the quit's end (kQuitLimit after it began; the whole
// limit before it began).
std::chrono::milliseconds quit_time_left();

}  // namespace shell

namespace state {
// Stops and saves a running take and stops the global hotkeys; may run more
// than once in one quit.
void prepare_quit();
}  // namespace state

}  // namespace orvel_ui
