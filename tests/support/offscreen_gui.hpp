// A QGuiApplication on the offscreen platform, for the tests that draw text:
// Qt's text needs an application, and the tests must not need a display.
// Header-only, since only the test binaries that link QtGui include it.
#pragma once

#include <QtGui/QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/runtime_dir.hpp"

namespace test_support {

class OffscreenGui {
 public:
  // Creates the process's application once; later calls do nothing. Qt wants
  // a private runtime folder and would otherwise make one in /tmp.
  static void ensure() {
    if (QCoreApplication::instance() != nullptr) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    runtime_before() = before ? std::optional<std::string>(before) : std::nullopt;
    runtime_dir() = make_runtime_dir("gui-test");
    static int argc = 1;
    static char arg0[] = "glimara_test";
    static char* argv[] = {arg0, nullptr};
    new QGuiApplication(argc, argv);  // lives as long as the process
  }

  // Removes the runtime folder that ensure() made, when a suite ends, and
  // puts XDG_RUNTIME_DIR back: left pointing at the removed folder, it would
  // steer every later test in the process (a session bus started there warns
  // about it on its output, ahead of its address).
  static void remove_runtime_dir() {
    if (runtime_dir().empty()) return;
    std::filesystem::remove_all(runtime_dir());
    runtime_dir().clear();
    if (runtime_before()) {
      setenv("XDG_RUNTIME_DIR", runtime_before()->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  static std::string& runtime_dir() {
    static std::string dir;
    return dir;
  }
  static std::optional<std::string>& runtime_before() {
    static std::optional<std::string> value;
    return value;
  }
};

}  // namespace test_support
