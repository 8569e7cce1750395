// A few threads that work through the bands of one picture with the caller,
// for as long as one movie is written. Idle helpers block until the next
// picture comes; they never wake on a timer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel_media {

class BandWorkers {
 public:
  // `helpers` threads besides the caller (0: the caller does every band).
  explicit BandWorkers(int helpers);
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;
  ~BandWorkers();

  // Threads that work on one picture: the helpers and the caller.
  int concurrency() const { return static_cast<int>(helpers_.size()) + 1; }

  // Calls band(i) for every i in [0, bands), on the caller's thread and the
  // helpers at once, and returns when all have run. One caller at a time.
  void run(int bands, const std::function<void(int)>& band);

 private:
  void help();
  // Claims and runs bands of picture `picture` until none is left.
  void work_through(uint64_t picture);

  // Guards everything below but the threads. A picture has a handful of
  // bands, so claiming each under the lock costs nothing worth saving.
  std::mutex mutex_;
  std::condition_variable start_;  // a picture is there, or the helpers stop
  std::condition_variable done_;   // the last band of the picture ran
  uint64_t picture_ = 0;           // counts pictures handed out
  bool stopping_ = false;
  const std::function<void(int)>* band_ = nullptr;
  int bands_ = 0;
  int next_ = 0;     // next unclaimed band
  int pending_ = 0;  // bands not yet finished
  std::vector<std::thread> helpers_;
};

}  // namespace orvel_media
