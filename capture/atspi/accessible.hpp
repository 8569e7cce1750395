// The few AT-SPI2 calls the element chain needs, on libatspi.
//
// libatspi keeps process-wide state (its bus, caches and pending signals)
// and is not thread-safe, so every use goes through one `Session`, which
// holds a process-wide lock for its lifetime. The library is started on
// first use; the bus's incoming messages are dispatched on a private main
// context that only a session iterates, never on the default one that the
// UI thread's event loop runs. Without an accessibility bus no session is
// given, and the library is not asked to find or start one (it would start
// a session bus of its own); it is tried again a few seconds later.
//
// Every call is bounded by the session's messaging timeout. A call that
// waits the full timeout marks the session stalled: the application is not
// answering, and callers give up instead of waiting again per element.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "capture/windows.hpp"

namespace orvel_capture::atspi {

// An owned reference to an accessible object. libatspi keeps one object per
// element, so two references to the same element compare equal.
class Accessible {
 public:
  Accessible() = default;
  // Takes over one reference of `adopted` (which may be null).
  explicit Accessible(AtspiAccessible* adopted) : object_(adopted) {}
  Accessible(const Accessible& other);
  Accessible(Accessible&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Accessible& operator=(Accessible other) noexcept;
  ~Accessible();

  AtspiAccessible* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const Accessible& a, const Accessible& b) { return a.object_ == b.object_; }

 private:
  AtspiAccessible* object_ = nullptr;
};

// The kinds of role the element chain tells apart.
enum class RoleKind : uint8_t {
  kOther,
  kWindow,       // a top-level window: frame, window, dialog, alert
  kApplication,  // the application itself
  kMenuBar,
  kNoise,  // parts nobody means to select: unknown or invalid roles, separators
};

RoleKind classify_role(AtspiRole role);

class Session {
 public:
  // The locked session with every call bounded by `timeout`; none when no
  // accessibility bus can be reached.
  static std::optional<Session> open(std::chrono::milliseconds timeout);

  Session(Session&&) = default;
  Session& operator=(Session&&) = default;

  // The application element of process `pid`; none when it has none on the bus.
  Accessible application(int32_t pid);

  // The element's extents in screen coordinates; none when it has no
  // component or does not answer.
  std::optional<WindowBounds> frame(const Accessible& element);
  // The element's role; kOther when it does not answer.
  RoleKind role(const Accessible& element);
  // The parent; empty at the top or when it does not answer.
  Accessible parent(const Accessible& element);
  // The number of children; 0 when it does not answer.
  int32_t child_count(const Accessible& element);
  // The child at `index`; empty when it does not answer.
  Accessible child(const Accessible& element, int32_t index);
  // The child of `element` at the screen point; empty when none.
  Accessible child_at(const Accessible& element, int32_t x, int32_t y);

  // Whether a call waited out its whole timeout.
  bool stalled() const { return stalled_; }

 private:
  Session(std::unique_lock<std::mutex> lock, std::chrono::milliseconds timeout)
      : lock_(std::move(lock)), timeout_(timeout) {}
  // Clears `error` and marks the session stalled when the call that failed
  // took the whole timeout.
  void check(GError*& error, std::chrono::steady_clock::time_point started);

  std::unique_lock<std::mutex> lock_;  // the process-wide libatspi lock
  std::chrono::milliseconds timeout_;  // the bound of every call
  bool stalled_ = false;               // a call waited out its timeout; no further calls are made
};

}  // namespace orvel_capture::atspi
