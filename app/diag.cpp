#include "app/diag.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

namespace orvel_app::diag {

namespace {

// Written once, read on every line; a plain atomic pointer keeps the read
// path free of locks.
std::atomic<Sink> g_sink{nullptr};

// Whole milliseconds from `from` to `to`; 0 when the clock went backwards.
int64_t whole_ms(Stopwatch::Clock::time_point from, Stopwatch::Clock::time_point to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

bool set_sink(Sink sink) {
  if (sink == nullptr) return false;
  Sink expected = nullptr;
  return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

void log(std::string_view line) {
  if (Sink sink = g_sink.load(std::memory_order_acquire)) sink(line);
}

Stopwatch::Stopwatch(std::string label) : Stopwatch(std::move(label), Clock::now()) {}

Stopwatch::Stopwatch(std::string label, Clock::time_point start)
    : label_(std::move(label)), created_(start), last_mark_(start) {}

void Stopwatch::mark(std::string_view name) { mark(name, Clock::now()); }

void Stopwatch::mark(std::string_view name, Clock::time_point now) {
  // The line is only built when someone will read it.
  if (Sink sink = g_sink.load(std::memory_order_acquire)) sink(line(name, now));
  last_mark_ = now;
}

std::string Stopwatch::line(std::string_view name, Clock::time_point now) const {
  std::string out = label_;
  out += ": ";
  out += name;
  out += ' ';
  out += std::to_string(whole_ms(last_mark_, now));
  out += "ms (total ";
  out += std::to_string(whole_ms(created_, now));
  out += "ms)";
  return out;
}

}  // namespace orvel_app::diag
