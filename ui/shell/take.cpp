#include "ui/shell/take.hpp"

#include <cassert>
#include <limits>
#include <utility>

namespace orvel_ui {

using P = RecordingPhase;

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Whole milliseconds from `start` to `now`; 0 when `now` reads earlier.
uint64_t ms_between(Take::Clock::time_point start, Take::Clock::time_point now) {
  if (now < start) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace

std::string_view phase_name(RecordingPhase phase) {
  switch (phase) {
    case P::Idle:
      return "Idle";
    case P::Countdown:
      return "Countdown";
    case P::Starting:
      return "Starting";
    case P::Recording:
      return "Recording";
    case P::Paused:
      return "Paused";
    case P::Saving:
      return "Saving";
    case P::Review:
      return "Review";
  }
  return "Idle";
}

bool Take::in(std::initializer_list<RecordingPhase> phases, [[maybe_unused]] const char* step) const {
  for (RecordingPhase p : phases)
    if (p == phase_) return true;
  assert(!"a step of the take asked for in a phase it does not start from" && step);
  return false;
}

void Take::end_countdown() {
  countdown_remaining_ = 0;
  countdown_tick_.reset();
}

void Take::clear_counts() {
  segment_started_.reset();
  elapsed_ms_ = 0;
  recorded_ms_ = 0;
  recorded_bytes_ = 0;
  fps_ = 60.0f;
  warning_.reset();
}

uint64_t Take::shown_ms(Clock::time_point now) const {
  switch (phase_) {
    case P::Recording:
      return segment_started_ ? saturating_add(elapsed_ms_, ms_between(*segment_started_, now)) : elapsed_ms_;
    case P::Paused:
    case P::Saving:
      return elapsed_ms_;
    case P::Review:
      return reviewed_ ? reviewed_->duration_ms : 0;
    default:
      return 0;
  }
}

void Take::count_down(uint8_t secs, Clock::time_point now) {
  if (!in({P::Idle, P::Countdown}, "count_down") || secs == 0) return;
  phase_ = P::Countdown;
  countdown_remaining_ = secs;
  countdown_tick_ = now;
}

bool Take::count_down_step(Clock::time_point now) {
  if (!in({P::Countdown}, "count_down_step") || !countdown_tick_) return false;
  if (countdown_remaining_ < 2) {
    end_countdown();
    return true;
  }
  --countdown_remaining_;
  countdown_tick_ = now;
  return false;
}

void Take::cancel_countdown() {
  if (!in({P::Countdown}, "cancel_countdown")) return;
  to_idle();
}

void Take::start(std::filesystem::path bundle, bool reuses_bundle, TakeTracks tracks) {
  if (!in({P::Idle, P::Countdown, P::Starting}, "start")) return;
  // A start while one is under way, or over a take that still runs.
  assert(!start_in_flight_ && !session_);
  if (start_in_flight_ || session_) return;
  end_countdown();
  clear_counts();
  phase_ = P::Starting;
  bundle_ = std::move(bundle);
  reuses_bundle_ = reuses_bundle;
  tracks_ = tracks;
  rerecord_bundle_.reset();
  start_in_flight_ = true;
  cancel_requested_ = false;
  setting_room_aside_ = false;
}

void Take::set_room_aside(bool waiting) {
  if (!in({P::Starting}, "set_room_aside")) return;
  setting_room_aside_ = waiting;
}

void Take::request_cancel() {
  if (!in({P::Starting}, "request_cancel")) return;
  cancel_requested_ = true;
}

void Take::start_returned(std::optional<std::filesystem::path> rerecord) {
  if (!in({P::Starting}, "start_returned")) return;
  start_in_flight_ = false;
  setting_room_aside_ = false;
  rerecord_bundle_ = std::move(rerecord);
}

std::optional<std::filesystem::path> Take::take_rerecord_bundle() {
  return std::exchange(rerecord_bundle_, {});
}

void Take::up(std::optional<Session> session, Clock::time_point now) {
  if (!in({P::Starting}, "up")) return;
  phase_ = P::Recording;
  session_ = std::move(session);
  clear_counts();
  segment_started_ = now;
  start_in_flight_ = false;
  cancel_requested_ = false;
  setting_room_aside_ = false;
  rerecord_bundle_.reset();
}

void Take::fold(Clock::time_point now) {
  if (segment_started_) elapsed_ms_ = saturating_add(elapsed_ms_, ms_between(*segment_started_, now));
  segment_started_.reset();
}

void Take::pause(Clock::time_point now) {
  if (!in({P::Recording}, "pause")) return;
  fold(now);
  phase_ = P::Paused;
}

void Take::resume(Clock::time_point now) {
  if (!in({P::Paused}, "resume")) return;
  phase_ = P::Recording;
  segment_started_ = now;
}

void Take::count(uint64_t recorded_ms, uint64_t recorded_bytes, float fps) {
  if (!in({P::Recording, P::Paused}, "count")) return;
  recorded_ms_ = recorded_ms;
  recorded_bytes_ = recorded_bytes;
  fps_ = fps;
}

void Take::lose_camera() {
  if (!in({P::Recording, P::Paused}, "lose_camera")) return;
  tracks_.camera = false;
}

void Take::warn(std::optional<std::string> text) {
  if (text && !in({P::Recording, P::Paused}, "warn")) return;
  warning_ = std::move(text);
}

std::optional<Take::Session> Take::take_session() { return std::exchange(session_, std::nullopt); }

void Take::saving(Clock::time_point now) {
  if (!in({P::Recording, P::Paused}, "saving")) return;
  // The session is stopped by whoever took it out; the take holds none while saving.
  assert(!session_);
  fold(now);
  session_.reset();
  phase_ = P::Saving;
}

void Take::stop_for_restart() {
  if (!in({P::Recording, P::Paused}, "stop_for_restart")) return;
  assert(!session_);
  session_.reset();
  clear_counts();
  phase_ = P::Starting;
  start_in_flight_ = true;
  cancel_requested_ = false;
  setting_room_aside_ = false;
}

void Take::saved(ReviewedTake saved) {
  // Kept whatever the phase: the bundle is on disk.
  (void)in({P::Saving}, "saved");
  last_bundle_ = saved.bundle;
  reviewed_ = std::move(saved);
  to_idle();
}

void Take::to_idle() {
  phase_ = P::Idle;
  end_countdown();
  clear_counts();
  session_.reset();
  bundle_.reset();
  reuses_bundle_ = false;
  tracks_ = {};
  rerecord_bundle_.reset();
  start_in_flight_ = false;
  cancel_requested_ = false;
  setting_room_aside_ = false;
}

void Take::recovered(ReviewedTake take) {
  last_bundle_ = take.bundle;
  reviewed_ = std::move(take);
  if (phase_between_takes(phase_)) to_idle();
}

void Take::name_last(std::filesystem::path bundle) { last_bundle_ = std::move(bundle); }

}  // namespace orvel_ui
