#include "capture/diag.hpp"

#include <atomic>

namespace orvel_capture::diag {

namespace {

// Written once, read on every line; a plain atomic pointer keeps the read
// path free of locks.
std::atomic<Sink> g_sink{nullptr};

}  // namespace

bool set_sink(Sink sink) {
  if (sink == nullptr) return false;
  Sink expected = nullptr;
  return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

void log(std::string_view line) {
  if (Sink sink = g_sink.load(std::memory_order_acquire)) sink(line);
}

}  // namespace orvel_capture::diag
