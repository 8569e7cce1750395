#include "ui/shell/app_state.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/recording/disk_room.hpp"
#include "app/recording/live_session.hpp"
#include "app/settings/recording.hpp"
#include "capture/contract.hpp"
#include "capture/mic.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/folder_question.hpp"
#include "ui/shell/folder_watch.hpp"
#include "ui/shell/http.hpp"
#include "ui/shell/settings_notice.hpp"

namespace orvel_ui {

namespace settings = orvel_app::settings;
using orvel_capture::PermissionStatus;

namespace {

AppState* g_state = nullptr;

constexpr uint64_t kCriticalBytes = 314'572'800;  // 300 MiB
constexpr uint64_t kLowBytes = 1'073'741'824;     // 1 GiB

}  // namespace

std::string DiskWarning::message() const {
  if (!silent_folder.empty())
    return i18n::lookup("error-recordings-folder-silent", {{"folder", silent_folder}});
  if (!need.empty()) return i18n::lookup("error-disk-space-needed", {{"need", need}, {"free", free}});
  return i18n::lookup(critical ? "error-disk-critical" : "error-disk-low",
                      {{"free", free}, {"minutes", std::to_string(minutes)}});
}

namespace state {

AppState& app_state() {
  if (!g_state) {
    std::fputs("AppState used before the launch step stored it\n", stderr);
    std::abort();
  }
  return *g_state;
}

AppState* app_state_if_any() { return g_state; }

void set_app_state(AppState* s) { g_state = s; }

std::string format_bytes(uint64_t n) {
  char buf[64];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%" PRIu64 " B", n);
  } else if (n < 1'048'576) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / 1024.0);
  } else if (n < 1'073'741'824) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1'048'576.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(n) / 1'073'741'824.0);
  }
  return buf;
}

uint64_t take_bit_rate(std::pair<uint32_t, uint32_t> canvas, bool sys_audio, bool mic) {
  return 8 * orvel_app::live::screen_take_bytes_per_second(canvas, uint64_t{sys_audio} + uint64_t{mic});
}

uint64_t take_bit_rate(bool sys_audio, bool mic) {
  std::pair<uint32_t, uint32_t> canvas{1920, 1080};
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSizeF px = QSizeF(screen->size()) * screen->devicePixelRatio();
    canvas = {static_cast<uint32_t>(std::max(2.0, px.width())),
              static_cast<uint32_t>(std::max(2.0, px.height()))};
  }
  return take_bit_rate(canvas, sys_audio, mic);
}

std::optional<DiskWarning> disk_warning_for(uint64_t free_bytes, uint64_t bits_per_second) {
  const auto room = orvel_app::live::disk_room(free_bytes, bits_per_second / 8);
  const uint64_t minutes = room.minutes;
  if (!room.starts) return DiskWarning{format_bytes(free_bytes), minutes, true, format_bytes(room.need)};
  if (free_bytes < kCriticalBytes || minutes == 0)
    return DiskWarning{format_bytes(free_bytes), minutes, true};
  if (free_bytes < kLowBytes || minutes < 5) return DiskWarning{format_bytes(free_bytes), minutes, false};
  return std::nullopt;
}

}  // namespace state

// ---------------------------------------------------------------------------
// The settings record

SavedSettings::Written SavedSettings::write() const {
  http::apply_proxy(settings_.advanced.proxy);
  Written saved = settings_.save();
  if (!saved) settings_notice::save_failed(saved.error());
  owner_.credentials.written(settings_);
  return saved;
}

void SavedSettings::edited() { owner_.credentials.edited(settings_); }

SavedSettings::Written SavedSettings::write_and_tell(StateChanges also) {
  Written saved = write();
  // Told whether or not the file took it: the change is in force either way.
  owner_.notify(kChanges | also);
  return saved;
}

void SavedSettings::tell_only(StateChanges what) {
  if (what) owner_.notify(what);
}

// ---------------------------------------------------------------------------
// Construction

AppState::AppState(QObject* parent) : QObject(parent) {
  settings::LoadReport report;
  settings.settings_ = settings::Settings::load(&report);
  construct();
  if (report.any()) {
    dlog::log("state: settings repaired on load");
    settings_notice::load_repaired(settings::settings_file(), report);
    // With the file kept aside, the repaired settings take its place, so
    // that the next start reads them without a word.
    if (report.kept_as) settings.write();
  }
}

AppState::AppState(settings::Settings s, QObject* parent) : QObject(parent) {
  settings.settings_ = std::move(s);
  construct();
  look_around();
}

AppState::~AppState() {
  if (g_state == this) g_state = nullptr;
}

void AppState::construct() {
  i18n::init(settings->general.locale);
  credentials.start(*settings);
  // Answers come on the watch's thread; the warnings follow them here.
  recordings_watch.on_answer([self = QPointer<AppState>(this)] {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [self] {
          if (self) self->recordings_folder_answered();
        },
        Qt::QueuedConnection);
  });
  // Every start begins with the microphone and camera tracks off.
  settings.change([](settings::Settings& s) {
    if (!s.recording.mic && !s.recording.camera) return false;
    s.recording.mic = false;
    s.recording.camera = false;
    return true;
  });
  dlog::log("state: settings+i18n ready");
}

void AppState::look_around() {
  permissions = orvel_capture::permissions::probe_fast();
  dlog::log("state: permissions probed (fast)");
  refresh_preflight_warnings();
  dlog::log("state: preflight warnings done");
  scan_incomplete_recordings();
  dlog::log("state: incomplete scan done");
}

void AppState::notify(StateChanges what) { emit changed(what); }

void AppState::defer(std::function<void()> effect) { QTimer::singleShot(0, this, std::move(effect)); }

// ---------------------------------------------------------------------------
// Settings setters

void AppState::set_bar_style(bool labeled) {
  settings.change([labeled](settings::Settings& s) {
    s.recording.bar_style = labeled ? settings::RecordBarStyle::Labeled : settings::RecordBarStyle::Compact;
  });
}

void AppState::set_camera_device(std::optional<std::string> id) {
  settings.change([&id](settings::Settings& s) { s.recording.camera_device = std::move(id); });
}

void AppState::set_sys_audio_mode(settings::SystemAudioMode mode) {
  settings.change([mode](settings::Settings& s) {
    s.recording.sys_audio_mode = mode;
    s.recording.sys_audio = mode != settings::SystemAudioMode::Off;
  });
}

void AppState::set_sys_audio_app(std::optional<std::string> app) {
  if (app && app->empty()) app.reset();
  settings.change([&app](settings::Settings& s) {
    auto& rec = s.recording;
    rec.sys_audio_app = app;
    if (!app) {
      rec.sys_audio = rec.sys_audio_mode != settings::SystemAudioMode::Off;
    } else {
      rec.sys_audio_mode = settings::SystemAudioMode::App;
      rec.sys_audio = true;
    }
  });
}

void AppState::toggle_camera() {
  const auto flip = [](settings::Settings& s) { s.recording.camera = !s.recording.camera; };
  if (take.phase() == RecordingPhase::Recording || take.phase() == RecordingPhase::Paused) {
    if (!take.camera()) return;
    // Not written during the take: every start begins with the camera off,
    // and the next write carries it.
    settings.change_unwritten(flip);
    if (take.session())
      take.session()->send(orvel_app::live::LiveCommand::set_camera_enabled(settings->recording.camera));
    return;
  }
  if (permissions.camera != PermissionStatus::Granted) return;
  settings.change(flip);
}

// ---------------------------------------------------------------------------
// Permissions, warnings, incomplete recordings

void AppState::refresh_permissions() {
  const auto fast = orvel_capture::permissions::probe_fast();
  if (fast != permissions) {
    permissions = fast;
    notify(StateChange::Permissions);
  }
  if (fast.screen_recording == PermissionStatus::Granted) return;
  if (full_probe_in_flight) return;
  full_probe_in_flight = true;
  // Empty when the probe failed: the next refresh probes again.
  spawn([] { return std::optional(orvel_capture::permissions::probe()); },
        [this](std::optional<orvel_capture::PermissionSnapshot> full) {
          full_probe_in_flight = false;
          if (full && full->screen_recording != permissions.screen_recording) {
            permissions.screen_recording = full->screen_recording;
            notify(StateChange::Permissions);
          }
        });
}

std::filesystem::path AppState::recordings_folder() const {
  const auto& folder = settings->advanced.recordings_folder;
  if (folder && !folder->empty()) return *folder;
  return settings::default_recordings_dir();
}

namespace {

// The bit rate the start check counts the next take's room with.
uint64_t next_take_bit_rate(const orvel_app::live::LiveConfig& config) {
  return 8 * orvel_app::live::take_bytes_per_second(config, orvel_app::live::planned_canvas(config.source));
}
}  // namespace

uint64_t AppState::estimated_minutes() const {
  const bool sys = settings->recording.sys_audio_mode != settings::SystemAudioMode::Off;
  const uint64_t rate = state::take_bit_rate(sys, settings->recording.mic);
  const auto last = recordings_watch.last(recordings_folder());
  return orvel_app::live::disk_room(last ? last->free_bytes : 0, rate / 8).minutes;
}

void AppState::refresh_preflight_warnings() {
  // In the figures the start check will use, so that the bar never promises
  // minutes to a take that is then refused.
  ask_recordings_folder(false, shell::FolderWatch::kGrace);
  warnings.disk = recordings_disk_warning(next_take_bit_rate(take_config()));
  warnings.bluetooth_mic = settings->recording.mic && permissions.microphone == PermissionStatus::Granted &&
                           orvel_default_mic_is_bluetooth();
}

bool AppState::measure_bar_warnings_again() {
  const auto disk_before = warnings.disk;
  const bool bt_before = warnings.bluetooth_mic;
  const std::optional<std::string> error_before = last_error.text();
  refresh_preflight_warnings();
  if (last_error.is_disk_refusal()) {
    if (auto refused = disk_gate(take_config())) {
      last_error.refuse_for_disk(std::move(*refused));
    } else {
      last_error.reset();
    }
  }
  return warnings.disk != disk_before || warnings.bluetooth_mic != bt_before ||
         last_error.text() != error_before;
}

struct AppState::IncompleteScan {
  std::mutex mutex;
  std::condition_variable answered;
  bool out = false;
  uint64_t answers = 0;
  // The answer not yet taken on the UI thread.
  std::optional<std::vector<IncompleteRecording>> found;
};

namespace {
// How long the UI thread waits for the scan: a folder that answers at all
// answers within it.
constexpr std::chrono::milliseconds kIncompleteScanGrace{250};
}  // namespace

void AppState::scan_incomplete_recordings() {
  if (!incomplete_scan_) incomplete_scan_ = std::make_shared<IncompleteScan>();
  std::shared_ptr<IncompleteScan> scan = incomplete_scan_;
  {
    std::unique_lock lock(scan->mutex);
    if (!scan->out) {
      scan->out = true;
      const uint64_t awaited = scan->answers + 1;
      shell::folder_pool().start([scan, folder = recordings_folder(), self = QPointer<AppState>(this)] {
        auto found = orvel_app::recovery::find_incomplete_recordings_in(folder);
        {
          std::lock_guard done(scan->mutex);
          scan->found = std::move(found);
          scan->out = false;
          ++scan->answers;
        }
        scan->answered.notify_all();
        if (QCoreApplication* app = QCoreApplication::instance())
          QMetaObject::invokeMethod(
              app,
              [self] {
                if (self && self->take_incomplete_scan()) self->notify(StateChange::Bar);
              },
              Qt::QueuedConnection);
      });
      // A silent folder is not waited on again: its answer comes when it comes.
      if (!recordings_folder_silent())
        scan->answered.wait_for(lock, kIncompleteScanGrace, [&] { return scan->answers >= awaited; });
    }
  }
  (void)take_incomplete_scan();
}

bool AppState::take_incomplete_scan() {
  std::optional<std::vector<IncompleteRecording>> found;
  {
    std::lock_guard lock(incomplete_scan_->mutex);
    found = std::exchange(incomplete_scan_->found, std::nullopt);
  }
  if (!found) return false;
  const std::optional<std::filesystem::path> before =
      warnings.incomplete ? std::optional(warnings.incomplete->path) : std::nullopt;
  // A take being recovered or discarded right now is not offered again.
  std::erase_if(*found, [&](const IncompleteRecording& r) { return incomplete_out_.contains(r.path); });
  if (found->empty()) {
    warnings.incomplete.reset();
  } else {
    warnings.incomplete = std::move(found->front());
  }
  const std::optional<std::filesystem::path> after =
      warnings.incomplete ? std::optional(warnings.incomplete->path) : std::nullopt;
  return before != after;
}

namespace {
// How long a press of Recover or Discard waits for the recordings folder
// before the user hears that it is not answering: moving a take's files
// on a folder that answers at all is done well within it.
constexpr std::chrono::milliseconds kIncompleteAnswerLimit{3000};

struct RecoveredTake {
  std::expected<std::filesystem::path, std::string> bundle;
  std::vector<std::string> left_out;
};
}  // namespace

void AppState::recover_incomplete() {
  if (!warnings.incomplete || incomplete_out_.contains(warnings.incomplete->path)) return;
  IncompleteRecording record = std::move(*warnings.incomplete);
  warnings.incomplete.reset();
  incomplete_out_.insert(record.path);
  const std::string silent_text =
      i18n::lookup("error-recover-silent", {{"folder", record.path.parent_path().string()}});
  shell::ask_folder(
      this, kIncompleteAnswerLimit,
      [path = record.path] {
        RecoveredTake r;
        r.bundle = orvel_app::recovery::recover_recording(path, &r.left_out);
        return r;
      },
      [this, record, silent_text](RecoveredTake r, shell::Timing) {
        incomplete_out_.erase(record.path);
        // Another message the user has had since stays; the folder's
        // silence is over either way.
        const bool ours = !last_error || *last_error == silent_text;
        if (!r.bundle) {
          last_error = i18n::lookup("error-recover-failed", {{"error", r.bundle.error()}});
          if (!warnings.incomplete) warnings.incomplete = record;
          notify(kTakeSaved);
          return;
        }
        const std::filesystem::path bundle = *r.bundle;
        if (phase_between_takes(take.phase()))
          take.recovered(ReviewedTake{bundle, record.duration_ms.value_or(0), record.size_bytes, 0, 0});
        // A movie cut before its first picture is not part of the take; the user hears why.
        if (!r.left_out.empty()) {
          last_error = i18n::lookup("error-recover-no-video");
        } else if (ours) {
          last_error.reset();
        }
        // The recovered take is the library's newest and the bar's last one.
        settings.change([&bundle](settings::Settings& s) { s.last_bundle = bundle; }, kTakeSaved);
        notify(kTakeSaved);
        defer([bundle] {
          if (auto& f = window_layer().reveal_project_in_finder) f(bundle);
          if (auto& f = window_layer().switch_to_capture_control_bar) f();
        });
      },
      [this, silent_text] {
        dlog::log("recovery: the recordings folder is not answering; told \"" + silent_text + "\"");
        last_error = silent_text;
        notify(StateChange::Bar);
      });
}

void AppState::discard_incomplete() {
  if (!warnings.incomplete || incomplete_out_.contains(warnings.incomplete->path)) return;
  IncompleteRecording record = std::move(*warnings.incomplete);
  warnings.incomplete.reset();
  incomplete_out_.insert(record.path);
  const std::string silent_text =
      i18n::lookup("error-discard-silent", {{"folder", record.path.parent_path().string()}});
  shell::ask_folder(
      this, kIncompleteAnswerLimit,
      [path = record.path] { return orvel_app::recovery::discard_incomplete(path); },
      [this, record, silent_text](std::expected<void, std::string> gone, shell::Timing) {
        incomplete_out_.erase(record.path);
        if (!gone) {
          last_error = gone.error();
          if (!warnings.incomplete) warnings.incomplete = record;
        } else if (!last_error || *last_error == silent_text) {
          last_error.reset();
        }
        notify(kTakeSaved);
      },
      [this, silent_text] {
        dlog::log("recovery: the recordings folder is not answering; told \"" + silent_text + "\"");
        last_error = silent_text;
        notify(StateChange::Bar);
      });
}

}  // namespace orvel_ui
