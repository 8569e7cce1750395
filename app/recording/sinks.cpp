#include "app/recording/sinks.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <thread>

#include "interfaces/hevc/hevc_encoder.h"

namespace orvel_app::live {

namespace {

using orvel_capture::FrameSink;
using orvel_capture::TrackKind;
using orvel_capture::VideoFrame;

// Longest side of a camera preview copy.
constexpr uint64_t kPreviewSide = 320;

void print_line(const char* prefix, const std::string& message) {
  std::fprintf(stderr, "%s%s\n", prefix, message.c_str());
}

// Writes the frame when the slot is free; the frame's index when it went into
// the movie. A full disk is told to `disk_full`, the encoder's next due time
// to `due` (each when given).
std::optional<uint64_t> encode(EncoderSlot& slot, const VideoFrame& frame, const char* error_prefix,
                               std::atomic<bool>* disk_full = nullptr, const SharedFrameDue& due = nullptr,
                               std::atomic<bool>* movie_lost = nullptr) {
  std::optional<uint64_t> index;
  slot.try_use([&](VtMovEncoder& encoder) {
    if (due) encoder.publish_due(due);
    auto written = encoder.write_frame(frame);
    if (!written) {
      const bool full = written.error().kind() == orvel_capture::CaptureError::Kind::DiskFull;
      // The movie refuses every later frame with the same error: one line is enough.
      if (!full || disk_full == nullptr || !disk_full->exchange(true))
        print_line(error_prefix, written.error().text());
      if (!full && movie_lost != nullptr && encoder.movie_lost()) movie_lost->store(true);
    } else if (written->appended) {
      index = written->index;
    }
  });
  return index;
}

// The frame's pixels as packed rows: its bytes, or the rows of the pixel
// buffer it carries instead (copied into `scratch`).
std::span<const uint8_t> packed_pixels(const VideoFrame& frame, std::vector<uint8_t>& scratch) {
  const auto* buffer = static_cast<const OrvelPixelBuffer*>(frame.pixel_buffer);
  if (!frame.data.empty() || !frame.release || buffer == nullptr || buffer->bgra == nullptr)
    return frame.data;
  const uint64_t width = std::min<uint64_t>(frame.width, static_cast<uint64_t>(std::max(buffer->width, 0)));
  const uint64_t height =
      std::min<uint64_t>(frame.height, static_cast<uint64_t>(std::max(buffer->height, 0)));
  const uint64_t stride = static_cast<uint64_t>(std::max(buffer->stride, 0));
  if (stride < width * 4) return frame.data;
  scratch.resize(width * height * 4);
  for (uint64_t y = 0; y < height; ++y) {
    std::copy_n(buffer->bgra + y * stride, width * 4, scratch.data() + y * width * 4);
  }
  return scratch;
}

// Whether the frame was captured after the picture's end.
bool after_cut(const SharedPictureCut& cut, uint64_t t0_ns, const VideoFrame& frame) {
  if (!cut) return false;
  const uint64_t at = cut->load(std::memory_order_acquire);
  return at != 0 && t0_ns + frame.t_ns > at;
}

void refill_preview(CameraPreviewSlot& preview, const VideoFrame& frame) {
  std::unique_lock lock(preview.mutex, std::try_to_lock);
  if (!lock.owns_lock() || preview.image) return;
  try {
    preview.image = reduce_for_preview(frame);
  } catch (const std::bad_alloc&) {
    // No preview this time; the next frame tries again.
  }
}

}  // namespace

std::shared_ptr<EncoderSlot> EncoderSlot::screen(const std::filesystem::path& bundle) {
  return std::make_shared<EncoderSlot>(VtMovEncoder(bundle / "screen.mov", kScreenFps));
}

std::shared_ptr<EncoderSlot> EncoderSlot::camera(const std::filesystem::path& bundle) {
  return std::make_shared<EncoderSlot>(VtMovEncoder(bundle / "camera.mov", kCameraFps));
}

std::optional<VtMovEncoder> EncoderSlot::take() {
  std::lock_guard lock(mutex_);
  std::optional<VtMovEncoder> out = std::move(encoder_);
  encoder_.reset();
  return out;
}

FrameSink screen_frame_sink(TimelineSender timeline, SharedEncoderSlot slot, SharedFrameCounter counter,
                            SharedFlag disk_full, SharedFrameDue due, SharedFlag movie_lost,
                            SharedPictureCut cut, uint64_t t0_ns) {
  return [timeline = std::move(timeline), slot = std::move(slot), counter = std::move(counter),
          disk_full = std::move(disk_full), due = std::move(due), movie_lost = std::move(movie_lost),
          cut = std::move(cut), t0_ns](VideoFrame frame) {
    if (after_cut(cut, t0_ns, frame)) {
      frame.reset();
      return;
    }
    if (auto index = encode(*slot, frame, "Could not encode and write a video frame: ", disk_full.get(), due,
                            movie_lost.get())) {
      counter->store(*index + 1);
      timeline.send(TimelineSample::Video{TrackKind::Screen, *index, frame.t_ns});
    }
    frame.reset();
  };
}

FrameSink camera_frame_sink(TimelineSender timeline, SharedCameraSwitch camera_on,
                            SharedCameraPreview preview, SharedEncoderSlot slot, SharedPictureCut cut) {
  return [timeline = std::move(timeline), camera_on = std::move(camera_on), preview = std::move(preview),
          slot = std::move(slot), cut = std::move(cut)](VideoFrame frame) {
    // The camera's clock starts after its sink is made: its frames are
    // judged by when they arrive.
    const uint64_t at = cut ? cut->load(std::memory_order_acquire) : 0;
    if (!camera_on->load() || (at != 0 && orvel_capture::ClockInstant::now().as_ns() > at)) return;
    refill_preview(*preview, frame);
    if (auto index = encode(*slot, frame, "Could not encode and write a camera frame: ")) {
      timeline.send(TimelineSample::Video{TrackKind::Camera, *index, frame.t_ns});
    }
    frame.reset();
  };
}

orvel_capture::EventSink event_sink(EventSender events, bool record_key_presses) {
  return [events = std::move(events), record_key_presses](CaptureEvent event) {
    if (!record_key_presses && event.is<CaptureEvent::KeyPress>()) return;
    events.send(std::move(event));
  };
}

orvel_capture::EventSink ignore_event() {
  return [](CaptureEvent) {};
}

PreviewImage reduce_for_preview(const VideoFrame& frame) {
  std::vector<uint8_t> packed;
  const std::span<const uint8_t> pixels = packed_pixels(frame, packed);
  const uint64_t w = frame.width;
  const uint64_t h = frame.height;
  const uint64_t longer = std::max(w, h);
  if (longer <= kPreviewSide || pixels.size() < w * h * 4) {
    return PreviewImage{std::vector<uint8_t>(pixels.begin(), pixels.end()), frame.width, frame.height};
  }
  const uint64_t out_w = std::max<uint64_t>(w * kPreviewSide / longer, 2);
  const uint64_t out_h = std::max<uint64_t>(h * kPreviewSide / longer, 2);
  PreviewImage out{std::vector<uint8_t>(out_w * out_h * 4, 0), static_cast<uint32_t>(out_w),
                   static_cast<uint32_t>(out_h)};
  for (uint64_t y = 0; y < out_h; ++y) {
    const uint64_t src_row = (y * h / out_h) * w;
    for (uint64_t x = 0; x < out_w; ++x) {
      const uint64_t src = (src_row + x * w / out_w) * 4;
      if (src + 4 > pixels.size()) continue;
      std::copy_n(pixels.data() + src, 4, out.bgra.data() + (y * out_w + x) * 4);
    }
  }
  return out;
}

size_t drain_events(EventReceiver& events, orvel_core::EventWriter& writer, size_t limit) {
  size_t taken = 0;
  while (taken < limit) {
    auto event = events.try_recv();
    if (!event) break;
    ++taken;
    if (auto appended = writer.append(*event); !appended)
      print_line("Could not write an event: ", appended.error().text());
  }
  return taken;
}

size_t drain_samples(TimelineReceiver& samples, orvel_core::EventWriter& writer, size_t limit) {
  size_t taken = 0;
  while (taken < limit) {
    auto sample = samples.try_recv();
    if (!sample) break;
    ++taken;
    orvel_core::SessionResult<> appended;
    if (const auto* video = std::get_if<TimelineSample::Video>(&sample->value)) {
      appended = writer.append_video_sample(video->track, video->idx, video->t_ns);
    } else {
      const auto& audio = std::get<TimelineSample::Audio>(sample->value);
      appended = writer.append_audio_sample(audio.track, audio.t_ns, audio.samples, audio.sample_rate,
                                            audio.channels);
    }
    if (!appended) print_line("Could not write a timeline sample: ", appended.error().text());
  }
  return taken;
}

std::expected<VtMovEncoder, std::string> take_encoder(SharedEncoderSlot slot,
                                                      const std::function<void()>& waiting) {
  if (slot.use_count() > 1) {
    // A sink may still be finishing its last frame.
    if (waiting) waiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (slot.use_count() > 1) return std::unexpected(std::string("encoder is still in use; cannot finish"));
  std::optional<VtMovEncoder> encoder = slot->take();
  if (!encoder) return std::unexpected(std::string("encoder was already taken"));
  return std::move(*encoder);
}

}  // namespace orvel_app::live
