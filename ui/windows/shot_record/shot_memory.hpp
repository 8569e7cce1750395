// Giving the memory of shots back to the system. A full-screen shot is a few
// large buffers (the frame, its PNG, the frozen still, the thumbnail source)
// made and freed on pool threads; glibc keeps freed memory in per-thread
// arenas and, after the first large free, raises its mmap threshold so that
// later frames come from those arenas too. Resident memory then only grows.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/windows/shot_record/captured_shot.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

// At start, before the pool threads exist: large buffers are always mapped
// on their own (and unmapped when freed), and threads share a few arenas.
void tune_allocator_for_shots();

// After a capture's large frees (a shot handed on, an overlay, pin or
// picker closed): once things have been quiet for a moment, the allocator
// returns the free memory it holds, off the UI thread. A few seconds later,
// still quiet, the latest shot (AppState::latest_shot) is packed when no
// window shows it (LatestShot::pack_unshared).
void release_freed_memory_soon();

// A shot kept at hand by a window that only shows a small picture of it
// until it is handed on (an overlay waiting in its corner): the pixels, and
// those of the capture before its look, packed without loss. A screen packs
// to a tenth of its frame or less, and a dozen overlays then hold a few
// megabytes instead of a hundred.
class PackedShot {
 public:
  // The packed form of `shot`; none when it has no complete pixels or
  // packing would not save at least a quarter of them. Runs off the UI
  // thread (a full screen takes a few milliseconds).
  static std::shared_ptr<const PackedShot> pack(const CapturedShot& shot);

  // The shot as it was packed (pixels equal byte for byte); none only when
  // memory for the frame cannot be had.
  std::optional<CapturedShot> unpack() const;

  // The bytes held, the packed original's included.
  size_t packed_bytes() const;

 private:
  CapturedShot meta_;  // the shot without its pixels (the original when it did not pack)
  std::string frame_;  // the pixels, QOI
  std::shared_ptr<const PackedShot> original_;  // the packed original, when there is one
};

}  // namespace orvel_ui::windows
