// The recording controller's start: bringing a take's session up off the
// UI thread, and what the UI thread does with its answer.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "app/recording/bundle.hpp"
#include "app/recording/library.hpp"
#include "app/recording/recording_stage.hpp"
#include "capture/camera.hpp"
#include "capture/windows.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/menus.hpp"
#include "ui/shell/recording_controller.hpp"
#include "ui/shell/take_preload.hpp"

namespace orvel_ui {

namespace settings = orvel_app::settings;
namespace live = orvel_app::live;
namespace stage = orvel_app::recording_stage;
using orvel_capture::PermissionStatus;
using settings::CaptureSourceKind;
using namespace recording_steps;

namespace {

// The camera index of the recording setting camera_device.
uint32_t camera_index(const std::optional<std::string>& device) {
  if (!device || device->empty()) return 0;
  std::string_view text = *device;
  if (text.front() == '+') text.remove_prefix(1);
  uint32_t n = 0;
  if (!text.empty()) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc{} && end == text.data() + text.size()) return n;
  }
  auto cameras = orvel_capture::list_camera_devices();
  if (!cameras) return 0;
  for (size_t i = 0; i < cameras->size(); ++i) {
    if ((*cameras)[i].id == *device) return static_cast<uint32_t>(i);
  }
  return 0;
}

// Names a take saved off the main thread, while the application quits, as
// the last one in the stored settings: the main thread's loop has ended and
// will not hear of it, and nothing there writes the settings any more.
void store_last_bundle(const std::filesystem::path& bundle) {
  settings::Settings stored = settings::Settings::load();
  stored.last_bundle = bundle;
  if (auto saved = stored.save(); !saved)
    dlog::log("begin_recording: last bundle not stored: " + saved.error().text());
}

// What a start task tells the UI thread.
struct StartOutcome {
  // The session is up and waits in the pending start.
  bool started = false;
  std::optional<std::string> error;
  // The application quit while the session started: the take was stopped
  // and saved here.
  std::optional<std::filesystem::path> saved_on_quit;

  // What a start task that threw tells: the start failed.
  static StartOutcome failed(std::string why) {
    StartOutcome outcome;
    outcome.error = std::move(why);
    return outcome;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Begin recording and the start task

void AppState::begin_recording() {
  if (take.session() || take.start_in_flight()) return;
  // What the countdown loaded for the take: handed to the take, or let go
  // when this returns without one.
  std::shared_ptr<orvel_capture::encoder::Preload> preload = std::move(shell::countdown_preload());
  const auto& rec = settings->recording;
  const CaptureSourceKind k = settings->last_source;
  const bool sys_on = rec.sys_audio_mode != settings::SystemAudioMode::Off;
  const bool screen_on = rec.screen;

  // The picked window may also close during the countdown.
  if (k == CaptureSourceKind::Window &&
      (!settings->last_window || !orvel_capture::window_bounds(*settings->last_window))) {
    dlog::log("begin_recording: picked window is gone");
    reset_to_idle();
    last_error = i18n::lookup("error-select-window");
    defer([] {
      call(window_layer().close_area_guide);
      call(window_layer().switch_to_capture_control_bar);
    });
    notify(kTakeStep);
    return;
  }

  std::optional<live::LiveSource> source;
  switch (k) {
    case CaptureSourceKind::Display:
      source = live::LiveSource{live::LiveSource::Display{settings->last_display}};
      stage::apply_in_background(rec.stage_options());
      break;
    case CaptureSourceKind::Window:
      source = live::LiveSource{live::LiveSource::Window{static_cast<uint32_t>(*settings->last_window)}};
      break;
    case CaptureSourceKind::Area:
      if (settings->last_area) {
        const auto& a = *settings->last_area;
        source = live::LiveSource{live::LiveSource::Area{a.x, a.y, a.width, a.height}};
      }
      break;
    case CaptureSourceKind::IosDevice:
      if (settings->last_ios_device && !settings->last_ios_device->empty())
        source = live::LiveSource{live::LiveSource::IosDevice{*settings->last_ios_device}};
      break;
  }
  if (!source) {
    if (screen_on || sys_on) {
      last_error = i18n::lookup("error-select-target");
      take.to_idle();
      notify(kTakeStep);
      return;
    }
    source = live::LiveSource{live::LiveSource::Display{0}};
  }

  const bool sys = sys_on && permissions.screen_recording == PermissionStatus::Granted;

  live::LiveConfig config;
  config.source = *source;
  config.system_audio_app =
      rec.sys_audio_mode == settings::SystemAudioMode::App ? rec.sys_audio_app : std::nullopt;
  config.stage = rec.stage_options();
  config.camera_device = camera_index(rec.camera_device);
  config.camera_max_width = rec.camera_max_resolution.width;
  config.camera_max_height = rec.camera_max_resolution.height;
  config.record_mic = false;
  config.record_camera = false;
  config.record_system_audio = sys;
  config.record_screen = screen_on || k == CaptureSourceKind::IosDevice;
  config.record_key_presses = rec.capture_keystrokes;
  config.include_menu_bar = rec.include_menu_bar;

  // Space may have gone during the countdown.
  if (auto refused = disk_gate(config)) {
    dlog::log("begin_recording: not enough disk space");
    reset_to_idle();
    last_error.refuse_for_disk(std::move(*refused));
    refresh_preflight_warnings();
    defer([] {
      call(window_layer().close_area_guide);
      call(window_layer().switch_to_capture_control_bar);
    });
    notify(kTakeStep);
    return;
  }

  // Named once the folder has answered: naming looks into it.
  bool keep_title = false;
  std::filesystem::path bundle;
  if (auto again = take.take_rerecord_bundle()) {
    bundle = std::move(*again);
    keep_title = true;
  } else {
    bundle = live::next_bundle_path_in(recordings_folder());
  }
  config.bundle = bundle;
  config.keep_title = keep_title;

  take.start(bundle, keep_title, TakeTracks{.mic = false, .sys_audio = sys, .camera = false});
  dlog::log(std::string("begin_recording: mic=false cam=false sys=") + (sys ? "true" : "false"));
  take.show_bar();
  bar.dropdown = {};

  const auto* window = std::get_if<live::LiveSource::Window>(&config.source.value);
  const int64_t bar = native::BAR_WINDOW_NUMBER.load(std::memory_order_acquire);
  const bool bar_visible = (window && bar > 0 && window->id == bar) ? true : !rec.hide_orvel;
  // The bars and their pop-ups leave the take through the capture registry
  // (their rule follows BAR_IN_CAPTURE); the editor, History, pins, toasts
  // and questions the user shows are part of what is recorded.
  config.leave_out_own_windows = false;
  native::RECORDING_ACTIVE.store(true, std::memory_order_release);
  native::BAR_IN_CAPTURE.store(bar_visible, std::memory_order_release);
  call(window_layer().apply_capture_visibility);

  const bool speaker_notes = rec.show_speaker_notes;
  QPointer<AppState> self(this);
  defer([self, speaker_notes] {
    auto& h = window_layer();
    call(h.close_source_pickers);
    call(h.close_bar_dropdown);
    if (speaker_notes && self && phase_before_saving(self->take.phase())) {
      call(h.open_speaker_notes);
    } else {
      call(h.close_speaker_notes);
    }
  });
  // The start takes the preload over.
  shell::countdown_preload() = std::move(preload);
  spawn_start_task(std::move(config));
}

void AppState::spawn_start_task(live::LiveConfig config) {
  dlog::log("begin_recording: LiveSession::start off UI");
  const bool reused = config.keep_title;
  auto pending = std::make_shared<PendingStart>();
  pending_start_ = pending;
  // The start thread tells what it waits on through the state, never by the
  // UI thread waiting: a word for this start alone, while it is starting.
  QPointer<AppState> self(this);
  std::weak_ptr<PendingStart> this_start = pending;
  config.on_setting_room_aside = [self, this_start](bool waiting) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [self, this_start, waiting] {
          if (!self || !self->pending_start_ || self->pending_start_ != this_start.lock()) return;
          if (self->take.phase() != RecordingPhase::Starting || self->take.setting_room_aside() == waiting)
            return;
          self->take.set_room_aside(waiting);
          self->notify(StateChange::Recording);
        },
        Qt::QueuedConnection);
  };
  // Held until the take's own encoder holds the module (it opens before the
  // start returns), or until the start failed.
  std::shared_ptr<orvel_capture::encoder::Preload> preload = std::move(shell::countdown_preload());
  // A quit that comes while the session starts waits for the start like
  // for a save: a take that is already running when it returns is stopped
  // here, so that it ends as a complete bundle rather than a cut-off one.
  shell::save_started();
  spawn(
      [pending, reused, folder = recordings_folder(), config = std::move(config),
       preload = std::move(preload)]() mutable {
        const shell::SaveEnds ends;
        auto started = live::LiveSession::start(std::move(config));
        preload.reset();
        StartOutcome outcome;
        if (!started) {
          outcome.error = started.error();
          return outcome;
        }
        std::unique_lock lock(pending->mutex);
        if (!pending->quit && !shell::quitting()) {
          pending->session.emplace(std::move(*started));
          lock.unlock();
          outcome.started = true;
          return outcome;
        }
        pending->quit = true;
        const bool cancelled = pending->cancelled;
        lock.unlock();
        auto result = started->stop();
        dlog::log(std::string("begin_recording: quitting, take stopped ok=") + (result ? "true" : "false"));
        if (result && cancelled) {
          (void)state::discard_take_bundle(folder, result->bundle, reused);
        } else if (result) {
          store_last_bundle(result->bundle);
          outcome.saved_on_quit = result->bundle;
        }
        outcome.error = "quitting";
        return outcome;
      },
      [this, pending, reused](StartOutcome outcome) {
        if (pending_start_ == pending) pending_start_.reset();
        std::optional<live::LiveSession> started;
        {
          std::lock_guard lock(pending->mutex);
          started = std::move(pending->session);
          pending->session.reset();
        }
        // A quit took the session as it came up and is saving it.
        if (outcome.started && !started) return;
        take.start_returned();
        if (outcome.saved_on_quit) {
          dlog::log("begin_recording: saved as the application quit");
          take.name_last(*outcome.saved_on_quit);
          reset_to_idle();
        } else if (!started) {
          dlog::log("begin_recording: err=" + outcome.error.value_or(""));
          if (outcome.error != "quitting") last_error = outcome.error;
          take.to_idle();
          take.show_bar();
          // The flags were set for the take that did not start.
          leave_take_visibility();
        } else if (!take.cancel_requested()) {
          dlog::log("begin_recording: live ready");
          take.up(std::move(*started), Clock::now());
          take.show_bar();
          bar.dropdown = {};
          last_error.reset();
          // The quit began just after the start returned: save what began.
          if (shell::quitting()) {
            fold_segment();
            begin_save();
          }
        } else {
          dlog::log("begin_recording: cancelled while starting");
          reset_to_idle();
          auto session = std::make_shared<live::LiveSession>(std::move(*started));
          wait_pool().start([session, reused, folder = recordings_folder()] {
            auto result = session->stop();
            if (result) (void)state::discard_take_bundle(folder, result->bundle, reused);
          });
        }
        // A take saved as the application quit is in settings.json already:
        // the start task wrote it there (store_last_bundle).
        settings.change_unwritten(
            [&outcome](settings::Settings& s) {
              if (!outcome.saved_on_quit) return false;
              s.last_bundle = *outcome.saved_on_quit;
              return true;
            },
            kTakeSaved);
        defer([this] {
          native::RECORDING_ACTIVE.store(phase_in_take(take.phase()), std::memory_order_release);
          call(window_layer().apply_capture_visibility);
          if (phase_in_take(take.phase())) {
            call(window_layer().sync_area_guide);
            call(window_layer().switch_to_record_bar);
          } else {
            call(window_layer().close_area_guide);
            call(window_layer().switch_to_capture_control_bar);
          }
        });
      });
}

}  // namespace orvel_ui
