// The take: the recording under way, from its countdown to its save, and
// the take saved last.
//
// Its figures belong to the phase that has them: a countdown's seconds only
// in Countdown; the start's flags only in Starting; the running segment's
// clock only in Recording; the recorded time only in Recording, Paused and
// Saving; the live session only in Recording and Paused; the bundle, its
// tracks and the session's counters only from Starting to Saving. Each step
// below moves the phase along one of the controller's transitions and takes
// along what belongs to the phase it leaves; a step asked for in a phase
// it does not start from is a caller's fault: it asserts in a debug build
// and otherwise leaves the take as it is.
//
// Review, a finished take on show, keeps its place among the phases (the
// heartbeat names it and readers are written for it), but nothing enters
// it: a saved take goes back to Idle, and the take saved last stays in
// `reviewed()`. A reader that means "no take under way" asks
// `phase_between_takes`, which holds for both.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/recording/live_session.hpp"
#include "ui/state_changes.hpp"

namespace orvel_ui {

enum class RecordingPhase : uint8_t { Idle = 0, Countdown, Starting, Recording, Paused, Saving, Review };

// "Idle", "Countdown", ... as the heartbeat prints them.
std::string_view phase_name(RecordingPhase phase);

// Countdown to Saving.
inline bool phase_in_take(RecordingPhase p) {
  return p >= RecordingPhase::Countdown && p <= RecordingPhase::Saving;
}
inline bool phase_before_saving(RecordingPhase p) { return p < RecordingPhase::Saving; }
// Idle or Review: no take under way.
inline bool phase_between_takes(RecordingPhase p) { return !phase_in_take(p); }

struct ReviewedTake {
  std::filesystem::path bundle;
  uint64_t duration_ms = 0;
  uint64_t bundle_bytes = 0;
  uint64_t screen_frames = 0;
  uint64_t camera_frames = 0;
  friend bool operator==(const ReviewedTake&, const ReviewedTake&) = default;
};

// The tracks a take records.
struct TakeTracks {
  bool mic = false;
  bool sys_audio = false;
  bool camera = false;
};

class Take {
 public:
  using Clock = std::chrono::steady_clock;
  using Session = orvel_app::live::LiveSession;

  // The part of the state a change of it touches.
  static constexpr StateChanges kChanges = kTakeStep;

  // ---- what it shows --------------------------------------------------
  RecordingPhase phase() const { return phase_; }
  // Whole seconds left; 0 once the countdown has run out.
  uint8_t countdown_remaining() const { return countdown_remaining_; }
  // The countdown's last step; none once it has run out.
  const std::optional<Clock::time_point>& countdown_tick() const { return countdown_tick_; }
  // The running segment's start: only while Recording.
  const std::optional<Clock::time_point>& segment_started() const { return segment_started_; }
  // The closed segments' milliseconds.
  uint64_t elapsed_ms() const { return elapsed_ms_; }
  // The recorded time at `now` as the bars and the tray show it: the closed
  // segments and the running one while recording, the closed ones while
  // paused or saving, the reviewed take's length in Review, else 0.
  uint64_t shown_ms(Clock::time_point now) const;
  // The session's figures at its latest tick.
  uint64_t recorded_ms() const { return recorded_ms_; }
  uint64_t recorded_bytes() const { return recorded_bytes_; }
  float fps() const { return fps_; }
  const std::optional<Session>& session() const { return session_; }
  const std::optional<std::filesystem::path>& bundle() const { return bundle_; }
  // The take records into the bundle of the one it replaces.
  bool reuses_bundle() const { return reuses_bundle_; }
  bool mic() const { return tracks_.mic; }
  bool sys_audio() const { return tracks_.sys_audio; }
  bool camera() const { return tracks_.camera; }
  // A session start, or the stop before a re-record or a discard of the
  // project, is under way.
  bool start_in_flight() const { return start_in_flight_; }
  // A discard came while starting: the session goes as soon as it is up.
  bool cancel_requested() const { return cancel_requested_; }
  // The start waits on setting the take's disk room aside.
  bool setting_room_aside() const { return setting_room_aside_; }
  // What the record bar says about the running take (system audio lost).
  const std::optional<std::string>& warning() const { return warning_; }
  // No app bar is to be shown.
  bool bar_hidden() const { return bar_hidden_; }
  // The bundle saved last in this run, also while its save runs.
  const std::optional<std::filesystem::path>& last_bundle() const { return last_bundle_; }
  // The take saved last.
  const std::optional<ReviewedTake>& reviewed() const { return reviewed_; }
  // The bundle the next start records into again.
  const std::optional<std::filesystem::path>& rerecord_bundle() const { return rerecord_bundle_; }

  // ---- the countdown --------------------------------------------------
  // Idle or Countdown → Countdown of `secs` (at least 1), stepped from `now`.
  void count_down(uint8_t secs, Clock::time_point now);
  // A second has gone by: the count goes down one, or, at the last second,
  // the countdown has run out (true) and waits for the start.
  bool count_down_step(Clock::time_point now);
  // Countdown → Idle.
  void cancel_countdown();

  // ---- the start ------------------------------------------------------
  // Idle, Countdown or a finished stop in Starting → Starting a take into
  // `bundle` with `tracks`; what an earlier take counted goes.
  void start(std::filesystem::path bundle, bool reuses_bundle, TakeTracks tracks);
  // Starting: the start thread waits on the disk room, or no longer.
  void set_room_aside(bool waiting);
  // Starting: a discard came; the session goes once it is up.
  void request_cancel();
  // Starting: the start or the stop under way has returned; a re-record
  // names the bundle the start that follows records into again.
  void start_returned(std::optional<std::filesystem::path> rerecord = std::nullopt);
  // The bundle the next start records into again, taken.
  std::optional<std::filesystem::path> take_rerecord_bundle();
  // Starting → Recording with the session that came up (none where no
  // session can run), its first segment running from `now`.
  void up(std::optional<Session> session, Clock::time_point now);

  // ---- the take under way ---------------------------------------------
  // Recording → Paused, the running segment closed at `now`.
  void pause(Clock::time_point now);
  // Paused → Recording, a segment running from `now`.
  void resume(Clock::time_point now);
  // Recording: the running segment is closed at `now` (the take stays in
  // Recording, with no segment running, until it is saved).
  void fold(Clock::time_point now);
  // Recording or Paused: the session's figures at a tick.
  void count(uint64_t recorded_ms, uint64_t recorded_bytes, float fps);
  // Recording or Paused: the camera no longer records.
  void lose_camera();
  // Recording or Paused: what the bar says about the take, or nothing.
  void warn(std::optional<std::string> text);
  // The session, taken out of the take (to stop it).
  std::optional<Session> take_session();
  // Recording or Paused → Saving, the running segment closed at `now`.
  void saving(Clock::time_point now);
  // Recording or Paused → Starting while the take's session stops for a
  // re-record or a discard of its project; the bundle and tracks stay
  // until the start that follows, what the take counted goes.
  void stop_for_restart();

  // ---- the end --------------------------------------------------------
  // Saving → Idle: the take was saved as `saved`, now the last one.
  void saved(ReviewedTake saved);
  // Any phase → Idle: nothing of a take stays but the last saved one.
  void to_idle();

  // ---- the last take and the bars ---------------------------------------
  // `bundle` is the last take's (its save began, or it was saved as the
  // application quit).
  void name_last(std::filesystem::path bundle);
  // A bundle a crash left was recovered as `take`: now the last one.
  void recovered(ReviewedTake take);
  void forget_last_bundle() { last_bundle_.reset(); }
  void forget_reviewed() { reviewed_.reset(); }
  void hide_bar() { bar_hidden_ = true; }
  void show_bar() { bar_hidden_ = false; }

 private:
  // True when the take is in one of `phases`; asserts otherwise.
  bool in(std::initializer_list<RecordingPhase> phases, const char* step) const;
  // Clears what belongs to a countdown.
  void end_countdown();
  // Clears what the running take counted.
  void clear_counts();

  RecordingPhase phase_ = RecordingPhase::Idle;
  uint8_t countdown_remaining_ = 0;
  std::optional<Clock::time_point> countdown_tick_;
  std::optional<Clock::time_point> segment_started_;
  uint64_t elapsed_ms_ = 0;
  uint64_t recorded_ms_ = 0;
  uint64_t recorded_bytes_ = 0;
  // The session's frame rate; 60 until it says otherwise.
  float fps_ = 60.0f;
  std::optional<Session> session_;
  std::optional<std::filesystem::path> bundle_;
  bool reuses_bundle_ = false;
  TakeTracks tracks_;
  // Set by a re-record's stop for the start that follows it.
  std::optional<std::filesystem::path> rerecord_bundle_;
  bool start_in_flight_ = false;
  bool cancel_requested_ = false;
  bool setting_room_aside_ = false;
  std::optional<std::string> warning_;
  bool bar_hidden_ = false;
  std::optional<std::filesystem::path> last_bundle_;
  std::optional<ReviewedTake> reviewed_;
};

}  // namespace orvel_ui
