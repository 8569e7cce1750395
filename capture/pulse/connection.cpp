#include "capture/pulse/connection.hpp"

#include <pulse/rtclock.h>

#include <type_traits>
#include <utility>

namespace orvel_capture::pulse {

namespace {

std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

std::string property(const pa_proplist* props, const char* key) {
  return props ? text_or_empty(pa_proplist_gets(props, key)) : std::string();
}

void signal_loop(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

bool context_ended(pa_context* context) {
  pa_context_state_t state = pa_context_get_state(context);
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// One pending query: the connection to wake, the answer once complete, and
// the part of a list gathered so far.
template <class T>
struct QueryState {
  explicit QueryState(Connection* c) : connection(c) {}
  Connection* connection;
  std::optional<Result<T>> answer;
  T partial{};
};

template <class T>
void finish(QueryState<T>& state, std::type_identity_t<Result<T>> answer) {
  if (state.answer) return;
  state.answer = std::move(answer);
  state.connection->wake();
}

SinkInfo sink_from(const pa_sink_info& info) {
  return SinkInfo{text_or_empty(info.name), info.index, text_or_empty(info.monitor_source_name)};
}

void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
  auto& state = *static_cast<QueryState<SinkInfo>*>(userdata);
  if (eol < 0) return finish(state, std::unexpected(Failure::from_context(context)));
  if (info) return finish(state, sink_from(*info));
  if (eol > 0) finish(state, std::unexpected(Failure::from_code(PA_ERR_NOENTITY)));
}

}  // namespace

Failure Failure::from_code(int code) { return Failure{code, text_or_empty(pa_strerror(code))}; }

Failure Failure::from_context(pa_context* context) {
  int code = context ? pa_context_errno(context) : PA_ERR_UNKNOWN;
  return from_code(code == PA_OK ? PA_ERR_UNKNOWN : code);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& client_name, const char* thread_name,
                                                     std::chrono::milliseconds timeout) {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (!loop) return std::unexpected(Failure::from_code(PA_ERR_INTERNAL));
  pa_threaded_mainloop_set_name(loop, thread_name);
  pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), client_name.c_str());
  if (!context) {
    pa_threaded_mainloop_free(loop);
    return std::unexpected(Failure::from_code(PA_ERR_INTERNAL));
  }
  // From here the destructor frees both, whatever happens.
  std::unique_ptr<Connection> connection(new Connection(loop, context));
  connection->timeout_ = timeout;
  pa_context_set_state_callback(context, signal_loop, loop);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(Failure::from_context(context));
  }
  if (pa_threaded_mainloop_start(loop) < 0) return std::unexpected(Failure::from_code(PA_ERR_INTERNAL));

  Lock lock(*connection);
  bool ready =
      connection->wait_locked([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; }, timeout);
  if (!ready) {
    return std::unexpected(context_ended(context) ? Failure::from_context(context)
                                                  : Failure::from_code(PA_ERR_TIMEOUT));
  }
  return connection;
}

Connection::~Connection() {
  {
    Lock lock(*this);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  pa_threaded_mainloop_stop(loop_);
  pa_context_unref(context_);
  pa_threaded_mainloop_free(loop_);
}

bool Connection::wait_locked(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  struct Timer {
    pa_threaded_mainloop* loop;
    bool fired = false;
  } timer{loop_};
  auto on_timer = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* t = static_cast<Timer*>(userdata);
    t->fired = true;
    pa_threaded_mainloop_signal(t->loop, 0);
  };
  auto usec = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  pa_time_event* event = pa_context_rttime_new(context_, pa_rtclock_now() + usec, on_timer, &timer);
  while (!done() && !timer.fired && !context_ended(context_)) pa_threaded_mainloop_wait(loop_);
  if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
  return done();
}

template <class T>
Result<T> Connection::await_locked(pa_operation* operation, std::optional<Result<T>>& answer) {
  if (!operation) return std::unexpected(Failure::from_context(context_));
  bool answered = wait_locked([&] { return answer.has_value(); }, timeout_);
  // A cancelled operation never calls back, so `answer` may go out of scope.
  if (!answered) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (answered) return std::move(*answer);
  return std::unexpected(context_ended(context_) ? Failure::from_context(context_)
                                                 : Failure::from_code(PA_ERR_TIMEOUT));
}

Result<ServerInfo> Connection::server_info() {
  Lock lock(*this);
  QueryState<ServerInfo> state(this);
  auto callback = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto& s = *static_cast<QueryState<ServerInfo>*>(userdata);
    finish(s, ServerInfo{text_or_empty(info->default_sink_name), text_or_empty(info->default_source_name)});
  };
  return await_locked(pa_context_get_server_info(context_, callback, &state), state.answer);
}

Result<SourceInfo> Connection::source_info(const std::string& name) {
  Lock lock(*this);
  QueryState<SourceInfo> state(this);
  auto callback = [](pa_context* context, const pa_source_info* info, int eol, void* userdata) {
    auto& s = *static_cast<QueryState<SourceInfo>*>(userdata);
    if (eol < 0) return finish(s, std::unexpected(Failure::from_context(context)));
    if (info) {
      return finish(s, SourceInfo{text_or_empty(info->name), info->index, info->sample_spec,
                                  info->channel_map, property(info->proplist, "device.bus")});
    }
    if (eol > 0) finish(s, std::unexpected(Failure::from_code(PA_ERR_NOENTITY)));
  };
  return await_locked(pa_context_get_source_info_by_name(context_, name.c_str(), callback, &state),
                      state.answer);
}

Result<SinkInfo> Connection::sink_info(uint32_t index) {
  Lock lock(*this);
  QueryState<SinkInfo> state(this);
  return await_locked(pa_context_get_sink_info_by_index(context_, index, on_sink_info, &state), state.answer);
}

Result<SinkInfo> Connection::sink_info(const std::string& name) {
  Lock lock(*this);
  QueryState<SinkInfo> state(this);
  return await_locked(pa_context_get_sink_info_by_name(context_, name.c_str(), on_sink_info, &state),
                      state.answer);
}

Result<std::vector<SinkInputInfo>> Connection::sink_inputs() {
  using List = std::vector<SinkInputInfo>;
  Lock lock(*this);
  QueryState<List> state(this);
  auto callback = [](pa_context* context, const pa_sink_input_info* info, int eol, void* userdata) {
    auto& s = *static_cast<QueryState<List>*>(userdata);
    if (eol < 0) return finish(s, std::unexpected(Failure::from_context(context)));
    if (info) {
      s.partial.push_back(SinkInputInfo{info->index, info->sink, info->corked != 0,
                                        property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                                        property(info->proplist, PA_PROP_APPLICATION_ID),
                                        property(info->proplist, PA_PROP_APPLICATION_NAME)});
    }
    if (eol > 0) finish(s, List(std::move(s.partial)));
  };
  return await_locked(pa_context_get_sink_input_info_list(context_, callback, &state), state.answer);
}

Result<void> Connection::subscribe(pa_subscription_mask_t mask,
                                   std::function<void(pa_subscription_event_type_t, uint32_t)> notice) {
  Lock lock(*this);
  notice_ = std::move(notice);
  auto relay = [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    if (self->notice_) self->notice_(type, index);
  };
  pa_context_set_subscribe_callback(context_, relay, this);
  QueryState<bool> state(this);
  auto callback = [](pa_context* context, int success, void* userdata) {
    auto& s = *static_cast<QueryState<bool>*>(userdata);
    if (success) return finish(s, true);
    finish(s, std::unexpected(Failure::from_context(context)));
  };
  auto done = await_locked(pa_context_subscribe(context_, mask, callback, &state), state.answer);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace orvel_capture::pulse
