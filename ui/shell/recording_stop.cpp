// The recording controller's end of a take: pause, save, quit, cancel,
// re-record and discard.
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

}  // namespace

namespace recording_steps {

std::optional<std::string> saved_take_message(const live::LiveResult& r) {
  const auto clock = [](uint64_t ms) {
    const uint64_t s = ms / 1000;
    return two_digits(s / 60) + ":" + two_digits(s % 60);
  };
  std::string text;
  if (r.ended_by) {
    text = ended_message(*r.ended_by);
  } else if (r.first_error) {
    text = i18n::lookup("error-take-saved-with-error", {{"error", *r.first_error}});
  }
  if (r.system_audio_cut_ms) {
    if (!text.empty()) text += ' ';
    text += i18n::lookup("error-system-audio-cut", {{"at", clock(*r.system_audio_cut_ms)}});
  }
  if (r.events_missing) {
    if (!text.empty()) text += ' ';
    text += i18n::lookup("error-events-missing", {{"from", clock(r.events_missing->start_ms)},
                                                  {"to", clock(r.events_missing->end_ms)}});
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace recording_steps

// ---------------------------------------------------------------------------
// Pause, save, cancel

void AppState::toggle_pause() {
  if (take.phase() == RecordingPhase::Recording) {
    take.pause(Clock::now());
    if (take.session()) take.session()->send(live::LiveCommand::pause());
  } else if (take.phase() == RecordingPhase::Paused) {
    take.resume(Clock::now());
    if (take.session()) take.session()->send(live::LiveCommand::resume());
  }
}

void AppState::begin_save() {
  std::optional<live::LiveSession> session = take.take_session();
  if (!session) {
    reset_to_idle();
    defer(close_recording_aids);
    return;
  }
  if (take.bundle()) take.name_last(*take.bundle());
  dlog::log("begin_save: enter");
  session->send(live::LiveCommand::stop());
  dlog::log("begin_save: stop command sent");
  take.saving(Clock::now());
  // The record bar stays and says "Saving…" for as long as the save takes
  // (a slow folder's minute included); the save's end takes it away.
  stage::restore_in_background();
  // The take's bundle is written now, with the step: a quit (SIGTERM, the
  // session ending) may not wait for the save task's return to the main
  // thread.
  settings.change(
      [this](settings::Settings& s) {
        if (!take.bundle()) return false;
        s.last_bundle = *take.bundle();
        return true;
      },
      kTakeSaved);
  defer([] {
    close_recording_aids();
    call(window_layer().reveal_editor_loading);
  });
  spawn_save_task(std::move(*session));
}

void AppState::quit_take() {
  switch (take.phase()) {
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
      notify(kTakeStep);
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
  take.start_returned();
  if (take.cancel_requested()) {
    auto stopping = std::make_shared<live::LiveSession>(std::move(*session));
    const bool reused = take.reuses_bundle();
    reset_to_idle();
    shell::save_started();
    wait_pool().start([stopping, reused, folder = recordings_folder()] {
      const shell::SaveEnds ends;
      if (auto result = stopping->stop(); result)
        (void)state::discard_take_bundle(folder, result->bundle, reused);
    });
    return;
  }
  take.up(std::move(session), Clock::now());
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
        const shell::SaveEnds ends;
        auto result = shared->stop();
        dlog::log(std::string("begin_save: live.stop returned ok=") + (result ? "true" : "false"));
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
          const auto ms = static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(r.duration).count());
          take.saved(ReviewedTake{r.bundle, ms, r.bundle_bytes, r.screen_frames, r.camera_frames});
          // A saved take left them in every screenshot after it.
          leave_take_visibility();
          // A take that ended on its own or lost part of a track says so; the
          // bundle is saved all the same.
          last_error = saved_take_message(r);
        }
        // The capture control bar shows the space the take left, not the
        // figure of its last tick.
        refresh_preflight_warnings();
        // The saved take becomes the last one, told with the step.
        settings.change(
            [&saved](settings::Settings& s) {
              if (!saved) return false;
              s.last_bundle = *saved;
              return true;
            },
            kTakeSaved);
        menus::set_menus(menus::app_menus(), menus::dock_menu_items());
        close_recording_aids();
        // The save's end brings the capture bar back in the record bar's place.
        take.show_bar();
        if (saved) {
          dlog::log("present_saved_recording_light");
          if (auto& reveal = window_layer().reveal_project_in_finder) reveal(*saved);
        }
        call(window_layer().switch_to_capture_control_bar);
        emit save_finished();
      });
}

void AppState::cancel_countdown() {
  if (take.phase() != RecordingPhase::Countdown) return;
  take.cancel_countdown();
  stage::restore_in_background();
  // The encoder's libraries were loaded for this take when its countdown began.
  shell::countdown_preload().reset();
  defer([] { call(window_layer().switch_to_capture_control_bar); });
}

// ---------------------------------------------------------------------------
// Re-record and discard

bool AppState::stop_take_and_remove(std::string_view why, bool keep_title,
                                    std::function<void(std::optional<std::filesystem::path>)> after) {
  if ((take.phase() != RecordingPhase::Recording && take.phase() != RecordingPhase::Paused) ||
      !take.session())
    return false;
  auto session = std::make_shared<live::LiveSession>(std::move(*take.take_session()));
  const std::optional<std::filesystem::path> bundle = take.bundle();
  session->send(live::LiveCommand::stop());
  take.stop_for_restart();
  take.show_bar();
  dlog::log(std::string(why) + ": stopping the take to remove its bundle");
  spawn(
      [session, bundle, keep_title, why = std::string(why), folder = recordings_folder()] {
        if (auto r = session->stop(); !r) dlog::log(why + ": stop err=" + r.error());
        if (bundle) (void)state::discard_take_bundle(folder, *bundle, keep_title);
        return true;
      },
      [bundle, after = std::move(after)](bool) { after(bundle); });
  return true;
}

void AppState::request_rerecord() {
  const bool stopping =
      stop_take_and_remove("request_rerecord", true, [this](std::optional<std::filesystem::path> bundle) {
        take.start_returned(bundle);
        last_error.reset();
        begin_recording();
        notify(kTakeStep);
      });
  if (!stopping) return;
  defer([] {
    call(window_layer().close_area_guide);
    call(window_layer().close_camera_pip);
  });
}

void AppState::discard_recording(bool restart) {
  if (take.phase() == RecordingPhase::Starting) {
    take.request_cancel();
    if (pending_start_) {
      std::lock_guard lock(pending_start_->mutex);
      pending_start_->cancelled = true;
    }
    notify(kTakeStep);
    return;
  }
  if (take.phase() != RecordingPhase::Recording && take.phase() != RecordingPhase::Paused) return;
  std::shared_ptr<live::LiveSession> session;
  if (auto running = take.take_session()) session = std::make_shared<live::LiveSession>(std::move(*running));
  reset_to_idle();
  notify(kTakeStep);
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
          notify(kTakeStep);
        }
      });
}

void AppState::request_discard_project() {
  const bool stopping = stop_take_and_remove(
      "request_discard_project", false, [this](std::optional<std::filesystem::path> bundle) {
        take.start_returned();
        if (bundle) {
          if (take.last_bundle() && same_folder(*take.last_bundle(), *bundle)) take.forget_last_bundle();
          if (take.reviewed() && same_folder(take.reviewed()->bundle, *bundle)) take.forget_reviewed();
        }
        reset_to_idle();
        // A thrown-away take is no longer the last one, told with the step.
        settings.change(
            [&bundle](settings::Settings& s) {
              if (!bundle || !s.last_bundle || !same_folder(*s.last_bundle, *bundle)) return false;
              s.last_bundle.reset();
              return true;
            },
            kTakeSaved);
        menus::set_menus(menus::app_menus(), menus::dock_menu_items());
        call(window_layer().close_area_guide);
        call(window_layer().close_camera_pip);
        call(window_layer().switch_to_capture_control_bar);
      });
  if (stopping) defer(close_recording_aids);
}

void AppState::reset_to_idle() {
  take.to_idle();
  take.show_bar();
  leave_take_visibility();
  stage::restore_in_background();
}

void AppState::leave_take_visibility() {
  native::RECORDING_ACTIVE.store(false, std::memory_order_release);
  native::BAR_IN_CAPTURE.store(false, std::memory_order_release);
  call(window_layer().apply_capture_visibility);
}

std::string AppState::format_elapsed() const {
  const uint64_t e = take.shown_ms(Clock::now());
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
