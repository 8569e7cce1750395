// A client connection to the user's PulseAudio server, shared by the
// microphone and the system-audio capture: a threaded main loop with one
// context, plus the few blocking queries the capturers need (defaults,
// device formats, playback streams). Every wait is bounded, so a server that
// stops answering fails a query instead of hanging a recording.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel_capture::pulse {

// How long a connection or a query may take before it counts as failed.
inline constexpr std::chrono::milliseconds kDefaultTimeout{5000};

// A failed PulseAudio call: the library's error code and its text.
struct Failure {
  int code = PA_ERR_UNKNOWN;
  std::string text;

  static Failure from_code(int code);
  // The context's last error.
  static Failure from_context(pa_context* context);
};

template <class T>
using Result = std::expected<T, Failure>;

struct ServerInfo {
  std::string default_sink;    // empty when the server has none
  std::string default_source;  // empty when the server has none
};

struct SourceInfo {
  std::string name;
  uint32_t index = PA_INVALID_INDEX;
  pa_sample_spec sample_spec{};
  pa_channel_map map{};
  std::string bus;  // the "device.bus" property, empty when unset
};

struct SinkInfo {
  std::string name;
  uint32_t index = PA_INVALID_INDEX;
  std::string monitor_source;
};

// One playback stream ("sink input") and the properties that say whose it is.
struct SinkInputInfo {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t sink = PA_INVALID_INDEX;
  bool corked = false;
  std::string process_binary;  // "application.process.binary"
  std::string app_id;          // "application.id"
  std::string app_name;        // "application.name"
};

class Connection {
 public:
  // Connects to the user's server without ever starting one. `client_name`
  // is how the server lists this client; `thread_name` names the loop thread
  // (15 characters at most).
  static Result<std::unique_ptr<Connection>> open(const std::string& client_name, const char* thread_name,
                                                  std::chrono::milliseconds timeout = kDefaultTimeout);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Disconnects and stops the loop thread. Streams made on this connection
  // must be gone first.
  ~Connection();

  // Blocking queries; call them without holding the loop lock.
  Result<ServerInfo> server_info();
  Result<SourceInfo> source_info(const std::string& name);
  Result<SinkInfo> sink_info(uint32_t index);
  Result<SinkInfo> sink_info(const std::string& name);
  Result<std::vector<SinkInputInfo>> sink_inputs();

  // Asks for change notices on the given facilities (a pa_subscription_mask);
  // `notice` runs on the loop thread, with the lock held, for each change.
  Result<void> subscribe(pa_subscription_mask_t mask,
                         std::function<void(pa_subscription_event_type_t, uint32_t)> notice);

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }

  // Holds the loop lock for its lifetime. Never taken on the loop thread
  // itself: callbacks already run with it held.
  class Lock {
   public:
    explicit Lock(const Connection& connection) : loop_(connection.loop_) {
      pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: waits until `done` holds, the context fails or the
  // timeout passes; true when `done` holds.
  bool wait_locked(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // With the lock held: wakes every `wait_locked` so it checks again.
  void wake() { pa_threaded_mainloop_signal(loop_, 0); }

  // With the lock held: whether the context is still connected.
  bool alive_locked() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

 private:
  Connection(pa_threaded_mainloop* loop, pa_context* context) : loop_(loop), context_(context) {}

  // With the lock held: waits for `operation` to fill `answer` (its callback
  // does), cancelling it on a time-out or a lost connection.
  template <class T>
  Result<T> await_locked(pa_operation* operation, std::optional<Result<T>>& answer);

  pa_threaded_mainloop* loop_;
  pa_context* context_;
  // The subscription notice; lives as long as the context may call it.
  std::function<void(pa_subscription_event_type_t, uint32_t)> notice_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
};

}  // namespace orvel_capture::pulse
