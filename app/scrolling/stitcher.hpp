#pragma once

#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/scrolling/overlap.hpp"

// Stitching of a scrolling capture: successive captures of one screen area are
// compared, the rows that scrolled into view are appended, and a small preview
// of the result is published for the UI. Frames are 8-bit BGRA with packed
// rows; comparisons look at blue, green and red only. Horizontal scrolling is
// handled by transposing every frame first, so the stitcher only sees
// vertical motion.
namespace orvel_app::scrolling {

// The stitcher's refusals of its input, as values.
struct StitchError {
  std::string message;  // "empty first frame" or "frame size does not match its width and height"
};

// What one pushed frame did to the stitched image. `Ambiguous`: the content
// moved, but more than one distance fits it (evenly repeating rows: a
// terminal, a log, a table) and nothing the run knows picks one; nothing is
// appended, since a wrong pick would drop or repeat rows without a trace.
// `Backward`: the frame shows what the image already holds (the content was
// scrolled back up); it adds nothing and the last frame stays the reference.
// `Unmatched`: no distance lets every row of the overlap agree (the content
// jumped further than the frame is tall, or it is another picture).
struct PushOutcome {
  enum class Kind : uint8_t { Appended, Identical, NoMotion, Unmatched, Full, Ambiguous, Backward };

  Kind kind = Kind::Identical;
  uint32_t appended_rows = 0;  // rows added, only for Appended

  static PushOutcome appended(uint32_t rows) { return {Kind::Appended, rows}; }
  static PushOutcome of(Kind kind) { return {kind, 0}; }
  friend bool operator==(const PushOutcome&, const PushOutcome&) = default;
};

// The word for an outcome in log lines: "Appended", "Identical", "NoMotion",
// "Unmatched", "Full", "Ambiguous" or "Backward".
std::string_view outcome_word(PushOutcome::Kind kind);

// A small image of the stitched result for the UI.
struct ScrollPreview {
  std::vector<uint8_t> pixels;  // BGRA, width x height, packed rows
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t generation = 0;  // 1 for the first preview of a slot, then counts up
};

// The slot shared between a capture session (writer) and the UI (reader). It
// holds the latest preview only; readers lock `mutex` while they look at it.
struct PreviewSlot {
  std::mutex mutex;
  std::optional<ScrollPreview> preview;  // guarded by mutex
};

// Which way the content scrolls. Horizontal sessions push transposed frames and
// accept smaller steps, since a wide page moves by fewer columns per wheel step.
enum class ScrollAxis : uint8_t { Vertical, Horizontal };

// Builds one tall image out of successive frames of the same size.
class Stitcher {
 public:
  // Starts an image with `first_frame` (width x height BGRA). `cap` is the
  // longest image in rows the caller wants; the image may always hold at least
  // the first frame. Refuses an empty frame or a buffer of the wrong size.
  static std::expected<Stitcher, StitchError> create(std::span<const uint8_t> first_frame, uint32_t width,
                                                     uint32_t height, uint32_t cap, ScrollAxis axis);

  // Compares `frame` with the last one and appends the rows that scrolled into
  // view. A frame whose size is not width x frame height x 4 bytes is
  // `Unmatched` and changes nothing. A scroll too small to append is
  // `NoMotion` and keeps the last frame as the reference, so slow scrolling
  // adds up until it can be appended.
  //
  // `lines_asked`: the wheel lines the content was scrolled since the
  // previous push, towards its end (negative: back towards its start); 0
  // when not known. Where the content repeats and several distances fit,
  // the one those lines would have moved the content (learnt from earlier
  // appends) is taken; without it the frame is `Ambiguous`.
  //
  // Nothing is appended unless every row of the overlap agrees with the
  // last frame, within what anti-aliasing and noise change: how much better
  // one distance fits than the others is not enough.
  PushOutcome push(std::span<const uint8_t> frame, int64_t lines_asked = 0);
  // The same for a frame the caller gives up: where it becomes the new
  // reference its memory is swapped with the old reference's instead of
  // copied, so `frame` may come back holding stale pixels of the same size,
  // for the caller to reuse as a buffer.
  PushOutcome push_recycling(std::vector<uint8_t>& frame, int64_t lines_asked = 0);
  // The caller scrolled the content back to where the last frame showed it:
  // no lines are owed since then.
  void rewound() { lines_since_reference_ = 0; }
  // Appends the rows of the last frame that moved too little to be appended
  // when it came (the page's last small step); `NoMotion` when there is none.
  PushOutcome append_pending();
  // Wheel lines scrolled since the last frame was taken (negative: back).
  int64_t lines_since_reference() const { return lines_since_reference_; }
  // The last push placed the frame as scrolled, but its new rows look just
  // like what the last frame showed there: rows that repeat, or still
  // content. Nothing was appended (the outcome was NoMotion), so the page
  // may go on past where the image ends.
  bool last_push_looked_repeated() const { return looked_repeated_; }
  // Pixels the content moves per wheel line, as learnt from the appends so
  // far; 0 before the first.
  double pixels_per_line() const;

  // Replaces the preview in `slot` (when there is one) with a small copy of
  // the image so far: 200 pixels wide for vertical sessions, fitted into
  // 400 x 160 and turned back upright for horizontal ones.
  void publish_preview(const std::shared_ptr<PreviewSlot>& slot) const;

  const std::vector<uint8_t>& image() const { return image_; }
  // Gives the image away; the stitcher must not be used afterwards.
  std::vector<uint8_t> take_image() &&;
  uint32_t width() const { return width_; }
  uint32_t frame_height() const { return frame_height_; }
  uint32_t height_cap() const { return height_cap_; }
  uint32_t current_height() const { return current_height_; }
  bool full() const { return full_; }
  bool transposed() const { return transposed_; }

 private:
  Stitcher() = default;

  void reserve_image();
  // Backs the reserved room ahead of the image on another thread.
  void prefault_ahead();
  // Samples the image's rows not yet in preview_rows_.
  void sample_preview_rows();
  bool identical_to_last(std::span<const uint8_t> frame) const;
  // Whether the rows a placement at `first_new_row` with `footer` rows of no
  // content would append show something else than the last frame did there.
  bool rows_moved(std::span<const uint8_t> frame, uint32_t first_new_row, uint32_t footer) const;
  // Whether rows [begin, end) of `frame` differ from the last frame's.
  bool rows_changed(std::span<const uint8_t> frame, uint32_t begin, uint32_t end) const;
  struct Placement;
  struct Fits;
  // Where the frame fits under the last one (or, scrolled back, above it),
  // weighing every distance the sampled search lets through on all pixels.
  Placement place(std::span<const uint8_t> frame) const;
  // The distances at which every row of the overlap agrees, with the content
  // moved up (`backward` false) or down; `expected` the rows the wheel moved it.
  Fits fits(std::span<const uint8_t> frame, bool backward, double expected) const;
  // How many of the `overlap` bottom rows of `upper` differ from the rows of
  // `lower` below `margin` by more than noise and anti-aliasing; counting
  // stops at `enough`.
  uint32_t differing_rows(const uint8_t* upper, const uint8_t* lower, uint32_t margin, uint32_t overlap,
                          uint32_t enough) const;
  // Whether two rows differ by more than noise and anti-aliasing.
  bool rows_differ(const uint8_t* a, const uint8_t* b) const;
  // Whether the overlap agrees row for row, but for a band at the bottom of
  // `upper` that may be no content: the rows of that band, or nothing.
  std::optional<uint32_t> agreeing_overlap(const uint8_t* upper, const uint8_t* lower, uint32_t margin,
                                           uint32_t overlap) const;
  // `owned`, when not null, holds the frame's pixels and may be swapped into the reference.
  PushOutcome push(std::span<const uint8_t> frame, int64_t lines_asked, std::vector<uint8_t>* owned);
  // `footer`: rows at the end of the image that the frame's rows replace.
  PushOutcome append(std::span<const uint8_t> frame, uint32_t first_new_row, uint32_t footer,
                     std::vector<uint8_t>* owned);
  void replace_last(std::span<const uint8_t> frame, std::vector<uint8_t>* owned);

  std::vector<uint8_t> image_;       // stitched BGRA rows so far, width_ wide
  std::vector<uint8_t> last_frame_;  // the reference for the next comparison
  SampledFrame last_sampled_;        // samples of last_frame_
  SampledFrame next_sampled_;        // samples of the frame being pushed (kept to reuse its memory)
  uint64_t upper_percent_ = 96;      // a match leaving fewer new rows than (100 - this)% is no motion
  uint64_t lower_percent_ = 18;      // a match leaving more new rows than (100 - this)% is refused
  uint32_t width_ = 0;
  uint32_t frame_height_ = 0;
  uint32_t height_cap_ = 0;            // the image never grows beyond this many rows
  uint32_t current_height_ = 0;        // rows in image_
  bool full_ = false;                  // the cap was reached
  bool looked_repeated_ = false;       // see last_push_looked_repeated
  bool transposed_ = false;            // frames are transposed (horizontal session)
  int64_t lines_since_reference_ = 0;  // wheel lines scrolled since last_frame_ was taken
  std::vector<double> line_pixels_;    // pixels per wheel line seen at each append that knew its lines
  std::vector<uint8_t> pending_;       // the latest frame placed too close to the reference to append
  uint32_t pending_first_new_ = 0;     // its first new row; 0 when there is none
  uint32_t pending_footer_ = 0;        // rows at the end of the image its rows replace
  // Every row of a vertical image at the preview's columns: a preview then
  // copies a few hundred bytes per row it shows instead of reading a pixel
  // from each of thousands of cache lines of the whole image.
  std::vector<uint8_t> preview_rows_;
  uint32_t preview_width_ = 0;             // pixels per row of preview_rows_
  std::vector<uint32_t> preview_columns_;  // byte offset in an image row of each preview pixel
  uint32_t preview_sampled_ = 0;           // image rows in preview_rows_
  size_t prefault_end_ = 0;                // bytes of image_'s reserved room asked to be backed
  // The room ahead being backed on the stitchers' pool: one run at a time,
  // waited for before the next and before image_ is freed.
  class Backing {
   public:
    Backing() = default;
    Backing(Backing&&) noexcept = default;
    Backing& operator=(Backing&& other) noexcept;
    ~Backing() { wait(); }
    // Backs [begin, begin + bytes) once the run before has ended.
    void start(uint8_t* begin, size_t bytes);
    void wait() noexcept;

   private:
    std::future<void> done_;
  };
  Backing prefault_;  // last: ends before image_ is freed
};

// Swaps rows and columns: the result is `height` pixels wide and `width`
// pixels tall. Pixels the input buffer does not hold come out zero.
std::vector<uint8_t> transpose_bgra(std::span<const uint8_t> pixels, uint32_t width, uint32_t height);
// The same into `out`, whose memory is reused when it holds enough: an empty
// `out` when the input buffer is short.
void transpose_bgra(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                    std::vector<uint8_t>& out);

// Scales width x height pixels down (never up) by nearest neighbour to fit
// into max_width x max_height, keeping the aspect ratio; each side is at
// least 1. Pixels the input buffer does not hold come out zero.
ScrollPreview fit_preview(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                          uint32_t max_width, uint32_t max_height, uint64_t generation);

}  // namespace orvel_app::scrolling
