// Application hooks: reveal requests, the system's request to terminate,
// the taskbar presence and the first step of every quit.
//
//  - request_dock_reveal: the status item's activation and a second
//    instance's hand-off call it; the command pump, woken by it, takes
//    DOCK_REVEAL_REQUESTED and reveals the application.
//  - install_dock_reveal_hook: once after launch; turns SIGTERM, SIGINT and
//    SIGHUP (the session ending, a `kill`, Ctrl+C in a terminal) and Qt's
//    aboutToQuit into the one quit path: "quit: system terminate" is logged,
//    begin_native_quit runs, and the event loop quits.
//  - set_dock_icon_hidden: whether the application shows in the taskbar; a
//    hidden application keeps every window out of it (skip-taskbar state,
//    set again each time a window is shown, whoever opened it), and
//    set_activation_policy refuses to bring it back meanwhile.
//  - begin_native_quit: stops hotkeys, pickers and the status item and
//    starts the quit watchdog; runs once however many paths call it.
#pragma once

#include <atomic>
#include <functional>

class QWidget;

namespace orvel_ui::native {

inline std::atomic<bool> DOCK_REVEAL_REQUESTED{false};
inline std::atomic<bool> REVEAL_SUPPRESSED{false};
inline std::atomic<bool> QUITTING{false};
inline std::atomic<bool> DOCK_ICON_HIDDEN{false};

// Asks for the application to be revealed, unless it is quitting.
void request_dock_reveal();
// What request_dock_reveal calls to wake the pump that takes the request
// (callable from any thread).
void set_dock_reveal_wakeup(std::function<void()> wake);

void install_dock_reveal_hook();

// Regular: shown in the taskbar. Accessory: kept out of it.
enum class ActivationPolicy { Regular, Accessory };

// The guarded switch: Regular is refused (and true answered) while
// DOCK_ICON_HIDDEN is set. Returns whether the policy is what was asked.
bool set_activation_policy(ActivationPolicy policy);
ActivationPolicy activation_policy();

// Stores DOCK_ICON_HIDDEN and switches the policy (and every window's
// taskbar state) to match.
void set_dock_icon_hidden(bool hidden);

// Whether `window` should stay out of the taskbar: pop-ups always, ordinary
// windows while the application is hidden from the taskbar.
bool skips_taskbar(const QWidget* window);
// Applies skips_taskbar to the window (before it maps or while shown).
void apply_taskbar_state(QWidget* window);

// What begin_native_quit also stops, when present: the status item's
// removal and the quit watchdog's start (both installed by the shell).
void set_status_item_remover(std::function<void()> remove);
void set_quit_watchdog(std::function<void()> start);
// Runs on the UI thread when the system asks the application to end
// (SIGTERM, SIGINT, SIGHUP), before the quit begins: what would otherwise be
// lost is handed to the quit's saves here.
void set_terminate_step(std::function<void()> step);

// The first native step of every quit path. Without an installed watchdog
// it starts its own: the thread "orvel-quit-exit", which logs "quit:
// terminate stalled, exiting" after 500 ms and ends the process with status 0.
void begin_native_quit();

}  // namespace orvel_ui::native
