#include "ui/shell/pumps.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "ui/native/app_hooks.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/wiring.hpp"

namespace orvel_ui::pumps {

namespace {

template <typename F, typename... A>
void call(const F& f, A&&... args) {
  if (f) f(std::forward<A>(args)...);
}

// An eventfd that lives as long as the last poke that may still write it
// (a sender on another thread can hold the poke past the notifier).
struct EventFd {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~EventFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

TrayQuit TrayQuit::unwired() { return {shell::quit_app}; }

std::function<void()> wake_on_ui(QObject* owner, std::function<void()> on_wake) {
  auto event = std::make_shared<EventFd>();
  if (event->fd < 0) {
    // No eventfd: fall back to a queued call per poke.
    QPointer<QObject> target(owner);
    auto run = std::make_shared<std::function<void()>>(std::move(on_wake));
    return [target, run] {
      if (QObject* o = target.data())
        QMetaObject::invokeMethod(
            o, [run] { (*run)(); }, Qt::QueuedConnection);
    };
  }
  auto* notifier = new QSocketNotifier(event->fd, QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [event, on_wake = std::move(on_wake)] {
    // One read takes every poke since the last: a burst is one cycle.
    uint64_t count = 0;
    while (::read(event->fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    on_wake();
  });
  return [event] {
    const uint64_t one = 1;
    while (::write(event->fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  };
}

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
    if (it->generation != state.hotkeys.capture_seq) continue;
    state.hotkeys.captured = it->chord;
    changed = true;
  }
  if (changed) state.notify(StateChange::Shortcuts);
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
      // The menu's Show Record Bar runs what the recording chords run.
      if (!actions::dispatch(actions::Action{.type = actions::ActionType::NewRecording}))
        call(calls.open_record_bar);
      return;
    case TrayCommand::ShowBar:
    case TrayCommand::Home:
      call(calls.open_record_bar);
      return;
    case TrayCommand::Stop: {
      AppState* s = state::app_state_if_any();
      if (s) {
        // Unlike the Stop action, a take that is still starting is left alone.
        if (s->take.phase() == RecordingPhase::Recording) s->fold_segment();
        if (s->take.phase() == RecordingPhase::Recording || s->take.phase() == RecordingPhase::Paused)
          s->begin_save();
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
    case TrayCommand::About:
      actions::dispatch(actions::ActionType::ShowAbout);
      return;
    case TrayCommand::CheckUpdates:
      actions::dispatch(actions::ActionType::CheckUpdates);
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
    std::function<void()> poke;
  };
  // A replaced hotkey monitor hands its successor's channels to the running
  // pump: one pump however often the monitor is replaced.
  static std::weak_ptr<Channels> running;
  auto hook = [](Channels& c, orvel_core::Receiver<ShotHotkey> f, orvel_core::Receiver<HotkeyCapture> h) {
    c.fired = forward_with_wake(std::move(f), c.poke, "orvel-hotkey-fwd");
    c.captured = forward_with_wake(std::move(h), c.poke, "orvel-chord-fwd");
  };
  if (auto live = running.lock()) {
    hook(*live, std::move(fired), std::move(captured));
    return;
  }
  QObject* app = QCoreApplication::instance();
  auto [no_fired_sender, no_fired] = orvel_core::make_channel<ShotHotkey>();
  auto [no_captured_sender, no_captured] = orvel_core::make_channel<HotkeyCapture>();
  auto channels = std::make_shared<Channels>(Channels{std::move(no_fired), std::move(no_captured), {}});
  running = channels;
  // Hotkeys and recorded chords wake the pump as they arrive, and a hotkey
  // thread that ends tells it, so an idle pump sleeps.
  std::weak_ptr<Channels> weak = channels;
  channels->poke = wake_on_ui(app, [weak] {
    // A turn number that is no multiple of ten: the timer keeps the thread alive.
    if (auto c = weak.lock()) hotkey_cycle(1, c->fired, c->captured);
  });
  hook(*channels, std::move(fired), std::move(captured));
  auto* timer = new QTimer(app);
  timer->setObjectName("hotkey-pump");
  timer->setInterval(1000);
  // The timer owns the channels: the pump lives as long as the application.
  // It only runs while a hotkey thread could not start, to try again each
  // second; the channels are drained when they wake the pump.
  QPointer<QTimer> guard(timer);
  auto keep_alive = [guard] {
    if (!guard) return;
    AppState* state = state::app_state_if_any();
    if (!state || native::QUITTING.load() || shell::quitting()) {
      guard->stop();
      return;
    }
    call(window_layer().keep_shot_hotkeys_alive);
    if (state->hotkeys.global && state->hotkeys.global->failed()) {
      if (!guard->isActive()) guard->start();
    } else {
      guard->stop();
    }
  };
  QObject::connect(timer, &QTimer::timeout, timer, [channels, keep_alive] { keep_alive(); });
  // Told on the ending thread: the timer is only looked at on the UI thread.
  orvel_capture::set_hotkey_end_listener([keep_alive] {
    if (QCoreApplication* qapp = QCoreApplication::instance())
      QMetaObject::invokeMethod(qapp, keep_alive, Qt::QueuedConnection);
  });
  keep_alive();
}

void start_command_pump(orvel_core::Receiver<TrayCommand> commands) {
  QObject* app = QCoreApplication::instance();
  auto receiver = std::make_shared<std::optional<orvel_core::Receiver<TrayCommand>>>();
  // Tray commands and reveal requests wake the pump as they come; nothing
  // runs while none comes.
  auto poke = wake_on_ui(app, [receiver] {
    if (*receiver) command_cycle(**receiver);
  });
  receiver->emplace(forward_with_wake(std::move(commands), poke, "orvel-tray-fwd"));
  native::set_dock_reveal_wakeup(std::move(poke));
}

}  // namespace orvel_ui::pumps
