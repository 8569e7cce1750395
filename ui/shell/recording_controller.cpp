// The recording phase controller: the AppState operations that check a
// take's settings and count down to it. Starting is in recording_start.cpp;
// pausing, saving, re-recording and discarding in recording_stop.cpp.
#include "ui/shell/recording_controller.hpp"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "app/recording/bundle.hpp"
#include "app/recording/disk_room.hpp"
#include "app/recording/library.hpp"
#include "app/recording/recording_stage.hpp"
#include "capture/camera.hpp"
#include "capture/windows.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/folder_watch.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/menus.hpp"
#include "ui/shell/take_preload.hpp"

namespace orvel_ui {

// Never destroyed: a preload let go at exit would start a thread then.
std::shared_ptr<orvel_capture::encoder::Preload>& shell::countdown_preload() {
  static auto* preload = new std::shared_ptr<orvel_capture::encoder::Preload>();
  return *preload;
}

namespace settings = orvel_app::settings;
namespace live = orvel_app::live;
namespace stage = orvel_app::recording_stage;
using orvel_capture::PermissionStatus;
using settings::CaptureSourceKind;
using namespace recording_steps;

namespace recording_steps {

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

void close_recording_aids() {
  auto& h = window_layer();
  call(h.close_area_guide);
  call(h.close_camera_pip);
  call(h.close_speaker_notes);
}

std::string two_digits(uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The message for a take that ended on its own.
std::string ended_message(live::TakeEnd reason) {
  switch (reason) {
    case live::TakeEnd::DiskFull:
      return i18n::lookup("error-disk-full-saved");
    case live::TakeEnd::WindowClosed:
      return i18n::lookup("error-window-closed-saved");
    case live::TakeEnd::EncoderLost:
      return i18n::lookup("error-take-encoder-lost-saved");
  }
  return {};
}

}  // namespace recording_steps

namespace {

// The bit rate the start check counts the next take's room with.
uint64_t next_take_bit_rate_for(const live::LiveConfig& config) {
  return 8 * live::take_bytes_per_second(config, live::planned_canvas(config.source));
}

}  // namespace

live::LiveConfig AppState::take_config() const {
  const auto& rec = settings->recording;
  live::LiveConfig config;
  config.source = live::LiveSource{live::LiveSource::Display{settings->last_display}};
  switch (settings->last_source) {
    case CaptureSourceKind::Display:
      break;
    case CaptureSourceKind::Window:
      if (settings->last_window)
        config.source =
            live::LiveSource{live::LiveSource::Window{static_cast<uint32_t>(*settings->last_window)}};
      break;
    case CaptureSourceKind::Area:
      if (const auto& a = settings->last_area)
        config.source = live::LiveSource{live::LiveSource::Area{a->x, a->y, a->width, a->height}};
      break;
    case CaptureSourceKind::IosDevice:
      config.source = live::LiveSource{live::LiveSource::IosDevice{settings->last_ios_device.value_or("")}};
      break;
  }
  config.record_system_audio = rec.sys_audio_mode != settings::SystemAudioMode::Off;
  config.record_screen = rec.screen || settings->last_source == CaptureSourceKind::IosDevice;
  return config;
}

namespace {

// The start check's refusal from what `folder` answered (none when it did
// not answer in time), or none when a take fits.
std::optional<std::string> gate_message(const std::filesystem::path& folder,
                                        const std::optional<shell::FolderReading>& reading,
                                        const live::LiveConfig& config) {
  if (!reading || !reading->writable_checked)
    return i18n::lookup("error-recordings-folder-silent", {{"folder", folder.string()}});
  if (reading->unwritable)
    return i18n::lookup("error-recordings-folder-unwritable",
                        {{"folder", folder.string()}, {"reason", *reading->unwritable}});
  const uint64_t available = reading->free_bytes;
  // Without a planned length a take starts on any disk that holds its first
  // seconds; the bar warns of the minutes left.
  std::optional<std::chrono::seconds> planned;
  if (config.planned_length)
    planned = std::chrono::duration_cast<std::chrono::seconds>(*config.planned_length);
  const auto room = live::disk_room(
      available, live::take_bytes_per_second(config, live::planned_canvas(config.source)), planned);
  if (room.starts) return std::nullopt;
  return i18n::lookup("error-disk-space-needed",
                      {{"need", state::format_bytes(room.need)}, {"free", state::format_bytes(available)}});
}

}  // namespace

std::optional<std::string> AppState::disk_gate(const live::LiveConfig& config) const {
  // A folder the take cannot write into is named now, before the countdown,
  // not as an I/O error after it; one that does not answer at once is not
  // started into (its start would wait on it for as long as it hangs).
  const std::filesystem::path folder = recordings_folder();
  std::optional<shell::FolderReading> reading;
  if (recordings_watch.ask(folder, true, shell::FolderWatch::kStartGrace))
    reading = recordings_watch.last(folder);
  return gate_message(folder, reading, config);
}

std::optional<DiskWarning> AppState::recordings_disk_warning(uint64_t bits_per_second) const {
  const std::filesystem::path folder = recordings_folder();
  const auto last = recordings_watch.last(folder);
  folder_silence_applied_ = recordings_watch.silent(folder);
  folder_free_applied_ = last ? std::optional(last->free_bytes) : std::nullopt;
  if (folder_silence_applied_) {
    DiskWarning silent;
    silent.critical = true;
    silent.silent_folder = folder.string();
    return silent;
  }
  if (!last) return std::nullopt;
  return state::disk_warning_for(last->free_bytes, bits_per_second);
}

bool AppState::ask_recordings_folder(bool check_writing, std::chrono::milliseconds grace) {
  if (recordings_watch.ask(recordings_folder(), check_writing, grace)) return true;
  // Still out: looked at again once it would count as silent, whoever asks.
  if (!silence_check_due_) {
    silence_check_due_ = true;
    QPointer<AppState> self(this);
    QTimer::singleShot(shell::FolderWatch::kAnswerLimit + std::chrono::milliseconds(50), this, [self] {
      if (!self) return;
      self->silence_check_due_ = false;
      self->recordings_folder_answered();
    });
  }
  return false;
}

void AppState::recordings_folder_answered() {
  const bool silent = recordings_folder_silent();
  {
    const auto last = recordings_watch.last(recordings_folder());
    const std::optional<uint64_t> free = last ? std::optional(last->free_bytes) : std::nullopt;
    // The warnings were taken from this answer already (it came within the
    // grace of whoever asked).
    if (free == folder_free_applied_ && silent == folder_silence_applied_ && !last_error.is_disk_refusal())
      return;
  }
  const bool silence_changed = silent != folder_silent_shown_;
  folder_silent_shown_ = silent;
  const auto disk_before = warnings.disk;
  const std::optional<std::string> error_before = last_error.text();
  const RecordingPhase phase = take.phase();
  if (phase == RecordingPhase::Recording || phase == RecordingPhase::Paused) {
    if (silent) {
      stop_take_for_silent_folder();
      return;
    }
    warnings.disk = recordings_disk_warning(state::take_bit_rate(take.sys_audio(), take.mic()));
    if (warnings.disk) warnings.disk->need.clear();
  } else {
    warnings.disk = recordings_disk_warning(next_take_bit_rate_for(take_config()));
    // A start refused for a folder that did not answer goes once it does;
    // the other refusals take the new figures.
    if (last_error.is_disk_refusal()) {
      const std::filesystem::path folder = recordings_folder();
      const auto last = recordings_watch.last(folder);
      if (last && last->writable_checked && !silent) {
        if (auto refused = gate_message(folder, last, take_config())) {
          last_error.refuse_for_disk(std::move(*refused));
        } else {
          last_error.reset();
        }
      }
    }
  }
  StateChanges what{};
  if (warnings.disk != disk_before || last_error.text() != error_before) what = what | StateChange::Bar;
  // The Settings window's free-space figure follows the library's changes;
  // told only when the figure it shows moves, for it asks again as it shows.
  const auto last = recordings_watch.last(recordings_folder());
  std::string free_text = last ? state::format_bytes(last->free_bytes) : std::string();
  if (free_text != folder_free_shown_) {
    folder_free_shown_ = std::move(free_text);
    what = what | StateChange::Library;
  }
  if (silence_changed) what = what | StateChange::Bar | StateChange::Library;
  if (what.toInt() != 0) notify(what);
}

void AppState::stop_take_for_silent_folder() {
  const std::filesystem::path where = take.bundle() ? *take.bundle() : recordings_folder();
  const std::string message = i18n::lookup("error-take-folder-silent", {{"bundle", where.string()}});
  dlog::log("take: the recordings folder stopped answering; stopping the take");
  take.warn(message);
  if (take.phase() == RecordingPhase::Recording) fold_segment();
  begin_save();
  last_error = message;
  defer([] {
    call(window_layer().close_area_guide);
    call(window_layer().close_camera_pip);
  });
  notify(kTakeSaved | StateChange::Windows);
}

void AppState::refresh_take_disk_warning() {
  ask_recordings_folder(false, shell::FolderWatch::kGrace);
  const RecordingPhase phase = take.phase();
  if ((phase == RecordingPhase::Recording || phase == RecordingPhase::Paused) && recordings_folder_silent()) {
    folder_silent_shown_ = true;
    stop_take_for_silent_folder();
    return;
  }
  warnings.disk = recordings_disk_warning(state::take_bit_rate(take.sys_audio(), take.mic()));
  // A take under way is not refused: the bar counts its minutes left.
  if (warnings.disk) warnings.disk->need.clear();
}

void AppState::fold_segment() { take.fold(Clock::now()); }

// ---------------------------------------------------------------------------
// Start or countdown

void AppState::start_or_countdown(uint8_t min_countdown_secs) {
  // A take already under way is not started again over itself: a restart
  // whose discard returns after another take began, or a pick landing as
  // the countdown ends, would otherwise count down beside a running session.
  if (take.phase() != RecordingPhase::Idle && take.phase() != RecordingPhase::Countdown) return;
  const auto& rec = settings->recording;
  const CaptureSourceKind k = settings->last_source;
  const bool sys_on = rec.sys_audio_mode != settings::SystemAudioMode::Off;
  const bool screen_on = rec.screen;

  // The microphone and camera are never recorded by a take, so only the
  // screen and system audio count as tracks.
  if (k != CaptureSourceKind::IosDevice && !screen_on && !sys_on) {
    last_error = i18n::lookup("error-select-a-track");
    notify(kTakeStep);
    return;
  }
  if (k != CaptureSourceKind::IosDevice) {
    if (permissions.screen_recording != PermissionStatus::Granted) {
      // As a screenshot does: ask for access where the user can act on it,
      // and say on the bar why nothing started.
      last_error = i18n::lookup("record-need-screen-perm");
      notify(kTakeStep);
      if (auto& open = window_layer().open_permissions) open(false);
      return;
    }
    // A picked window that has closed since is not replaced by another one:
    // the user is asked to pick again before any countdown.
    if (k == CaptureSourceKind::Window &&
        (!settings->last_window || !orvel_capture::window_bounds(*settings->last_window))) {
      last_error = i18n::lookup("error-select-window");
      notify(kTakeStep);
      return;
    }
    if (k == CaptureSourceKind::Area && !settings->last_area) {
      last_error = i18n::lookup("error-select-area");
      notify(kTakeStep);
      return;
    }
  } else {
    if (permissions.camera == PermissionStatus::Denied ||
        permissions.camera == PermissionStatus::NotDetermined) {
      last_error = i18n::lookup("error-camera-for-ios");
      notify(kTakeStep);
      return;
    }
    if (!settings->last_ios_device || settings->last_ios_device->empty()) {
      last_error = i18n::lookup("error-select-ios");
      notify(kTakeStep);
      return;
    }
  }

  // The free space a take needs is known before it starts: a disk that
  // cannot hold one refuses it now, not after the countdown.
  if (auto refused = disk_gate(take_config())) {
    last_error.refuse_for_disk(std::move(*refused));
    refresh_preflight_warnings();
    notify(kTakeStep);
    return;
  }

  last_error.reset();
  refresh_preflight_warnings();
  const uint8_t c = std::max(rec.countdown_secs, min_countdown_secs);
  if (c == 0) {
    begin_recording();
  } else {
    if (k == CaptureSourceKind::Display) stage::apply_in_background(rec.stage_options());
    // The encoder's libraries load while the countdown runs, not at the
    // take's first frame; the take keeps them, and a countdown that ends
    // without one lets them go.
    shell::countdown_preload() = std::make_shared<orvel_capture::encoder::Preload>();
    take.count_down(c, Clock::now());
  }
  defer([] {
    call(window_layer().sync_area_guide);
    call(window_layer().switch_to_record_bar);
  });
  notify(kTakeStep);
}

// ---------------------------------------------------------------------------
// Tick

void AppState::tick_recording(Clock::time_point now) {
  if (take.phase() == RecordingPhase::Countdown) {
    const auto& tick = take.countdown_tick();
    if (!tick || now < *tick || now - *tick < std::chrono::seconds(1)) return;
    if (take.count_down_step(now)) begin_recording();
    return;
  }
  if (take.phase() != RecordingPhase::Recording && take.phase() != RecordingPhase::Paused) return;

  if (take.session()) {
    const live::LiveTelemetry t = take.session()->telemetry();
    take.count(t.recorded_ms, t.bundle_bytes, t.fps);
    if (t.camera_error && take.camera()) {
      take.lose_camera();
      last_error = *t.camera_error;
    }
    if (t.camera_failed) take.lose_camera();
    take.warn(t.system_audio_lost ? std::optional(i18n::lookup("record-audio-lost")) : std::nullopt);
    if (t.last_error) {
      last_error = t.ended_by ? ended_message(*t.ended_by) : *t.last_error;
      begin_save();
    }
  }
  refresh_take_disk_warning();
}

}  // namespace orvel_ui
