#include "capture/pulse/monitor_stream.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "capture/diag.hpp"
#include "capture/pulse/record_stream.hpp"
#include "capture/pulse/time_anchor.hpp"
#include "capture/system_audio.hpp"

namespace orvel_capture {

namespace {

constexpr uint32_t kRate = system_audio::kTrackRate;
constexpr uint8_t kChannels = 2;
constexpr const char* kStartFailed = "failed to start system audio capture: ";
// How often the control thread looks at the connection when nothing happens.
constexpr std::chrono::milliseconds kWatchInterval{250};
// Waits between attempts to reach a sound server that went away: doubling
// from the first to the last.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLastRetry{4000};
// How long one attempt may wait for a server.
constexpr std::chrono::milliseconds kReconnectTimeout{1500};
// How long a start waits for the first sound. A stream is ready before the
// server has handed it anything, and on a busy machine the first delivery
// can come a second later; a picture started meanwhile would open the take
// without sound. An output that renders far ahead (a null sink) may take
// longer: the take then starts without waiting for it.
constexpr std::chrono::milliseconds kFirstBlockWait{2000};

void print_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// Run-once flag of the first-block line, for the whole process.
std::atomic<bool> g_first_block_told{false};

char fold(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c == '_' || c == ' ') return '-';
  return c;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// Where system audio is read from: a sink's monitor source, and the one
// playback stream on it when only one application is recorded.
struct Target {
  std::string device;
  std::optional<uint32_t> input;
  friend bool operator==(const Target&, const Target&) = default;
};

// Messages to the control thread: a change notice from the server, the end
// of the stream of one generation, or the request to stop.
struct Event {
  enum class Kind : uint8_t { Changed, Ended, Stop } kind;
  uint64_t generation = 0;
};

}  // namespace

std::shared_ptr<SharedAudioSink> share_audio_sink(AudioSink sink) {
  auto shared = std::make_shared<SharedAudioSink>();
  shared->sink = std::move(sink);
  return shared;
}

// ---------------------------------------------------------------------------
// The application rule

namespace pulse {

bool sink_input_matches_app(const SinkInputInfo& input, std::string_view app) {
  if (app.empty()) return false;
  for (const std::string* field : {&input.process_binary, &input.app_id, &input.app_name}) {
    if (!field->empty() && same_name(*field, app)) return true;
  }
  return false;
}

std::optional<SinkInputInfo> pick_sink_input(const std::vector<SinkInputInfo>& inputs, std::string_view app) {
  std::optional<SinkInputInfo> best;
  for (const SinkInputInfo& input : inputs) {
    if (!sink_input_matches_app(input, app)) continue;
    bool better = !best || (best->corked && !input.corked) ||
                  (best->corked == input.corked && input.index < best->index);
    if (better) best = input;
  }
  return best;
}

}  // namespace pulse

// ---------------------------------------------------------------------------
// The producer

struct PulseMonitorStream::State {
  State(SessionClock c, std::shared_ptr<SharedAudioSink> s, std::optional<std::string> a, Sender<Event> e)
      : clock(c), sink(std::move(s)), app(std::move(a)), events(std::move(e)) {}

  SessionClock clock;
  std::shared_ptr<SharedAudioSink> sink;
  // The application's bundle identifier; none records every application.
  std::optional<std::string> app;
  // To the control thread; copies go to the server's callbacks.
  Sender<Event> events;
  std::thread control;
  std::unique_ptr<pulse::Connection> connection;

  // Owned by the control thread once it runs (by `start` before that).
  std::unique_ptr<pulse::RecordStream> stream;  // declared after `connection`: goes first
  std::optional<Target> current;
  // Counts the streams opened, so that the end of an older one is ignored.
  uint64_t generation = 0;
  // A target whose stream ended before it delivered anything; not retried
  // until the server reports a change, so a failing stream cannot spin.
  std::optional<Target> stale;

  // The server went away and is not back yet (control thread writes).
  std::atomic<bool> lost{false};
  std::chrono::steady_clock::time_point next_retry{};
  std::chrono::milliseconds retry_wait = kFirstRetry;

  // Written on the loop thread, read by the control thread.
  std::atomic<uint64_t> ended_generation{0};
  std::atomic<uint64_t> delivered_generation{0};

  // Set with the first block handed to the sink, for the start's wait.
  std::mutex first_mutex;
  std::condition_variable first_seen;
  bool delivered_any = false;

  // Loop thread only.
  pulse::AudioTimeAnchor anchor;
  uint64_t frames_delivered = 0;  // the audio's own clock, across streams
  uint64_t blocks_seen = 0;
  bool first_told = false;

  std::expected<Target, CaptureError> find_target();
  CaptureResult<> open_stream(const Target& target);
  void on_data(std::span<const uint8_t> bytes, pulse::RecordStream::Age age);
  // Re-chooses the target after server notices or the end of the stream.
  void reconcile(bool changed, bool current_ended);
  void run_control(Receiver<Event> inbox);
  // Connects and subscribes to change notices.
  CaptureResult<> connect(std::chrono::milliseconds timeout);
  // Notices a lost server and tries to reach one again, with back-off.
  void keep_connected();
};

CaptureResult<> PulseMonitorStream::State::connect(std::chrono::milliseconds timeout) {
  auto opened = pulse::Connection::open("Glimara system audio", "orvel-pulse-sys", timeout);
  if (!opened) return std::unexpected(CaptureError::encoder(kStartFailed + opened.error().text));
  connection = std::move(*opened);
  auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                  PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
  auto subscribed = connection->subscribe(
      mask, [this](pa_subscription_event_type_t, uint32_t) { events.send(Event{Event::Kind::Changed}); });
  if (!subscribed) return std::unexpected(CaptureError::encoder(kStartFailed + subscribed.error().text));
  return {};
}

void PulseMonitorStream::State::keep_connected() {
  bool alive = false;
  if (connection) {
    pulse::Connection::Lock lock(*connection);
    alive = connection->alive_locked();
  }
  if (alive) return;
  const auto now = std::chrono::steady_clock::now();
  if (!lost.exchange(true)) {
    print_line("system audio: the sound server went away; waiting for it to return");
    stream.reset();
    current.reset();
    stale.reset();
    connection.reset();
    retry_wait = kFirstRetry;
    next_retry = now + retry_wait;
    return;
  }
  if (now < next_retry) return;
  stream.reset();
  connection.reset();
  if (connect(kReconnectTimeout)) {
    if (auto target = find_target(); target && open_stream(*target)) {
      print_line("system audio: reconnected to the sound server");
      lost.store(false);
      return;
    }
  }
  stream.reset();
  connection.reset();
  retry_wait = std::min(retry_wait * 2, kLastRetry);
  next_retry = std::chrono::steady_clock::now() + retry_wait;
}

std::expected<Target, CaptureError> PulseMonitorStream::State::find_target() {
  auto failed = [](const pulse::Failure& f) {
    return std::unexpected(CaptureError::encoder(kStartFailed + f.text));
  };
  if (app) {
    auto inputs = connection->sink_inputs();
    if (!inputs) return failed(inputs.error());
    std::optional<pulse::SinkInputInfo> input = pulse::pick_sink_input(*inputs, *app);
    if (!input)
      return std::unexpected(CaptureError::target_unavailable("no running app found (" + *app + ")"));
    auto sink_info = connection->sink_info(input->sink);
    if (!sink_info) return failed(sink_info.error());
    return Target{sink_info->monitor_source, input->index};
  }
  auto server = connection->server_info();
  if (!server) return failed(server.error());
  if (server->default_sink.empty()) {
    return std::unexpected(CaptureError::encoder(std::string(kStartFailed) + "no sound output is available"));
  }
  auto sink_info = connection->sink_info(server->default_sink);
  if (!sink_info) return failed(sink_info.error());
  return Target{sink_info->monitor_source, std::nullopt};
}

CaptureResult<> PulseMonitorStream::State::open_stream(const Target& target) {
  stream.reset();
  current.reset();
  const uint64_t gen = ++generation;
  pulse::RecordOptions options;
  options.name = "System audio";
  options.sample_spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, kRate, kChannels};
  pa_channel_map map;
  options.map = *pa_channel_map_init_stereo(&map);
  options.device = target.device;
  options.monitor_input = target.input;
  // Switching outputs is followed by reopening on the new default, never by
  // the server moving the stream onto some other source.
  options.flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  auto opened = pulse::RecordStream::open(
      *connection, options,
      [this, gen](std::span<const uint8_t> bytes, pulse::RecordStream::Age age) {
        delivered_generation.store(gen, std::memory_order_relaxed);
        on_data(bytes, age);
      },
      [this, gen](const pulse::Failure&) {
        ended_generation.store(gen, std::memory_order_relaxed);
        events.send(Event{Event::Kind::Ended, gen});
      });
  if (!opened) {
    if (opened.error().stage == pulse::OpenStage::Create) {
      return std::unexpected(
          CaptureError::encoder("could not attach system audio output (check Screen Recording permission)"));
    }
    return std::unexpected(CaptureError::encoder(kStartFailed + opened.error().failure.text));
  }
  stream = std::move(*opened);
  current = target;
  return {};
}

void PulseMonitorStream::State::on_data(std::span<const uint8_t> bytes, pulse::RecordStream::Age age) {
  try {
    uint64_t n = blocks_seen++;
    if (n < 3) diag::log("system audio: block #" + std::to_string(n));
    const size_t count = bytes.size() / sizeof(float);
    if (count < kChannels) return;
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
      float value;
      std::memcpy(&value, bytes.data() + i * sizeof(float), sizeof value);
      samples[i] = system_audio::from_float(value);
    }
    if (!g_first_block_told.exchange(true)) {
      // "flags" is the stream's sample format code here.
      char line[160];
      std::snprintf(line, sizeof line,
                    "system audio: first block %u Hz, %u ch, flags=%#x, bits=32, samples=%zu", kRate,
                    unsigned{kChannels}, static_cast<unsigned>(PA_SAMPLE_FLOAT32NE), count);
      diag::log(line);
    }
    const uint64_t t =
        anchor.stamp(pulse::recorded_at(clock.t_ns(), age), static_cast<double>(frames_delivered) / kRate);
    frames_delivered += count / kChannels;
    {
      std::lock_guard lock(sink->mutex);
      if (sink->sink) sink->sink(AudioBlock{std::move(samples), t, kRate, kChannels});
    }
    if (!first_told) {
      first_told = true;
      std::lock_guard lock(first_mutex);
      delivered_any = true;
      first_seen.notify_all();
    }
  } catch (...) {
    // A block that cannot be delivered is lost; the track pads the gap.
  }
}

void PulseMonitorStream::State::reconcile(bool changed, bool current_ended) {
  if (!connection) return;
  if (changed) stale.reset();
  if (current_ended && current && delivered_generation.load(std::memory_order_relaxed) != generation) {
    stale = current;
  }
  const bool alive = stream && ended_generation.load(std::memory_order_relaxed) != generation;
  // One application: keep its stream for as long as it plays.
  if (alive && app) return;
  auto desired = find_target();
  if (!desired) {
    if (!alive) stream.reset();
    return;
  }
  if (alive && current == *desired) return;
  if (stale == *desired) {
    stream.reset();
    return;
  }
  (void)open_stream(*desired);
}

void PulseMonitorStream::State::run_control(Receiver<Event> inbox) {
  pthread_setname_np(pthread_self(), "orvel-sys-audio");
  for (;;) {
    auto received = inbox.recv_timeout(kWatchInterval);
    if (!received && received.error() == orvel_base::RecvError::Closed) return;
    if (received && received->kind == Event::Kind::Stop) return;
    try {
      keep_connected();
    } catch (...) {
      // Tried again at the next look.
    }
    if (!received) continue;
    std::optional<Event> event = *received;
    // Notices come in bursts (a volume fade is many); one look answers them all.
    bool changed = false;
    bool current_ended = false;
    for (;;) {
      if (event->kind == Event::Kind::Stop) return;
      changed |= event->kind == Event::Kind::Changed;
      current_ended |= event->kind == Event::Kind::Ended && event->generation == generation;
      auto more = inbox.try_recv();
      if (!more) break;
      event = *more;
    }
    try {
      reconcile(changed, current_ended);
    } catch (...) {
      // Keep what runs; the next notice looks again.
    }
  }
}

PulseMonitorStream::PulseMonitorStream(SessionClock clock) : clock_(clock) {}

PulseMonitorStream::~PulseMonitorStream() { stop(); }

CaptureResult<> PulseMonitorStream::start(std::shared_ptr<SharedAudioSink> sink,
                                          std::optional<std::string> app) {
  stop();
  if (app && app->empty()) app.reset();
  if (!sink) sink = share_audio_sink(nullptr);
  auto [events, inbox] = make_channel<Event>();
  auto state = std::make_unique<State>(clock_, std::move(sink), std::move(app), std::move(events));

  if (auto connected = state->connect(pulse::kDefaultTimeout); !connected) return connected;
  State* self = state.get();

  auto target = state->find_target();
  if (!target) return std::unexpected(target.error());
  diag::log("system audio: opening the monitor stream");
  if (auto opened = state->open_stream(*target); !opened) return opened;
  diag::log("system audio: monitor stream open");
  {
    std::unique_lock lock(state->first_mutex);
    if (!state->first_seen.wait_for(lock, kFirstBlockWait, [self] { return self->delivered_any; }))
      diag::log("system audio: no sound yet; starting without it");
  }

  try {
    state->control =
        std::thread([self](Receiver<Event> rx) { self->run_control(std::move(rx)); }, std::move(inbox));
  } catch (const std::system_error&) {
    return std::unexpected(CaptureError::encoder("failed to spawn thread"));
  }
  state_ = std::move(state);
  return {};
}

CaptureResult<> PulseMonitorStream::start_or_fall_back(std::shared_ptr<SharedAudioSink> sink,
                                                       std::optional<std::string> app) {
  auto started = start(sink, app);
  if (started || !app || app->empty()) return started;
  print_line("system audio of the chosen application failed, recording every application instead: " +
             started.error().text());
  return start(std::move(sink), std::nullopt);
}

bool PulseMonitorStream::server_lost() const { return state_ && state_->lost.load(); }

void PulseMonitorStream::stop() {
  if (!state_) return;
  state_->events.send(Event{Event::Kind::Stop});
  if (state_->control.joinable()) state_->control.join();
  state_->stream.reset();
  state_->connection.reset();
  state_.reset();
}

}  // namespace orvel_capture
