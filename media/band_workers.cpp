#include "media/band_workers.hpp"

#include <pthread.h>

#include <system_error>

namespace orvel_media {

BandWorkers::BandWorkers(int helpers) {
  for (int i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers: the caller does their bands
    }
    pthread_setname_np(helpers_.back().native_handle(), "orvel-hevc-yuv");
  }
}

BandWorkers::~BandWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void BandWorkers::run(int bands, const std::function<void(int)>& band) {
  if (bands <= 0) return;
  if (helpers_.empty() || bands == 1) {
    for (int i = 0; i < bands; ++i) band(i);
    return;
  }
  uint64_t picture;
  {
    std::lock_guard lock(mutex_);
    band_ = &band;
    bands_ = bands;
    next_ = 0;
    pending_ = bands;
    picture = ++picture_;
  }
  start_.notify_all();
  work_through(picture);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return pending_ == 0; });
  band_ = nullptr;
}

void BandWorkers::work_through(uint64_t picture) {
  std::unique_lock lock(mutex_);
  while (picture_ == picture && next_ < bands_) {
    const int i = next_++;
    const std::function<void(int)>& band = *band_;
    lock.unlock();
    band(i);
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

void BandWorkers::help() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || picture_ != seen; });
      if (stopping_) return;
      seen = picture_;
    }
    work_through(seen);
  }
}

}  // namespace orvel_media
