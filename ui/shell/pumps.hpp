// The tasks on the UI thread that pick up what other threads and the tray
// post: the hotkey pump and the status-item command pump. Each runs when its
// channel has something (an eventfd the event loop watches), drains it
// without blocking and acts only on what it found; an idle application is
// not woken by them. The hotkey pump also keeps the hotkey thread alive: a
// thread that ends tells it, and one that cannot start is tried again each
// second. The recording tick (250 ms) and the heartbeat (5 s) run from the
// launch step.
#pragma once

#include <pthread.h>

#include <QtCore/QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "capture/hotkeys.hpp"
#include "core/channel.hpp"
#include "ui/shell/status_item.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::pumps {

using orvel_capture::HotkeyCapture;
using orvel_capture::ShotHotkey;
using status_item::TrayCommand;

// The tray's Quit command runs the shell's quit path (`shell::quit_app`); a
// test that must not end its own process covers it with a
// `wiring::TestDouble<TrayQuit>`. Nothing installs it.
struct TrayQuit {
  static constexpr const char* kName = "TrayQuit";
  std::function<void()> quit;
  static TrayQuit unwired();
};

// The hotkeys received in one cycle, each once, in order of first arrival.
std::vector<ShotHotkey> drain_hotkeys(orvel_core::Receiver<ShotHotkey>& fired);
// The recorded chords received in one cycle, in order of arrival.
std::vector<HotkeyCapture> drain_captures(orvel_core::Receiver<HotkeyCapture>& captured);
// Hands recorded chords to the shortcut editor: only chords of the current
// recording generation count, and of several, the first received wins.
// True when the captured shortcut changed.
bool apply_captures(AppState& state, const std::vector<HotkeyCapture>& captures);

// One hotkey-pump cycle after its wait: `tick` is the cycle's number.
void hotkey_cycle(uint32_t tick, orvel_core::Receiver<ShotHotkey>& fired,
                  orvel_core::Receiver<HotkeyCapture>& captured);

// Takes the taskbar reveal request: dropped (and cleared) while quitting or
// while a screenshot picker is open; otherwise read and cleared in one step.
bool take_dock_reveal();
// Runs one tray command.
void run_command(TrayCommand command);
// One command-pump cycle after its wait; false when it found nothing to do.
bool command_cycle(orvel_core::Receiver<TrayCommand>& commands);

// A wake-up of the UI thread: the returned poke may be called from any
// thread; `on_wake` then runs on the UI thread, once for a burst of pokes.
// The watch lives as long as `owner`.
std::function<void()> wake_on_ui(QObject* owner, std::function<void()> on_wake);

// Moves what arrives on `source` to the returned receiver and calls `poke`
// after each value, from a thread (named `thread_name`) that sleeps on the
// channel; it ends when `source` closes or the returned receiver is gone.
template <class T>
orvel_core::Receiver<T> forward_with_wake(orvel_core::Receiver<T> source, std::function<void()> poke,
                                          const char* thread_name) {
  auto [sender, receiver] = orvel_core::make_channel<T>();
  std::thread([source = std::move(source), sender = std::move(sender), poke = std::move(poke),
               thread_name]() mutable {
    pthread_setname_np(pthread_self(), thread_name);
    while (std::optional<T> value = source.recv()) {
      if (!sender.send(std::move(*value))) return;
      poke();
    }
  }).detach();
  return std::move(receiver);
}

// Starts the pumps on the UI thread; they run until the application
// object goes away.
void start_hotkey_pump(orvel_core::Receiver<ShotHotkey> fired, orvel_core::Receiver<HotkeyCapture> captured);
void start_command_pump(orvel_core::Receiver<TrayCommand> commands);

}  // namespace orvel_ui::pumps
