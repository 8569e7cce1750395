// The display the picker benchmarks measure on: a private 1920x1080 Xvfb
// with openbox, and a private home for the settings, the runtime files and
// the shots. Made before the QApplication, which must find it.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/bench_util.hpp"
#include "support/openbox.hpp"
#include "support/x_server.hpp"

namespace bench_util {

struct PickerDisplay {
  test_support::PrivateXServer server{"1920x1080x24"};
  test_support::Openbox wm;
  std::filesystem::path home = private_dir();

  PickerDisplay() {
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
};

// The middle of the sorted figures (0 without any).
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace bench_util
