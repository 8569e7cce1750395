// The pace of a real-time take: which frames go to the encoder, learned from
// what the encoder is seen to manage. Pure arithmetic on the movie's clock
// and the encoder's counters, so that it can be driven by any clock and any
// encoder speed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvel_media {

// An encoder that falls behind would otherwise refuse every frame until it
// catches up, which freezes the picture for a second or more on a busy
// machine. Instead the movie keeps a frame every `pace_ns` of movie time, on
// a schedule of its own: an encoder that manages 45 of 60 frames a second
// keeps three frames in four, not one in two, and the gaps stay within a
// frame of each other while the times stay true.
//
// The pace follows what the encoder was seen to manage, window by window of
// movie time. After a window in which frames waited all along, the pace
// becomes the time the encoder took for each frame (never slower than it was
// where the queue did not grow: the encoder kept up), and the next window is
// a second long. After a window in which the encoder caught up, the pace
// falls and the next window is short: a fifth where the pace was measured
// (by the window before, or by the last take of the kind: it was right a
// moment ago), two fifths otherwise (the take starts at a promise below what
// the machine manages, or the machine got quieter), so that a take finds the
// encoder's speed within a second rather than a step a second. A take's
// first window is short too, and is read with care: the encoder is cold then.
// A refused frame raises the pace at once, at most every kRaiseNs. A machine
// that cannot keep even 12 frames a second still gets evenly spaced frames,
// down to 5 a second, rather than bursts and freezes. Whatever the pace, the
// fuller the encoder's queue the further apart the frames it is given, so
// that an encoder that stops for a moment finds the stop in its queue
// rather than a hole in the movie.
class PaceKeeper {
 public:
  static constexpr int kMaxPace = 12;  // frames' time between two kept frames, at most
  static constexpr int64_t kRaiseNs = 200'000'000;
  static constexpr int64_t kMeasuredWindowNs = 1'000'000'000;
  static constexpr int64_t kSearchWindowNs = 250'000'000;
  // A window in which frames waited ends only once the encoder finished
  // this many in it (or a second passed): fewer say little of its speed.
  static constexpr uint64_t kMinMeasured = 4;

  // Where a take starts, and whether that pace was measured (by the last
  // take of its kind) or only promised.
  struct Start {
    int64_t pace_ns;
    bool measured = false;
  };

  // `held_frames` is how many frames the encoder takes into its own queues
  // without encoding them (0 once it was warmed up): measuring starts after
  // those.
  // `queue_depth` is how many frames can wait for the encoder at once (0:
  // no bound, nothing is held back for room).
  PaceKeeper(int fps, Start start, uint64_t held_frames, size_t queue_depth = 0)
      : frame_ns_(frame_ns_of(fps)),
        held_frames_(held_frames),
        queue_depth_(queue_depth),
        pace_measured_(start.measured) {
    pace_ns_ = clamp_pace(start.pace_ns);
  }

  static int64_t frame_ns_of(int fps) { return 1'000'000'000 / std::max(fps, 1); }

  // Where a take starts: at what the cores promise, or at the pace the last
  // take of its kind settled at where that was faster. A slower one is not
  // inherited: the machine may have been busy then, and a take that starts
  // too fast is measured within a second, one that starts too slow keeps
  // fewer frames until its pace has fallen. A measured start is not searched
  // from: after a first window that caught up, it falls by a fifth.
  static Start start_for(int64_t promised_ns, std::optional<int64_t> remembered_ns) {
    if (remembered_ns && *remembered_ns > 0 && *remembered_ns < promised_ns) return {*remembered_ns, true};
    return {promised_ns, false};
  }

  // Looks at the encoder as the frame at `movie_ns` comes (`encoded`: frames
  // it has taken in so far; `backlog`: frames waiting for it), and says
  // whether that frame is due. Every frame is due until one was kept.
  bool wants(int64_t movie_ns, uint64_t encoded, size_t backlog) {
    if (!any_kept_) return true;
    observe(movie_ns, encoded, backlog);
    backlog_ = backlog;
    return movie_ns >= next_due_ns();
  }

  // The frame at `movie_ns` went to the encoder. The schedule runs on from
  // where the last frame was due, so that a frame kept late does not push
  // the next ones back; after a hole (a pause, a stalled capture) it starts
  // again from this frame. A frame kept early (the encoder had nothing to
  // do) moves the schedule to a pace after it, never further (but for the
  // quarter of a frame a due frame may come early by): counted from
  // where it was due, a run of such frames pushed the next due time half a
  // second past the screen, and a pace that then rose held every frame back
  // until the schedule was reached.
  void kept(int64_t movie_ns) {
    const bool restart = !any_kept_ || movie_ns - due_ns_ >= pace_ns_;
    due_ns_ =
        restart ? movie_ns + pace_ns_ : std::min(due_ns_ + pace_ns_, movie_ns + pace_ns_ + frame_ns_ / 4);
    last_kept_ns_ = movie_ns;
    room_due_ns_ = movie_ns + room_gap_ns(backlog_ + 1);
    any_kept_ = true;
  }

  // The encoder refused the frame at `movie_ns`: the pace goes up at once so
  // that the next drops are spread out. Not while the encoder is still
  // filling its queues: a refusal then says nothing of its speed.
  void refused(int64_t movie_ns) {
    if (window_start_ns_ < 0) return;
    refused_in_window_ = true;
    if (movie_ns - pace_changed_ns_ < kRaiseNs) return;
    set_pace(pace_ns_ + std::max(frame_ns_ / 4, pace_ns_ / 4), movie_ns);
  }

  int64_t pace_ns() const { return pace_ns_; }
  // The encoder has taken in the frames it holds before its first packet:
  // from here on a frame given to it is encoded at once.
  bool measuring() const { return window_start_ns_ >= 0; }
  bool keeps_every_frame() const { return pace_ns_ <= frame_ns_; }
  // The movie time from which the next frame counts as due: a quarter of a
  // frame early absorbs the capture clock's jitter.
  int64_t next_due_ns() const {
    const int64_t scheduled = keeps_every_frame() ? last_kept_ns_ : due_ns_;
    return std::max(scheduled, room_due_ns_) - frame_ns_ / 4;
  }
  // Whether a frame may come before it is due and be turned down: the pace
  // keeps one frame in several, or the queue is filling.
  bool holds_back() const { return !keeps_every_frame() || room_due_ns_ > last_kept_ns_; }

  // The least movie time between two frames given to an encoder with
  // `backlog` frames waiting: none while the queue is less than a quarter
  // full, then rising with each frame waiting, up to the longest pace when
  // one place is left. An encoder that stops for a moment (x265's first
  // pictures, a machine that gives it no time) fills its queue ever more
  // slowly: the frames of the stall stay in the movie spread out, where a
  // queue filled at the pace refused every frame until the encoder came
  // back, one picture held for as long. A 1080p queue of 14 frames so
  // rides out a stop of 1.2 s; from half full on, it rode out 0.9 s.
  int64_t room_gap_ns(size_t backlog) const {
    const size_t from = queue_depth_ / 4;
    if (queue_depth_ == 0 || backlog < from) return 0;
    const auto filled = static_cast<int64_t>(std::min(backlog, queue_depth_ - 1) - from + 1);
    return kMaxPace * frame_ns_ * filled / static_cast<int64_t>(queue_depth_ - from);
  }
  // Where the next take of this kind may start: the last measured pace, or
  // the pace now before any window ended.
  int64_t settled_pace_ns() const { return measured_pace_ns_ > 0 ? measured_pace_ns_ : pace_ns_; }

 private:
  int64_t clamp_pace(int64_t pace_ns) const { return std::clamp(pace_ns, frame_ns_, kMaxPace * frame_ns_); }

  void set_pace(int64_t pace_ns, int64_t movie_ns) {
    pace_ns = clamp_pace(pace_ns);
    if (pace_ns == pace_ns_) return;
    pace_ns_ = pace_ns;
    pace_changed_ns_ = movie_ns;
  }

  void start_window(int64_t movie_ns, uint64_t encoded, size_t backlog) {
    window_start_ns_ = movie_ns;
    window_encoded_ = encoded;
    window_backlog_ = backlog;
    window_busy_ = true;
    refused_in_window_ = false;
  }

  void observe(int64_t movie_ns, uint64_t encoded, size_t backlog) {
    if (window_start_ns_ < 0) {
      if (encoded >= held_frames_) start_window(movie_ns, encoded, backlog);
      return;
    }
    if (backlog == 0) window_busy_ = false;
    const int64_t span = movie_ns - window_start_ns_;
    const uint64_t done = encoded - window_encoded_;
    const int64_t length = measured_last_ ? kMeasuredWindowNs : kSearchWindowNs;
    if (first_window_ && half_ns_ < 0 && span >= length / 2) {
      half_ns_ = movie_ns;
      half_encoded_ = encoded;
      half_backlog_ = backlog;
    }
    if (span < length) return;
    if (window_busy_ && done < kMinMeasured && span < kMeasuredWindowNs) return;
    if (window_busy_ && first_window_ && half_ns_ >= 0 && !refused_in_window_ && backlog <= half_backlog_) {
      // x265's first pictures of a take are its slowest (the first is a key
      // frame, and the next wait on it): at 1080p on 2 cores it gives
      // nothing back for 90 ms, then runs faster than the screen until its
      // queue is empty. A queue that stopped growing in the later half of
      // the first window says the encoder keeps up: the pace holds.
      // Measured there, a quiet take whose encoder keeps every frame kept 41
      // and 48 frames in its first two seconds.
      first_window_ = false;
      start_window(movie_ns, encoded, backlog);
      return;
    }
    if (window_busy_) {
      // The take's first window measures its later half, where that shows
      // enough frames: the first pictures would make it slower. Measured
      // whole, a warmed-up encoder that keeps 75 a second started a quiet
      // take at 32.
      const bool by_half = first_window_ && half_ns_ >= 0 && encoded - half_encoded_ >= kMinMeasured;
      const int64_t measured_span = by_half ? movie_ns - half_ns_ : span;
      const uint64_t measured_done = by_half ? encoded - half_encoded_ : done;
      int64_t measured =
          measured_done == 0 ? kMaxPace * frame_ns_ : measured_span / static_cast<int64_t>(measured_done);
      // A queue no longer at the end than at the start, and never full,
      // kept up with the pace: a window a frame short of it (the encoder's
      // own jitter) does not slow the take down for a second. A full queue
      // cannot grow, and says nothing of the kind.
      if (!refused_in_window_ && backlog <= window_backlog_) measured = std::min(measured, pace_ns_);
      set_pace(measured, movie_ns);
      // What a take's first window measured may still be the cold encoder:
      // the next window is short, and where it catches up the pace falls
      // as from a promise, so that a wrong first look costs a quarter of a
      // second rather than a second.
      measured_last_ = !first_window_;
      pace_measured_ = !first_window_;
    } else {
      const bool near = pace_measured_ || backlog > 0;
      const int64_t step = std::max(frame_ns_ / 4, near ? pace_ns_ / 5 : pace_ns_ * 2 / 5);
      set_pace(pace_ns_ - step, movie_ns);
      measured_last_ = false;
      pace_measured_ = false;
    }
    measured_pace_ns_ = pace_ns_;
    first_window_ = false;
    start_window(movie_ns, encoded, backlog);
  }

  const int64_t frame_ns_;
  const uint64_t held_frames_;
  const size_t queue_depth_;  // 0: unbounded
  int64_t pace_ns_ = 0;       // movie time between kept frames
  int64_t due_ns_ = 0;        // movie time the next frame is due at
  int64_t last_kept_ns_ = 0;  // movie time of the last frame kept
  // Movie time before which the queue has no room for the next frame, fixed
  // when the last frame was kept: what the capturer was told holds.
  int64_t room_due_ns_ = 0;
  size_t backlog_ = 0;  // frames waiting for the encoder at the last look
  bool any_kept_ = false;
  int64_t pace_changed_ns_ = 0;     // movie time of the last change of pace
  int64_t window_start_ns_ = -1;    // movie time the measuring window began; -1 before
  uint64_t window_encoded_ = 0;     // frames the encoder had taken in when it began
  size_t window_backlog_ = 0;       // and frames waiting for it then
  bool window_busy_ = true;         // frames waited at every look in the window
  bool measured_last_ = false;      // the last window measured the encoder
  bool first_window_ = true;        // no window of the take has ended yet
  bool refused_in_window_ = false;  // the encoder refused a frame in the window
  int64_t half_ns_ = -1;            // movie time the first window's later half began; -1 before
  uint64_t half_encoded_ = 0;       // frames the encoder had taken in then
  size_t half_backlog_ = 0;         // and frames waiting for it then
  bool pace_measured_;              // the pace is what a window (or the last take) measured
  int64_t measured_pace_ns_ = 0;    // where the last window set the pace; 0 before one
};

}  // namespace orvel_media
