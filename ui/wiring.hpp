// How the rooms of the user interface reach each other without including
// each other: a few named interfaces (records of function slots), each
// installed once at start-up by the launcher.
//
// - `WindowLayer` (ui/shell/window_layer.hpp): what the shell asks of the
//   windows (bars, pickers, aids, the hotkey and URL flows, reveals).
// - `windows::WindowFlows` (ui/windows/window_ports.hpp): what a window asks
//   of the capture flows and of the other windows it starts.
// - `windows::CaptureServices` (same header): what the capture windows use
//   of the desktop (saving into the history, the file manager, the save
//   panel, scroll driving).
//
// `install` takes an interface once; a second install is refused (an
// assertion in debug builds, a log line otherwise) and the first stays.
// `get` answers the installed interface, or, in a process that installed
// none (a test of one view), the interface's `unwired()` record. A test that
// wants a stand-in says so with a `TestDouble`, which covers whatever is
// installed for its scope.
#pragma once

#include <cassert>
#include <string_view>
#include <utility>

namespace orvel_ui::wiring {

// Logs "wiring: second install of <name> refused".
void report_second_install(std::string_view name);

namespace detail {
template <typename Port>
struct Slot {
  static inline Port* installed = nullptr;
  static inline Port* doubled = nullptr;
};
}  // namespace detail

// Takes `port` as the process's interface of its kind; false (and nothing
// changes) when one was installed before.
template <typename Port>
bool install(Port port) {
  using S = detail::Slot<Port>;
  if (S::installed != nullptr) {
    report_second_install(Port::kName);
    assert(!"an interface is installed once");
    return false;
  }
  // Lives as long as the process: calls may come during exit.
  S::installed = new Port(std::move(port));
  return true;
}

template <typename Port>
bool installed() {
  return detail::Slot<Port>::installed != nullptr;
}

template <typename Port>
const Port& get() {
  using S = detail::Slot<Port>;
  if (S::doubled != nullptr) return *S::doubled;
  if (S::installed != nullptr) return *S::installed;
  static const Port unwired = Port::unwired();
  return unwired;
}

// A stand-in for an interface inside a test that says so: from construction
// to the end of its scope, `get` answers this record (a copy of what was
// answered before unless given one), which the test may change through `->`.
template <typename Port>
class TestDouble {
 public:
  TestDouble() : TestDouble(get<Port>()) {}
  explicit TestDouble(Port port) : port_(std::move(port)), outer_(detail::Slot<Port>::doubled) {
    detail::Slot<Port>::doubled = &port_;
  }
  TestDouble(const TestDouble&) = delete;
  TestDouble& operator=(const TestDouble&) = delete;
  ~TestDouble() { detail::Slot<Port>::doubled = outer_; }

  Port* operator->() { return &port_; }
  Port& operator*() { return port_; }

 private:
  Port port_;
  Port* outer_;
};

}  // namespace orvel_ui::wiring
