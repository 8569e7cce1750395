#include "ui/shell/pumps.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <algorithm>
#include <memory>

#include "ui/native/app_hooks.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/wiring.hpp"

namespace orvel_ui::pumps {

namespace {

template <typename F, typename... A>
void call(const F& f, A&&... args) {
  if (f) f(std::forward<A>(args)...);
}

}  // namespace

TrayQuit TrayQuit::unwired() { return {shell::quit_app}; }

std::vector<ShotHotkey> drain_hotkeys(orvel_core::Receiver<ShotHotkey>& fired) {
  std::vector<ShotHotkey> batch;
  while (auto hotkey = fired.try_recv()) {
    // Two presses of one hotkey inside a cycle are one request.
    if (std::find(batch.begin(), batch.end(), *hotkey) == batch.end()) batch.push_back(*hotkey);
  }
  return batch;
}

std::vector<HotkeyCapture> drain_captures(orvel_core::Receiver<HotkeyCapture>& captured) {
  std::vector<HotkeyCapture> list;
  while (auto c = captured.try_recv()) list.push_back(std::move(*c));
  return list;
}

bool apply_captures(AppState& state, const std::vector<HotkeyCapture>& captures) {
  bool changed = false;
  // From the last received to the first, so the first of this generation
  // is what stays.
  for (auto it = captures.rbegin(); it != captures.rend(); ++it) {
    if (it->generation != state.shortcut_capture_seq) continue;
    state.captured_shortcut = it->chord;
    changed = true;
  }
  if (changed) state.notify();
  return changed;
}

void hotkey_cycle(uint32_t tick, orvel_core::Receiver<ShotHotkey>& fired,
                  orvel_core::Receiver<HotkeyCapture>& captured) {
  const std::vector<ShotHotkey> batch = drain_hotkeys(fired);
  const std::vector<HotkeyCapture> captures = drain_captures(captured);
  AppState* state = state::app_state_if_any();
  if (!state) return;
  const WindowLayer& calls = window_layer();
  if (tick % 10 == 0 && !native::QUITTING.load() && !shell::quitting()) call(calls.keep_shot_hotkeys_alive);
  for (ShotHotkey hotkey : batch) call(calls.dispatch_shot_hotkey, hotkey);
  apply_captures(*state, captures);
}

bool take_dock_reveal() {
  if (native::QUITTING.load() || shell::quitting() || native::REVEAL_SUPPRESSED.load()) {
    native::DOCK_REVEAL_REQUESTED.store(false);
    return false;
  }
  return native::DOCK_REVEAL_REQUESTED.exchange(false);
}

void run_command(TrayCommand command) {
  const WindowLayer& calls = window_layer();
  switch (command) {
    case TrayCommand::Record:
    case TrayCommand::ShowBar:
    case TrayCommand::Home:
      call(calls.open_record_bar);
      return;
    case TrayCommand::Stop: {
      AppState* s = state::app_state_if_any();
      if (s) {
        // Unlike the Stop action, a take that is still starting is left alone.
        if (s->phase == RecordingPhase::Recording) s->fold_segment();
        if (s->phase == RecordingPhase::Recording || s->phase == RecordingPhase::Paused) s->begin_save();
      }
      call(calls.close_area_guide);
      call(calls.close_camera_pip);
      call(calls.close_speaker_notes);
      return;
    }
    case TrayCommand::Pause:
      if (AppState* s = state::app_state_if_any()) s->toggle_pause();
      return;
    case TrayCommand::Settings:
      call(calls.open_settings);
      return;
    case TrayCommand::Permissions:
      call(calls.open_permissions, false);
      return;
    case TrayCommand::ShotArea:
      call(calls.dispatch_shot_hotkey, ShotHotkey::Area);
      return;
    case TrayCommand::ShotFullscreen:
      call(calls.dispatch_shot_hotkey, ShotHotkey::Fullscreen);
      return;
    case TrayCommand::ShotWindow:
      call(calls.dispatch_shot_hotkey, ShotHotkey::Window);
      return;
    case TrayCommand::ShotPrevious:
      call(calls.dispatch_shot_hotkey, ShotHotkey::PreviousArea);
      return;
    case TrayCommand::ShotScrolling:
      call(calls.dispatch_shot_hotkey, ShotHotkey::Scrolling);
      return;
    case TrayCommand::ShotHistory:
      call(calls.open_shot_history);
      return;
    case TrayCommand::Quit:
      call(wiring::get<TrayQuit>().quit);
      return;
  }
}

bool command_cycle(orvel_core::Receiver<TrayCommand>& commands) {
  std::vector<TrayCommand> list;
  while (auto c = commands.try_recv()) list.push_back(*c);
  const bool reveal = take_dock_reveal();
  if (list.empty() && !reveal) return false;
  if (!QCoreApplication::instance()) return false;
  if (reveal) call(window_layer().reveal_from_dock);
  for (TrayCommand c : list) run_command(c);
  return true;
}

void start_hotkey_pump(orvel_core::Receiver<ShotHotkey> fired, orvel_core::Receiver<HotkeyCapture> captured) {
  struct Channels {
    orvel_core::Receiver<ShotHotkey> fired;
    orvel_core::Receiver<HotkeyCapture> captured;
    uint32_t tick = 0;
  };
  // A replaced hotkey monitor hands its successor's channels to the running
  // pump: one timer however often the monitor is replaced.
  static std::weak_ptr<Channels> running;
  if (auto live = running.lock()) {
    live->fired = std::move(fired);
    live->captured = std::move(captured);
    return;
  }
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setObjectName("hotkey-pump");
  auto channels = std::make_shared<Channels>(Channels{std::move(fired), std::move(captured)});
  running = channels;
  QObject::connect(timer, &QTimer::timeout, timer,
                   [channels] { hotkey_cycle(++channels->tick, channels->fired, channels->captured); });
  timer->start(100);
}

void start_command_pump(orvel_core::Receiver<TrayCommand> commands) {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setObjectName("command-pump");
  auto receiver = std::make_shared<orvel_core::Receiver<TrayCommand>>(std::move(commands));
  QObject::connect(timer, &QTimer::timeout, timer, [receiver] { command_cycle(*receiver); });
  timer->start(80);
}

}  // namespace orvel_ui::pumps
