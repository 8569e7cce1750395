// The QApplication of a text test binary under X: on an X server of its own
// (the clipboard and the keyboard focus belong to the server, and ctest runs
// tests side by side).
#pragma once

#include <QtWidgets/QApplication>
#include <cstdlib>

#include "support/runtime_dir.hpp"
#include "support/x_server.hpp"

namespace text_test {

inline constexpr int kWaitMs = 20000;

inline QApplication& x11_app() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static auto* server = new test_support::PrivateXServer("640x480x24");  // lives as long as the process
  (void)server;
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) (void)test_support::make_runtime_dir("text");
  static int argc = 1;
  static char arg0[] = "glimara_test";
  static char* argv[] = {arg0, nullptr};
  return *new QApplication(argc, argv);
}

}  // namespace text_test
