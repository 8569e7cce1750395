#include "ui/windows/shot_record/shot_memory.hpp"

#include <malloc.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <new>

#include "codecs/codecs.hpp"
#include "ui/app_global.hpp"
#include "ui/background.hpp"
#include "ui/shell/app_state.hpp"

namespace orvel_ui::windows {

namespace {

// Buffers from 1 MB up (a 512 x 512 picture) are mapped on their own.
constexpr int kMmapThreshold = 1 << 20;
// Pool threads share these arenas instead of one arena each.
constexpr int kArenas = 4;
// Quiet time after the last large free before the trim runs.
constexpr int kTrimDelayMs = 1500;
// Quiet time after which the latest shot, shown nowhere, is packed.
constexpr int kIdleDelayMs = 4000;

void trim() {
  work_pool().start([] { malloc_trim(0); });
}

// Nothing is being captured: the latest shot, when no window holds or
// shows it, keeps its pixels packed. The still capture's shared memory
// stays: a capture into fresh shared pages waits while the X server fills
// them, many times the cost of the capture itself.
void give_back_idle_memory() {
  AppState* app = app_state();
  if (app == nullptr || !app->registry.list(WindowGroup::ShotOverlays).empty()) return;
  app->latest_shot.pack_unshared(app, trim);
}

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
    QObject::connect(t, &QTimer::timeout, app, trim);
    return t;
  }();
  static QTimer* idle = [app] {
    auto* t = new QTimer(app);
    t->setSingleShot(true);
    t->setInterval(kIdleDelayMs);
    QObject::connect(t, &QTimer::timeout, app, give_back_idle_memory);
    return t;
  }();
  timer->start();
  idle->start();
}

std::shared_ptr<const PackedShot> PackedShot::pack(const CapturedShot& shot) {
  namespace codecs = orvel_codecs;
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
  namespace codecs = orvel_codecs;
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

namespace orvel_ui {

using windows::CapturedShot;
using windows::PackedShot;

void LatestShot::set(CapturedShot shot) {
  shot_ = std::make_shared<CapturedShot>(std::move(shot));
  packed_.reset();
  ++serial_;
}

void LatestShot::clear() {
  shot_.reset();
  packed_.reset();
  ++serial_;
}

std::optional<CapturedShot> LatestShot::whole() const {
  if (!shot_) return std::nullopt;
  if (shot_->pixels || !packed_) return *shot_;
  return packed_->unpack();
}

std::optional<std::filesystem::path> LatestShot::saved_path() const {
  if (!shot_) return std::nullopt;
  return shot_->saved_path;
}

void LatestShot::saved(const windows::SharedPixels& pixels, const std::filesystem::path& path) {
  if (shot_ && pixels && shot_->pixels == pixels) shot_->saved_path = path;
}

void LatestShot::pack_unshared(QObject* owner, std::function<void()> then) {
  if (!shot_ || packed_) return;
  const std::shared_ptr<CapturedShot> shot = shot_;
  // Held by another window (an editor, a pin): packing would free nothing.
  if (!shot->pixels || shot->pixels.use_count() > 1) return;
  // Neither job holds the frame once it is done with it, so that the trim
  // after the swap finds it free. The delivery runs only while `owner`, and
  // with it this record, lives.
  run_in_background(
      owner,
      [whole = std::make_shared<CapturedShot>(*shot)]() mutable {
        auto packed = PackedShot::pack(*whole);
        whole.reset();
        return packed;
      },
      [this, shot, from = std::weak_ptr(shot->pixels),
       then = std::move(then)](std::shared_ptr<const PackedShot> packed) {
        if (!packed || shot_ != shot || shot->pixels != from.lock()) return;
        packed_ = std::move(packed);
        shot->pixels.reset();
        shot->original.reset();
        if (then) then();
      });
}

}  // namespace orvel_ui
