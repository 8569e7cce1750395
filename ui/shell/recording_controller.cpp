// The recording phase controller: the AppState operations that check, count
// down, start, pause, stop and save, re-record and discard a take.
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
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/menus.hpp"
#include "ui/window/capture_visibility.hpp"
#include "ui/window/window_helpers.hpp"

namespace orvel_ui {

namespace settings = orvel_app::settings;
namespace live = orvel_app::live;
namespace stage = orvel_app::recording_stage;
using orvel_capture::PermissionStatus;
using settings::CaptureSourceKind;

namespace {

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

void close_recording_aids() {
  auto& h = window_layer();
  call(h.close_area_guide);
  call(h.close_camera_pip);
  call(h.close_speaker_notes);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Whole milliseconds from `start` to now; 0 when the clock reads earlier.
uint64_t ms_since(AppState::Clock::time_point start) {
  const auto now = AppState::Clock::now();
  if (now < start) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::string two_digits(uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Whether two paths name one folder, component by component: a trailing
// separator or a "." component makes no difference.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto norm = [](const std::filesystem::path& p) {
    std::filesystem::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
  };
  return norm(a) == norm(b);
}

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

// Why a take could not write into `folder`, or none when it can: a folder
// that is missing is made (as the take would), and a file is created and
// removed in it, which also holds for a read-only mount or a user whose
// rights the mode bits do not tell.
std::optional<std::string> unwritable_reason(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
    return std::generic_category().message(ENOTDIR);
  if (!std::filesystem::exists(status)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.message();
  }
  std::string probe = (folder / ".glimara-probe-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::generic_category().message(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

// The message for a take that ended on its own.
std::string ended_message(live::TakeEnd reason) {
  switch (reason) {
    case live::TakeEnd::DiskFull:
      return i18n::lookup("error-disk-full-saved");
    case live::TakeEnd::WindowClosed:
      return i18n::lookup("error-window-closed-saved");
  }
  return {};
}

// What a saved take says: why it ended on its own or the error it met, and
// where its system audio stops when the disk took no more of it. None when
// the take went as asked.
std::optional<std::string> saved_take_message(const live::LiveResult& r) {
  std::string text;
  if (r.ended_by) {
    text = ended_message(*r.ended_by);
  } else if (r.first_error) {
    text = i18n::lookup("error-take-saved-with-error", {{"error", *r.first_error}});
  }
  if (r.system_audio_cut_ms) {
    const uint64_t s = *r.system_audio_cut_ms / 1000;
    const std::string at = two_digits(s / 60) + ":" + two_digits(s % 60);
    if (!text.empty()) text += ' ';
    text += i18n::lookup("error-system-audio-cut", {{"at", at}});
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// What a start task tells the UI thread.
struct StartOutcome {
  // The session is up and waits in the pending start.
  bool started = false;
  std::optional<std::string> error;
  // The application quit while the session started: the take was stopped
  // and saved here.
  std::optional<std::filesystem::path> saved_on_quit;
};

}  // namespace

// A session coming up, shared by its start task and the UI thread. The task
// leaves the session here and the UI thread takes it, in its answer to the
// task or in a quit that comes first; a quit before the session is up is
// left here for the task, which then stops the take itself. The lock makes
// the two ends agree on which of them saves the take.
struct AppState::PendingStart {
  std::mutex mutex;
  std::optional<live::LiveSession> session;
  bool quit = false;
  bool cancelled = false;
};

live::LiveConfig AppState::take_config() const {
  const auto& rec = settings.recording;
  live::LiveConfig config;
  config.source = live::LiveSource{live::LiveSource::Display{settings.last_display}};
  switch (settings.last_source) {
    case CaptureSourceKind::Display:
      break;
    case CaptureSourceKind::Window:
      if (settings.last_window)
        config.source =
            live::LiveSource{live::LiveSource::Window{static_cast<uint32_t>(*settings.last_window)}};
      break;
    case CaptureSourceKind::Area:
      if (const auto& a = settings.last_area)
        config.source = live::LiveSource{live::LiveSource::Area{a->x, a->y, a->width, a->height}};
      break;
    case CaptureSourceKind::IosDevice:
      config.source = live::LiveSource{live::LiveSource::IosDevice{settings.last_ios_device.value_or("")}};
      break;
  }
  config.record_system_audio = rec.sys_audio_mode != settings::SystemAudioMode::Off;
  config.record_screen = rec.screen || settings.last_source == CaptureSourceKind::IosDevice;
  return config;
}

std::optional<std::string> AppState::disk_gate(const live::LiveConfig& config) const {
  // A folder the take cannot write into is named now, before the countdown,
  // not as an I/O error after it.
  const std::filesystem::path folder = recordings_folder();
  if (auto why = unwritable_reason(folder))
    return i18n::lookup("error-recordings-folder-unwritable",
                        {{"folder", folder.string()}, {"reason", *why}});
  const uint64_t need = live::required_disk_bytes(config, live::planned_canvas(config.source));
  const auto free = orvel_capture::free_disk_space(recordings_folder());
  const uint64_t available = free ? *free : 0;
  if (need <= available) return std::nullopt;
  return i18n::lookup("error-disk-space-needed",
                      {{"need", state::format_bytes(need)}, {"free", state::format_bytes(available)}});
}

void AppState::refresh_take_disk_warning() {
  const auto free = orvel_capture::free_disk_space(recordings_folder());
  disk_warning = state::disk_warning_for(free ? *free : 0, state::take_bit_rate(take_sys_audio, take_mic));
}

void AppState::fold_segment() {
  if (segment_started) elapsed_ms = saturating_add(elapsed_ms, ms_since(*segment_started));
  segment_started.reset();
}

// ---------------------------------------------------------------------------
// Start or countdown

void AppState::start_or_countdown(uint8_t min_countdown_secs) {
  const auto& rec = settings.recording;
  const CaptureSourceKind k = settings.last_source;
  const bool sys_on = rec.sys_audio_mode != settings::SystemAudioMode::Off;
  const bool screen_on = rec.screen;

  // The microphone and camera are never recorded by a take, so only the
  // screen and system audio count as tracks.
  if (k != CaptureSourceKind::IosDevice && !screen_on && !sys_on) {
    last_error = i18n::lookup("error-select-a-track");
    notify();
    return;
  }
  if (k != CaptureSourceKind::IosDevice) {
    if (permissions.screen_recording != PermissionStatus::Granted) {
      // As a screenshot does: ask for access where the user can act on it,
      // and say on the bar why nothing started.
      last_error = i18n::lookup("record-need-screen-perm");
      notify();
      if (auto& open = window_layer().open_permissions) open(false);
      return;
    }
    // A picked window that has closed since is not replaced by another one:
    // the user is asked to pick again before any countdown.
    if (k == CaptureSourceKind::Window &&
        (!settings.last_window || !orvel_capture::window_bounds(*settings.last_window))) {
      last_error = i18n::lookup("error-select-window");
      notify();
      return;
    }
    if (k == CaptureSourceKind::Area && !settings.last_area) {
      last_error = i18n::lookup("error-select-area");
      notify();
      return;
    }
  } else {
    if (permissions.camera == PermissionStatus::Denied ||
        permissions.camera == PermissionStatus::NotDetermined) {
      last_error = i18n::lookup("error-camera-for-ios");
      notify();
      return;
    }
    if (!settings.last_ios_device || settings.last_ios_device->empty()) {
      last_error = i18n::lookup("error-select-ios");
      notify();
      return;
    }
  }

  // The free space a take needs is known before it starts: a disk that
  // cannot hold one refuses it now, not after the countdown.
  if (auto refused = disk_gate(take_config())) {
    last_error = std::move(refused);
    refresh_preflight_warnings();
    notify();
    return;
  }

  last_error.reset();
  refresh_preflight_warnings();
  const uint8_t c = std::max(rec.countdown_secs, min_countdown_secs);
  if (c == 0) {
    begin_recording();
  } else {
    if (k == CaptureSourceKind::Display) stage::apply_in_background(rec.stage_options());
    phase = RecordingPhase::Countdown;
    countdown_remaining = c;
    countdown_tick = Clock::now();
  }
  defer([] {
    call(window_layer().sync_area_guide);
    call(window_layer().switch_to_record_bar);
  });
  notify();
}

// ---------------------------------------------------------------------------
// Tick

void AppState::tick_recording() {
  if (phase == RecordingPhase::Countdown) {
    if (start_in_flight || !countdown_tick) return;
    if (Clock::now() < *countdown_tick || Clock::now() - *countdown_tick < std::chrono::seconds(1)) return;
    if (countdown_remaining < 2) {
      countdown_remaining = 0;
      countdown_tick.reset();
      begin_recording();
    } else {
      --countdown_remaining;
      countdown_tick = Clock::now();
    }
    return;
  }
  if (phase != RecordingPhase::Recording && phase != RecordingPhase::Paused) return;

  if (live_session) {
    const live::LiveTelemetry t = live_session->telemetry();
    recorded_ms = t.recorded_ms;
    recorded_bytes = t.bundle_bytes;
    fps = t.fps;
    if (t.camera_error && take_camera) {
      take_camera = false;
      last_error = *t.camera_error;
    }
    if (t.camera_failed) take_camera = false;
    if (t.system_audio_lost) {
      take_warning = i18n::lookup("record-audio-lost");
    } else {
      take_warning.reset();
    }
    if (t.last_error) {
      last_error = t.ended_by ? ended_message(*t.ended_by) : *t.last_error;
      begin_save();
    }
  }
  refresh_take_disk_warning();
}

// ---------------------------------------------------------------------------
// Begin recording and the start task

void AppState::begin_recording() {
  if (live_session || start_in_flight) return;
  const auto& rec = settings.recording;
  const CaptureSourceKind k = settings.last_source;
  const bool sys_on = rec.sys_audio_mode != settings::SystemAudioMode::Off;
  const bool screen_on = rec.screen;

  // The picked window may also close during the countdown.
  if (k == CaptureSourceKind::Window &&
      (!settings.last_window || !orvel_capture::window_bounds(*settings.last_window))) {
    dlog::log("begin_recording: picked window is gone");
    reset_to_idle();
    last_error = i18n::lookup("error-select-window");
    defer([] {
      call(window_layer().close_area_guide);
      call(window_layer().switch_to_capture_control_bar);
    });
    notify();
    return;
  }

  std::optional<live::LiveSource> source;
  switch (k) {
    case CaptureSourceKind::Display:
      source = live::LiveSource{live::LiveSource::Display{settings.last_display}};
      stage::apply_in_background(rec.stage_options());
      break;
    case CaptureSourceKind::Window:
      source = live::LiveSource{live::LiveSource::Window{static_cast<uint32_t>(*settings.last_window)}};
      break;
    case CaptureSourceKind::Area:
      if (settings.last_area) {
        const auto& a = *settings.last_area;
        source = live::LiveSource{live::LiveSource::Area{a.x, a.y, a.width, a.height}};
      }
      break;
    case CaptureSourceKind::IosDevice:
      if (settings.last_ios_device && !settings.last_ios_device->empty())
        source = live::LiveSource{live::LiveSource::IosDevice{*settings.last_ios_device}};
      break;
  }
  if (!source) {
    if (screen_on || sys_on) {
      last_error = i18n::lookup("error-select-target");
      phase = RecordingPhase::Idle;
      notify();
      return;
    }
    source = live::LiveSource{live::LiveSource::Display{0}};
  }

  bool keep_title = false;
  std::filesystem::path bundle;
  if (rerecord_bundle) {
    bundle = *rerecord_bundle;
    rerecord_bundle.reset();
    keep_title = true;
  } else {
    bundle = live::next_bundle_path_in(recordings_folder());
  }
  const bool sys = sys_on && permissions.screen_recording == PermissionStatus::Granted;

  live::LiveConfig config;
  config.bundle = bundle;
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
  config.keep_title = keep_title;

  // Space may have gone during the countdown.
  if (auto refused = disk_gate(config)) {
    dlog::log("begin_recording: not enough disk space");
    reset_to_idle();
    last_error = std::move(refused);
    refresh_preflight_warnings();
    defer([] {
      call(window_layer().close_area_guide);
      call(window_layer().switch_to_capture_control_bar);
    });
    notify();
    return;
  }

  take_bundle = bundle;
  reuses_bundle = keep_title;
  take_mic = false;
  take_sys_audio = sys;
  take_camera = false;
  start_in_flight = true;
  cancel_requested = false;
  phase = RecordingPhase::Starting;
  countdown_remaining = 0;
  dlog::log(std::string("begin_recording: mic=false cam=false sys=") + (sys ? "true" : "false"));
  bar_hidden = false;
  bar_dropdown_kind = {};

  const auto* window = std::get_if<live::LiveSource::Window>(&config.source.value);
  const int64_t bar = native::BAR_WINDOW_NUMBER.load(std::memory_order_acquire);
  const bool bar_visible = (window && bar > 0 && window->id == bar) ? true : !rec.hide_orvel;
  config.leave_out_own_windows = !bar_visible;
  native::RECORDING_ACTIVE.store(true, std::memory_order_release);
  native::BAR_IN_CAPTURE.store(bar_visible, std::memory_order_release);
  call(window_layer().apply_capture_visibility);

  const bool speaker_notes = rec.show_speaker_notes;
  QPointer<AppState> self(this);
  defer([self, speaker_notes] {
    auto& h = window_layer();
    call(h.close_source_pickers);
    call(h.close_bar_dropdown);
    if (speaker_notes && self && phase_before_saving(self->phase)) {
      call(h.open_speaker_notes);
    } else {
      call(h.close_speaker_notes);
    }
  });
  spawn_start_task(std::move(config));
}

void AppState::spawn_start_task(live::LiveConfig config) {
  dlog::log("begin_recording: LiveSession::start off UI");
  const bool reused = config.keep_title;
  auto pending = std::make_shared<PendingStart>();
  pending_start_ = pending;
  // A quit that comes while the session starts waits for the start like
  // for a save: a take that is already running when it returns is stopped
  // here, so that it ends as a complete bundle rather than a cut-off one.
  shell::save_started();
  spawn(
      [pending, reused, folder = recordings_folder(), config = std::move(config)]() mutable {
        auto started = live::LiveSession::start(std::move(config));
        StartOutcome outcome;
        if (!started) {
          outcome.error = started.error();
          shell::save_finished();
          return outcome;
        }
        std::unique_lock lock(pending->mutex);
        if (!pending->quit && !shell::quitting()) {
          pending->session.emplace(std::move(*started));
          lock.unlock();
          outcome.started = true;
          shell::save_finished();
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
        shell::save_finished();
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
        start_in_flight = false;
        if (outcome.saved_on_quit) {
          dlog::log("begin_recording: saved as the application quit");
          settings.last_bundle = *outcome.saved_on_quit;
          last_bundle = *outcome.saved_on_quit;
          reset_to_idle();
        } else if (!started) {
          dlog::log("begin_recording: err=" + outcome.error.value_or(""));
          if (outcome.error != "quitting") last_error = outcome.error;
          phase = RecordingPhase::Idle;
          live_session.reset();
          bar_hidden = false;
        } else if (!cancel_requested) {
          dlog::log("begin_recording: live ready");
          live_session.emplace(std::move(*started));
          phase = RecordingPhase::Recording;
          segment_started = Clock::now();
          elapsed_ms = 0;
          recorded_ms = 0;
          recorded_bytes = 0;
          fps = 60.0f;
          bar_hidden = false;
          bar_dropdown_kind = {};
          last_error.reset();
          // The quit began just after the start returned: save what began.
          if (shell::quitting()) {
            fold_segment();
            begin_save();
          }
        } else {
          dlog::log("begin_recording: cancelled while starting");
          cancel_requested = false;
          reset_to_idle();
          auto session = std::make_shared<live::LiveSession>(std::move(*started));
          std::thread([session, reused, folder = recordings_folder()] {
            auto result = session->stop();
            if (result) (void)state::discard_take_bundle(folder, result->bundle, reused);
          }).detach();
        }
        notify();
        defer([this] {
          native::RECORDING_ACTIVE.store(phase_in_take(phase), std::memory_order_release);
          call(window_layer().apply_capture_visibility);
          if (phase_in_take(phase)) {
            call(window_layer().sync_area_guide);
            call(window_layer().switch_to_record_bar);
          } else {
            call(window_layer().close_area_guide);
            call(window_layer().switch_to_capture_control_bar);
          }
        });
      });
}

// ---------------------------------------------------------------------------
// Pause, save, cancel

void AppState::toggle_pause() {
  if (phase == RecordingPhase::Recording) {
    fold_segment();
    phase = RecordingPhase::Paused;
    if (live_session) live_session->send(live::LiveCommand::pause());
  } else if (phase == RecordingPhase::Paused) {
    segment_started = Clock::now();
    phase = RecordingPhase::Recording;
    if (live_session) live_session->send(live::LiveCommand::resume());
  }
}

void AppState::begin_save() {
  std::optional<live::LiveSession> session = std::move(live_session);
  live_session.reset();
  if (!session) {
    reset_to_idle();
    defer(close_recording_aids);
    return;
  }
  if (take_bundle) {
    last_bundle = *take_bundle;
    settings.last_bundle = *take_bundle;
    // Written now: a quit (SIGTERM, the session ending) may not wait for
    // the save task's return to the main thread.
    save_settings();
  }
  dlog::log("begin_save: enter");
  session->send(live::LiveCommand::stop());
  dlog::log("begin_save: stop command sent");
  phase = RecordingPhase::Saving;
  bar_hidden = true;
  stage::restore_in_background();
  notify();
  defer([] {
    close_recording_aids();
    call(window_layer().reveal_editor_loading);
  });
  spawn_save_task(std::move(*session));
}

void AppState::quit_take() {
  switch (phase) {
    case RecordingPhase::Recording:
      fold_segment();
      begin_save();
      return;
    case RecordingPhase::Paused:
      begin_save();
      return;
    case RecordingPhase::Countdown:
      // The countdown must not run out into a take while the process ends.
      cancel_countdown();
      notify();
      return;
    case RecordingPhase::Starting:
      break;
    default:
      return;
  }
  // Starting without a start task: a re-record or a discard stopping its take.
  if (!pending_start_) return;
  std::optional<live::LiveSession> session;
  {
    std::lock_guard lock(pending_start_->mutex);
    pending_start_->quit = true;
    session = std::move(pending_start_->session);
    pending_start_->session.reset();
  }
  // Not up yet: the start task stops the take itself when it is.
  if (!session) return;
  // Up, but its answer is still on its way here: the quit saves the take
  // now, as it would a running one, for the process may end before the
  // answer is read.
  pending_start_.reset();
  start_in_flight = false;
  if (cancel_requested) {
    auto stopping = std::make_shared<live::LiveSession>(std::move(*session));
    const bool reused = reuses_bundle;
    reset_to_idle();
    shell::save_started();
    std::thread([stopping, reused, folder = recordings_folder()] {
      if (auto result = stopping->stop(); result)
        (void)state::discard_take_bundle(folder, result->bundle, reused);
      shell::save_finished();
    }).detach();
    return;
  }
  live_session = std::move(session);
  phase = RecordingPhase::Recording;
  elapsed_ms = 0;
  segment_started = Clock::now();
  fold_segment();
  begin_save();
}

void AppState::spawn_save_task(live::LiveSession session) {
  dlog::log("begin_save: joining capture thread off UI");
  ++saves_in_flight_;
  shell::save_started();
  auto shared = std::make_shared<live::LiveSession>(std::move(session));
  spawn(
      [shared] {
        auto result = shared->stop();
        dlog::log(std::string("begin_save: live.stop returned ok=") + (result ? "true" : "false"));
        shell::save_finished();
        return result;
      },
      [this](live::TakeResult result) {
        --saves_in_flight_;
        std::optional<std::filesystem::path> saved;
        if (!result) {
          last_error = result.error();
          reset_to_idle();
        } else {
          const auto& r = *result;
          saved = r.bundle;
          settings.last_bundle = r.bundle;
          last_bundle = r.bundle;
          const auto ms = static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(r.duration).count());
          reviewed_take = ReviewedTake{r.bundle, ms, r.bundle_bytes, r.screen_frames, r.camera_frames};
          save_settings();
          // A take that ended on its own or lost part of a track says so; the
          // bundle is saved all the same.
          last_error = saved_take_message(r);
          segment_started.reset();
          take_mic = take_sys_audio = take_camera = false;
          live_session.reset();
          phase = RecordingPhase::Idle;
        }
        take_warning.reset();
        // The capture control bar shows the space the take left, not the
        // figure of its last tick.
        refresh_preflight_warnings();
        notify();
        menus::set_menus(menus::app_menus(), menus::dock_menu_items());
        close_recording_aids();
        // The bars went away for the save; its end brings the bar back.
        bar_hidden = false;
        if (saved) {
          dlog::log("present_saved_recording_light");
          if (auto& reveal = window_layer().reveal_project_in_finder) reveal(*saved);
        }
        call(window_layer().switch_to_capture_control_bar);
        emit save_finished();
      });
}

void AppState::cancel_countdown() {
  if (phase != RecordingPhase::Countdown) return;
  phase = RecordingPhase::Idle;
  countdown_remaining = 0;
  countdown_tick.reset();
  start_in_flight = false;
  cancel_requested = false;
  stage::restore_in_background();
  defer([] { call(window_layer().switch_to_capture_control_bar); });
}

// ---------------------------------------------------------------------------
// Re-record and discard

void AppState::request_rerecord() {
  if ((phase != RecordingPhase::Recording && phase != RecordingPhase::Paused) || !live_session) return;
  auto session = std::make_shared<live::LiveSession>(std::move(*live_session));
  live_session.reset();
  const std::optional<std::filesystem::path> bundle = take_bundle;
  if (phase == RecordingPhase::Recording) fold_segment();
  session->send(live::LiveCommand::stop());
  phase = RecordingPhase::Starting;
  start_in_flight = true;
  cancel_requested = false;
  bar_hidden = false;
  dlog::log("request_rerecord: stopping current take");
  defer([] {
    call(window_layer().close_area_guide);
    call(window_layer().close_camera_pip);
  });
  spawn(
      [session, bundle, folder = recordings_folder()] {
        if (auto r = session->stop(); !r) dlog::log("request_rerecord: stop err=" + r.error());
        if (bundle) (void)state::discard_take_bundle(folder, *bundle, true);
        return true;
      },
      [this, bundle](bool) {
        start_in_flight = false;
        live_session.reset();
        rerecord_bundle = bundle;
        last_error.reset();
        begin_recording();
        notify();
      });
}

void AppState::discard_recording(bool restart) {
  if (phase == RecordingPhase::Starting) {
    cancel_requested = true;
    if (pending_start_) {
      std::lock_guard lock(pending_start_->mutex);
      pending_start_->cancelled = true;
    }
    notify();
    return;
  }
  if (phase != RecordingPhase::Recording && phase != RecordingPhase::Paused) return;
  std::shared_ptr<live::LiveSession> session;
  if (live_session) session = std::make_shared<live::LiveSession>(std::move(*live_session));
  live_session.reset();
  reset_to_idle();
  notify();
  defer([] {
    close_recording_aids();
    call(window_layer().close_source_pickers);
    call(window_layer().switch_to_capture_control_bar);
  });
  spawn(
      [session, folder = recordings_folder()] {
        if (session) {
          if (auto r = session->stop(); r) (void)state::discard_take_bundle(folder, r->bundle, false);
        }
        return true;
      },
      [this, restart](bool) {
        if (restart) {
          start_or_countdown();
          notify();
        }
      });
}

void AppState::request_discard_project() {
  if ((phase != RecordingPhase::Recording && phase != RecordingPhase::Paused) || !live_session) return;
  auto session = std::make_shared<live::LiveSession>(std::move(*live_session));
  live_session.reset();
  const std::optional<std::filesystem::path> bundle = take_bundle;
  session->send(live::LiveCommand::stop());
  phase = RecordingPhase::Starting;
  start_in_flight = true;
  cancel_requested = false;
  bar_hidden = false;
  dlog::log("request_discard_project: stopping to remove bundle");
  defer(close_recording_aids);
  spawn(
      [session, bundle, folder = recordings_folder()] {
        (void)session->stop();
        if (bundle) (void)state::discard_take_bundle(folder, *bundle, false);
        return true;
      },
      [this, bundle](bool) {
        start_in_flight = false;
        if (bundle) {
          if (settings.last_bundle && same_folder(*settings.last_bundle, *bundle))
            settings.last_bundle.reset();
          if (last_bundle && same_folder(*last_bundle, *bundle)) last_bundle.reset();
          if (reviewed_take && same_folder(reviewed_take->bundle, *bundle)) reviewed_take.reset();
        }
        save_settings();
        reset_to_idle();
        notify();
        menus::set_menus(menus::app_menus(), menus::dock_menu_items());
        call(window_layer().close_area_guide);
        call(window_layer().close_camera_pip);
        call(window_layer().switch_to_capture_control_bar);
      });
}

void AppState::reset_to_idle() {
  phase = RecordingPhase::Idle;
  segment_started.reset();
  countdown_remaining = 0;
  countdown_tick.reset();
  bar_hidden = false;
  elapsed_ms = 0;
  recorded_ms = 0;
  recorded_bytes = 0;
  take_mic = take_sys_audio = take_camera = false;
  start_in_flight = false;
  cancel_requested = false;
  live_session.reset();
  take_bundle.reset();
  rerecord_bundle.reset();
  reuses_bundle = false;
  take_warning.reset();
  native::RECORDING_ACTIVE.store(false, std::memory_order_release);
  native::BAR_IN_CAPTURE.store(false, std::memory_order_release);
  call(window_layer().apply_capture_visibility);
  stage::restore_in_background();
}

std::string AppState::format_elapsed() const {
  uint64_t e = 0;
  switch (phase) {
    case RecordingPhase::Recording:
      e = elapsed_ms;
      if (segment_started) e = saturating_add(e, ms_since(*segment_started));
      break;
    case RecordingPhase::Paused:
    case RecordingPhase::Saving:
      e = elapsed_ms;
      break;
    case RecordingPhase::Review:
      e = reviewed_take ? reviewed_take->duration_ms : 0;
      break;
    default:
      break;
  }
  const uint64_t h = e / 3'600'000, m = (e / 60'000) % 60, s = (e / 1'000) % 60;
  if (e >= 3'600'000) return std::to_string(h) + ":" + two_digits(m) + ":" + two_digits(s);
  return two_digits(m) + ":" + two_digits(s);
}

namespace state {

std::expected<void, std::string> discard_take_bundle(const std::filesystem::path& recordings_folder,
                                                     const std::filesystem::path& bundle, bool keep_title) {
  // Only a bundle directly inside the recordings folder: a path that leads
  // elsewhere (through "..", or a parent that is a link) is never touched.
  std::filesystem::path normal = bundle.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  std::error_code ec;
  const auto parent = std::filesystem::canonical(normal.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  const auto library = std::filesystem::canonical(recordings_folder, ec);
  if (ec) return std::unexpected(ec.message());
  if (parent != library) return std::unexpected(std::string("not inside the recordings folder"));
  // The library refuses names that are not bundles and bundle paths that are
  // symbolic links, and never follows a link inside.
  auto done = keep_title ? orvel_app::library::clear_recording_keep_title(normal)
                         : orvel_app::library::delete_recording(normal);
  if (!done) return std::unexpected(done.error().text());
  return {};
}

}  // namespace state

}  // namespace orvel_ui
