// The producer of system audio: records what the desktop plays and hands it,
// block by block, to an `AudioSink` (the recording session's sink feeds
// `SystemAudioCapturer::submit`). The screen capturer owns one and starts it
// with its sink and its optional application.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/contract.hpp"
#include "capture/pulse/connection.hpp"

namespace orvel_capture {

// An `AudioSink` shared between its owner and a producer, locked for every
// call so that calls never overlap.
struct SharedAudioSink {
  std::mutex mutex;
  AudioSink sink;
};

std::shared_ptr<SharedAudioSink> share_audio_sink(AudioSink sink);

namespace pulse {

// The rule that picks one application's playback streams. The application
// is named by its bundle identifier, which here is the class of its windows'
// WM_CLASS ("Firefox", "Google-chrome", "vlc"). A playback stream belongs to
// it when its "application.process.binary", "application.id" or
// "application.name" property equals the identifier, ignoring ASCII case and
// counting '-', '_' and ' ' as the same character: "Firefox" matches the
// binary "firefox", "Google-chrome" the name "Google Chrome". An empty
// identifier matches nothing.
bool sink_input_matches_app(const SinkInputInfo& input, std::string_view app);

// Of the application's playback streams, the one to record: the first (by
// index) that is playing, else the first one; none when it has none.
std::optional<SinkInputInfo> pick_sink_input(const std::vector<SinkInputInfo>& inputs, std::string_view app);

}  // namespace pulse

// Records system audio from PulseAudio as 48 kHz stereo blocks stamped in
// session time. With no application it records the monitor of the default
// sink and follows the default sink when the user switches outputs. With an
// application (see `pulse::sink_input_matches_app`) it records only that
// application's playback stream, one stream at a time: when the recorded
// stream ends, the next one of the application (present or appearing later)
// takes over. Unlike the whole-desktop capture it stands in for, the monitor
// also holds this program's own sounds.
//
// Blocks are delivered on the PulseAudio loop thread. `stop` waits for a
// delivery in progress, so it must not be called while holding a lock that
// the sink takes.
class PulseMonitorStream {
 public:
  explicit PulseMonitorStream(SessionClock clock);
  PulseMonitorStream(const PulseMonitorStream&) = delete;
  PulseMonitorStream& operator=(const PulseMonitorStream&) = delete;
  ~PulseMonitorStream();

  // Starts recording into `sink`; an empty `app` counts as none. Errors:
  // TargetUnavailable "no running app found ({})" when the application has
  // no playback stream; Encoder "failed to start system audio capture: {}"
  // when the server or its default output cannot be reached or the stream
  // does not start; Encoder "could not attach system audio output (check
  // Screen Recording permission)" when the stream cannot be made. A running
  // stream is stopped first.
  CaptureResult<> start(std::shared_ptr<SharedAudioSink> sink, std::optional<std::string> app);

  // As `start`; when the application cannot be recorded, writes the fallback
  // line to standard error and records all applications instead.
  CaptureResult<> start_or_fall_back(std::shared_ptr<SharedAudioSink> sink, std::optional<std::string> app);

  // Stops delivering; once it returns the sink is not called any more.
  // Idempotent.
  void stop();

  bool running() const { return state_ != nullptr; }

  // The sound server went away during the recording. Until one answers
  // again (it is tried with growing waits, up to 4 s apart) no block comes;
  // then recording goes on from the same target.
  bool server_lost() const;

 private:
  struct State;

  SessionClock clock_;
  std::unique_ptr<State> state_;
};

}  // namespace orvel_capture
