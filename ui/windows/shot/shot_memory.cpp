#include "ui/windows/shot/shot_memory.hpp"

#include <malloc.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <new>

#include "app/screenshot/codecs/codecs.hpp"
#include "ui/background.hpp"

namespace orvel_ui::windows {

namespace {

// Buffers from 1 MB up (a 512 x 512 picture) are mapped on their own.
constexpr int kMmapThreshold = 1 << 20;
// Pool threads share these arenas instead of one arena each.
constexpr int kArenas = 4;
// Quiet time after the last large free before the trim runs.
constexpr int kTrimDelayMs = 1500;

}  // namespace

void tune_allocator_for_shots() {
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_ARENA_MAX, kArenas);
}

void release_freed_memory_soon() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  static QTimer* timer = [app] {
    auto* t = new QTimer(app);
    t->setSingleShot(true);
    t->setInterval(kTrimDelayMs);
    QObject::connect(t, &QTimer::timeout, app, [] { work_pool().start([] { malloc_trim(0); }); });
    return t;
  }();
  timer->start();
}

std::shared_ptr<const PackedShot> PackedShot::pack(const CapturedShot& shot) {
  namespace codecs = orvel_app::screenshot::codecs;
  if (!shot.complete() || shot.width == 0 || shot.height == 0) return nullptr;
  const size_t raw = size_t{shot.width} * shot.height * 4;
  auto encoded = codecs::encode_qoi(codecs::Image{shot.pixels->data(), shot.width, shot.height});
  if (!encoded || encoded->size() > raw / 4 * 3) return nullptr;
  auto out = std::make_shared<PackedShot>();
  out->meta_ = shot;
  out->meta_.pixels.reset();
  out->frame_ = std::move(*encoded);
  out->frame_.shrink_to_fit();
  if (shot.original) {
    if (auto original = pack(*shot.original)) {
      out->original_ = std::move(original);
      out->meta_.original.reset();
    }
  }
  return out;
}

std::optional<CapturedShot> PackedShot::unpack() const {
  namespace codecs = orvel_app::screenshot::codecs;
  try {
    auto pixels = codecs::decode_qoi(frame_);
    if (!pixels || pixels->width != meta_.width || pixels->height != meta_.height) return std::nullopt;
    CapturedShot shot = meta_;
    shot.pixels = share_pixels(std::move(pixels->bgra));
    if (original_) {
      auto original = original_->unpack();
      if (!original) return std::nullopt;
      shot.original = std::make_shared<const CapturedShot>(std::move(*original));
    }
    return shot;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

size_t PackedShot::packed_bytes() const {
  return frame_.size() + (original_ ? original_->packed_bytes() : 0);
}

}  // namespace orvel_ui::windows
