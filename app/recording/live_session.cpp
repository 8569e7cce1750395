#include "app/recording/live_session.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/recording/bundle.hpp"
#include "app/recording/disk_room.hpp"
#include "app/recording/sinks.hpp"
#include "capture/sources.hpp"
#include "capture/windows.hpp"
#include "interfaces/hevc/hevc_encoder_params.hpp"

namespace orvel_app::live {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The handle

namespace {

// The take threads still running, dropped ones included. Never destroyed: a
// dropped take may still be ending while the process exits.
struct RunningTakes {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

RunningTakes& running_takes() {
  static auto* takes = new RunningTakes;
  return *takes;
}

void take_began() {
  RunningTakes& takes = running_takes();
  std::lock_guard lock(takes.mutex);
  ++takes.count;
}

void take_ended() {
  RunningTakes& takes = running_takes();
  {
    std::lock_guard lock(takes.mutex);
    --takes.count;
  }
  takes.ended.notify_all();
}

}  // namespace

bool wait_for_takes(std::chrono::milliseconds limit) {
  RunningTakes& takes = running_takes();
  std::unique_lock lock(takes.mutex);
  return takes.ended.wait_for(lock, limit, [&] { return takes.count == 0; });
}

struct LiveSession::ThreadOutcome {
  std::optional<TakeResult> result;
  // The thread ended through an exception that nothing below it caught.
  bool panicked = false;
};

LiveSession::LiveSession(std::optional<CommandSender> commands, SharedLiveStatus status,
                         SharedCameraPreview preview, std::shared_ptr<ThreadOutcome> outcome,
                         std::jthread thread)
    : commands_(std::move(commands)),
      status_(std::move(status)),
      preview_(std::move(preview)),
      outcome_(std::move(outcome)),
      thread_(std::move(thread)) {}

std::expected<LiveSession, std::string> LiveSession::start(LiveConfig config, LivePlatform platform) {
  auto [command_sender, command_receiver] = orvel_core::make_channel<LiveCommand>();
  auto [ready_sender, ready_receiver] = orvel_core::make_channel<ReadyMessage>();
  auto status = std::make_shared<LiveStatus>();
  auto preview = std::make_shared<CameraPreviewSlot>();
  auto outcome = std::make_shared<ThreadOutcome>();

  // The thread owns everything it uses, so a dropped handle can let it
  // finish the take on its own.
  std::jthread thread;
  take_began();
  try {
    thread = std::jthread([config = std::move(config), commands = std::move(command_receiver),
                           ready = std::move(ready_sender), status, preview, outcome,
                           platform = std::move(platform)]() mutable {
      pthread_setname_np(pthread_self(), "orvel-live");
      try {
        outcome->result = live_session_thread(std::move(config), std::move(commands), std::move(ready),
                                              std::move(status), std::move(preview), platform);
      } catch (...) {
        outcome->panicked = true;
      }
      // What the thread holds goes before it counts as ended.
      config = {};
      platform = {};
      // The encoder's and the capturer's threads freed their frames into
      // malloc's arenas, which keep them; a finished take gives them back.
      malloc_trim(0);
      take_ended();
    });
  } catch (const std::system_error& error) {
    take_ended();
    return std::unexpected(std::string(error.what()));
  }

  std::optional<ReadyMessage> ready = ready_receiver.recv();
  if (ready && *ready) {
    return LiveSession(std::move(command_sender), std::move(status), std::move(preview), std::move(outcome),
                       std::move(thread));
  }
  thread.join();
  if (!ready) return std::unexpected(std::string(kThreadStartFailed));
  return std::unexpected(std::move(ready->error()));
}

LiveSession::LiveSession(LiveSession&& other) noexcept
    : commands_(std::exchange(other.commands_, std::nullopt)),
      status_(std::move(other.status_)),
      preview_(std::move(other.preview_)),
      outcome_(std::move(other.outcome_)),
      thread_(std::move(other.thread_)) {}

LiveSession& LiveSession::operator=(LiveSession&& other) noexcept {
  if (this != &other) {
    finish_unwatched();
    commands_ = std::exchange(other.commands_, std::nullopt);
    status_ = std::move(other.status_);
    preview_ = std::move(other.preview_);
    outcome_ = std::move(other.outcome_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

LiveSession::~LiveSession() { finish_unwatched(); }

void LiveSession::finish_unwatched() noexcept {
  if (commands_) {
    // Copies handed out by commands() would keep the channel open.
    (void)send(LiveCommand::stop());
    commands_.reset();
  }
  // The drain and the movies' flush take a while; the owner (the interface
  // thread, say) does not wait for them. wait_for_takes does.
  if (thread_.joinable()) thread_.detach();
}

bool LiveSession::send(LiveCommand command) const {
  if (!commands_) return false;
  if (command.at_ns == 0) command.at_ns = orvel_capture::ClockInstant::now().as_ns();
  // The picture ends here and now, not when the take's thread, perhaps
  // waiting on a slow disk, reads the command.
  if (command.kind == LiveCommand::Kind::Stop && status_) (void)status_->cut_picture(command.at_ns);
  return commands_->send(command);
}

CommandSender LiveSession::commands() const {
  if (commands_) return *commands_;
  // A closed channel: every send through it fails.
  auto [sender, receiver] = orvel_core::make_channel<LiveCommand>();
  return sender;
}

TakeResult LiveSession::stop() {
  if (commands_) {
    (void)send(LiveCommand::stop());
    commands_.reset();
  }
  if (!thread_.joinable()) return std::unexpected(std::string(kSessionAlreadyEnded));
  thread_.join();
  if (outcome_->panicked || !outcome_->result) return std::unexpected(std::string(kThreadPanicked));
  return std::move(*outcome_->result);
}

LiveTelemetry LiveSession::telemetry() const { return status_ ? status_->telemetry() : LiveTelemetry{}; }

// ---------------------------------------------------------------------------
// Pieces of the thread

std::pair<uint32_t, uint32_t> planned_canvas(const LiveSource& source) {
  const std::pair<uint32_t, uint32_t> fallback{1920, 1080};
  auto even = [](double w, double h) {
    return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(std::clamp(w, 2.0, 16384.0)),
                                         static_cast<uint32_t>(std::clamp(h, 2.0, 16384.0)));
  };
  if (const auto* display = source.get_if<LiveSource::Display>()) {
    auto displays = orvel_capture::sources::list_displays();
    if (!displays) return fallback;
    for (const auto& d : *displays) {
      if (d.index == display->id) return even(d.width, d.height);
    }
    return fallback;
  }
  if (const auto* window = source.get_if<LiveSource::Window>()) {
    auto bounds = orvel_capture::window_bounds(window->id);
    return bounds ? even(bounds->width, bounds->height) : fallback;
  }
  if (const auto* area = source.get_if<LiveSource::Area>()) return even(area->width, area->height);
  return fallback;
}

uint64_t screen_take_bytes_per_second(std::pair<uint32_t, uint32_t> canvas, uint64_t audio_tracks) {
  const auto bits = static_cast<uint64_t>(orvel_capture::native::average_bit_rate(
      static_cast<int>(std::min(canvas.first, 16384u)), static_cast<int>(std::min(canvas.second, 16384u)),
      static_cast<int>(kScreenFps)));
  return bits / 8 + kAudioTrackBytesPerSecond * audio_tracks;
}

uint64_t required_disk_bytes(const LiveConfig& config, std::pair<uint32_t, uint32_t> canvas) {
  std::optional<std::chrono::seconds> planned;
  if (config.planned_length)
    planned = std::chrono::duration_cast<std::chrono::seconds>(*config.planned_length);
  return disk_room(0, take_bytes_per_second(config, canvas), planned).need;
}

void PauseLog::pause(uint64_t now_ms) {
  if (!paused_since_) paused_since_ = now_ms;
}

void PauseLog::resume(uint64_t now_ms) {
  if (!paused_since_) return;
  closed_.push_back({*paused_since_, now_ms});
  paused_since_.reset();
}

uint64_t PauseLog::recorded_ms(uint64_t now_ms) const {
  auto span = [](uint64_t start, uint64_t end) { return end > start ? end - start : 0; };
  uint64_t paused = 0;
  for (const auto& p : closed_) paused += span(p.start_ms, p.end_ms);
  if (paused_since_) paused += span(*paused_since_, now_ms);
  return span(paused, now_ms);
}

void PauseLog::close(uint64_t now_ms) { resume(now_ms); }

bool IosWatchdog::lost(uint64_t frames, Clock::time_point now, const std::function<bool()>& running) {
  bool is_lost = false;
  if (frames > last_frames_) {
    last_frames_ = frames;
    last_new_frame_ = now;
  } else if (seen_) {
    if (now - last_new_frame_ >= silence_limit_) is_lost = true;
  } else {
    return false;
  }
  if (!running()) is_lost = true;
  seen_ = true;
  return is_lost;
}

namespace {

uint64_t folder_size(const fs::path& folder, int depth) {
  // Bundles are flat; the limit only guards against a pathological tree.
  if (depth > 64) return 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      total += folder_size(it->path(), depth + 1);
    } else {
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  return total;
}

}  // namespace

uint64_t bundle_size(const fs::path& folder) { return folder_size(folder, 0); }

void discard_bundle(bool keep_title, const fs::path& bundle) {
  if (keep_title) {
    (void)library::clear_recording_keep_title(bundle);
    return;
  }
  std::error_code ec;
  fs::remove_all(bundle, ec);
}

}  // namespace orvel_app::live
