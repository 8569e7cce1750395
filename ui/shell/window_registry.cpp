#include "ui/shell/window_registry.hpp"

#include <cstdio>

#include "ui/native/window_helpers.hpp"

namespace orvel_ui {

QWidget* reach(const WindowHandle& handle) {
  QWidget* w = handle.data();
  if (w == nullptr) return nullptr;
  // A window that was asked to close and is waiting for its deletion counts as gone.
  if (w->testAttribute(Qt::WA_WState_Hidden) && w->property("orvel_removed").toBool()) return nullptr;
  return w;
}

void close_registered(WindowHandle& handle) {
  if (QWidget* w = reach(handle)) {
    w->setProperty("orvel_removed", true);
    w->hide();
    w->deleteLater();
  }
  handle.clear();
}

void close_registered(WindowList& list) {
  for (auto& handle : list) close_registered(handle);
  list.clear();
}

QWidget* WindowRegistry::open_or_focus(WindowSlot slot,
                                       const std::function<QWidget*(std::string* error)>& open,
                                       const char* failure_prefix) {
  WindowHandle& handle = slots_[index(slot)];
  if (QWidget* live = reach(handle)) {
    native::force_window_front(live);
    return live;
  }
  handle.clear();
  std::string error;
  QWidget* opened = open ? open(&error) : nullptr;
  if (opened == nullptr) {
    if (error.empty()) error = "window not found";
    std::fprintf(stderr, "%s: %s\n", failure_prefix, error.c_str());
    return nullptr;
  }
  handle = opened;
  return opened;
}

}  // namespace orvel_ui
