// A QGuiApplication on the offscreen platform, for the tests that draw text:
// Qt's text needs an application, and the tests must not need a display.
// Header-only, since only the test binaries that link QtGui include it.
#pragma once

#include <QtGui/QGuiApplication>
#include <cstdlib>
#include <filesystem>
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
    runtime_dir() = make_runtime_dir("gui-test");
    static int argc = 1;
    static char arg0[] = "glimara_test";
    static char* argv[] = {arg0, nullptr};
    new QGuiApplication(argc, argv);  // lives as long as the process
  }

  // Removes the runtime folder that ensure() made, when a suite ends.
  static void remove_runtime_dir() {
    if (!runtime_dir().empty()) std::filesystem::remove_all(runtime_dir());
    runtime_dir().clear();
  }

 private:
  static std::string& runtime_dir() {
    static std::string dir;
    return dir;
  }
};

}  // namespace test_support
