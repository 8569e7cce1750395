// One HEVC movie being written: the muxer, the x265 encoder and the thread
// that feeds it. The caller's thread converts each frame straight from its
// own pixels into a canvas frame (in bands, with a few helper threads), and
// the encoder thread hands those to x265.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/work_pool.hpp"
#include "interfaces/hevc/hevc_encoder_params.hpp"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;

namespace orvel_media {

// Movie time runs at 90 kHz: fine enough for frames 1 ms apart, and 32-bit
// sample durations still span hours when the screen stands still.
inline constexpr int kMovieClockHz = 90000;

enum class WriterStatus : long { Writing = 1, Completed = 2, Failed = 3 };

class FrameFitter;

class MovieWriter {
 public:
  using X265Setup = orvel_capture::native::X265Setup;

  static std::expected<std::unique_ptr<MovieWriter>, std::string> create(const std::string& path, int width,
                                                                         int height, int fps);
  // The encoder alone, without the file: what takes long to open.
  // `queue_depth` converted frames may wait for x265 at once (0: as many as
  // the canvas's size allows).
  static std::expected<std::unique_ptr<MovieWriter>, std::string> prepare(const std::string& path, int width,
                                                                          int height, int fps,
                                                                          size_t queue_depth = 0);
  // Creates the file and starts the thread of a prepared writer.
  std::expected<void, std::string> start();
  // Runs x265 through the black pictures it holds before its first packet.
  std::expected<void, std::string> warm_up();

  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;
  ~MovieWriter();

  int width() const { return width_; }
  int height() const { return height_; }
  int cores() const { return cores_; }
  const X265Setup& setup() const { return setup_; }

  WriterStatus status();
  // Frames taken in and not yet handed to x265.
  size_t backlog();
  // How many frames may wait for x265 at once: take() refuses more.
  size_t capacity() const { return queue_depth_; }
  // Frames handed to x265 so far.
  uint64_t encoded();
  // The first failure of either thread, once there is one.
  std::optional<std::string> failure();

  // Converts a w x h BGRA picture to be encoded at `pts` (in movie clock
  // ticks). False when it was dropped: the converted frames waiting for the
  // encoder fill their queue and `wait` is false. Fails when no frame memory
  // can be had or the picture cannot be placed on the canvas.
  std::expected<bool, std::string> take(const uint8_t* bgra, int w, int h, int64_t stride, int64_t pts,
                                        bool wait);

  // Encodes what is queued, drains the encoder and closes the movie.
  std::expected<void, std::string> finish();

  // Encodes what is queued and closes the movie, as finish() does, for a
  // process that exits while the movie is being written.
  void write_out();

  // Called on the encoder thread each time it hands x265 the last frame that
  // was waiting: from then on a frame taken in is encoded without delay.
  void on_drained(std::function<void()> drained) { drained_ = std::move(drained); }

 private:
  MovieWriter(std::string path, int width, int height, int fps, size_t queue_depth);

  void make_frames();
  std::string url() const;
  std::expected<void, std::string> open_codec();
  std::expected<void, std::string> open_file();
  bool open_encoder();
  void stop_thread();
  // Fills `canvas` from the caller's pixels; an error text on failure.
  std::optional<std::string> draw(const uint8_t* bgra, int w, int h, int64_t stride, AVFrame* canvas);
  void give_back(AVFrame* f);
  void run();
  std::optional<std::string> encode(AVFrame* f);
  void close_movie();
  void fail_locked(const std::string& message);
  void discard();
  void discard_contexts();

  const std::string path_;
  const int width_;
  const int height_;
  const int fps_;
  const int cores_;  // the cores this process may use when the movie opens
  const X265Setup setup_;
  const size_t queue_depth_;  // converted frames the encoder thread may have waiting
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;  // owned by format_
  bool file_created_ = false;
  bool warmed_up_ = false;               // x265 holds black pictures the movie leaves out
  bool first_sent_ = false;              // a picture of the movie went to x265 (encoder thread)
  orvel_base::WorkPool bands_;           // the movie's own helpers, converting with the caller's thread
  std::unique_ptr<FrameFitter> fitter_;  // frames of another size; made when one comes
  std::thread worker_;                   // the encoder thread
  std::function<void()> drained_;        // set before the first frame; called by the encoder thread
  bool registered_ = false;              // among the movies written out at exit
  std::mutex stop_mutex_;                // one thread at a time ends the encoder thread

  std::mutex mutex_;
  std::condition_variable work_;  // a frame was converted or the input closed
  std::condition_variable room_;  // the encoder thread took a frame
  std::deque<AVFrame*> queue_;    // converted frames waiting for the encoder
  std::vector<AVFrame*> free_;    // canvas frames ready for reuse
  bool input_closed_ = false;     // no more frames come; the encoder thread ends when idle
  uint64_t encoded_ = 0;          // frames handed to x265
  WriterStatus status_ = WriterStatus::Writing;
  std::optional<std::string> error_;  // the first failure; later frames are refused with it
};

}  // namespace orvel_media
