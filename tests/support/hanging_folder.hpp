// A share that stops answering on demand (share_folder.hpp,
// tests/support/probes/hanging_folder.cpp) mounted for a test, as a network
// share does: while it hangs, every call into it waits until it is told to
// answer again.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/share_folder.hpp"

// The hanging folder's program; empty where libfuse3 was not there to build it.
#ifndef GLIMARA_HANGING_FOLDER
#define GLIMARA_HANGING_FOLDER ""
#endif

namespace test_support {

// Why a hanging folder cannot be mounted here; empty when it can.
inline std::string hanging_folder_unavailable() { return share_folder_unavailable(GLIMARA_HANGING_FOLDER); }

// The folder mounted over `at`, passing through to `backing`, told what to
// do through `control`; answering again, ended and unmounted with the
// object, so that no call of the test's program stays held.
class HangingFolder {
 public:
  HangingFolder(const std::filesystem::path& backing, const std::filesystem::path& at,
                const std::filesystem::path& control)
      : control_(made(control)),
        share_(GLIMARA_HANGING_FOLDER, backing, at, {backing.string(), control.string(), at.string()}) {}
  HangingFolder(const HangingFolder&) = delete;
  HangingFolder& operator=(const HangingFolder&) = delete;
  // Answers before the share goes: no held call outlives the folder.
  ~HangingFolder() { answer(); }
  bool mounted() const { return share_.mounted(); }

  // From now on every call into the folder waits.
  void hang() { std::ofstream(control_ / "hang") << "hang\n"; }
  // From now on reads that reach past byte `offset` of a file wait: its head
  // is read, the rest of it hangs.
  void hang_past(long long offset) {
    // Whole when the folder reads it: written aside, then put in place.
    std::ofstream(control_ / "hang-past.new") << offset << "\n";
    std::error_code ec;
    std::filesystem::rename(control_ / "hang-past.new", control_ / "hang-past", ec);
  }
  // The held calls go on, and the next ones are answered at once.
  void answer() {
    std::error_code ec;
    std::filesystem::remove(control_ / "hang", ec);
    std::filesystem::remove(control_ / "hang-past", ec);
  }
  // Calls into the folder being held now.
  long held() const {
    std::ifstream in(control_ / "held");
    long n = 0;
    in >> n;
    return n;
  }

 private:
  static std::filesystem::path made(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::filesystem::path control_;
  ShareFolder share_;
};

}  // namespace test_support
