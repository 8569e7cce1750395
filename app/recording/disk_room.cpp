#include "app/recording/disk_room.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "app/recording/live_session.hpp"
#include "app/recording/sinks.hpp"
#include "interfaces/hevc/hevc_encoder_params.hpp"

namespace orvel_app::live {

uint64_t disk_need(uint64_t bytes_per_second, uint64_t seconds) {
  if (seconds == 0) return 0;
  uint64_t media = 0;
  uint64_t need = 0;
  if (__builtin_mul_overflow(bytes_per_second, seconds, &media) ||
      __builtin_add_overflow(media, media / 4, &need) ||
      __builtin_add_overflow(need, kDiskMarginBytes, &need))
    return std::numeric_limits<uint64_t>::max();
  return need;
}

DiskRoom disk_room(uint64_t free_bytes, uint64_t bytes_per_second,
                   std::optional<std::chrono::seconds> planned) {
  DiskRoom room;
  if (!planned) {
    room.need = kLeastStartBytes;
  } else {
    room.need =
        planned->count() <= 0 ? 0 : disk_need(bytes_per_second, static_cast<uint64_t>(planned->count()));
  }
  room.starts = room.need <= free_bytes;
  if (bytes_per_second == 0) {
    room.minutes = free_bytes >= kDiskMarginBytes ? std::numeric_limits<uint64_t>::max() : 0;
    return room;
  }
  // The estimate from the rule solved for the length, then made exact by
  // the rule itself, so that a take of the minutes shown always starts.
  const uint64_t media = free_bytes > kDiskMarginBytes ? free_bytes - kDiskMarginBytes : 0;
  uint64_t minutes =
      static_cast<uint64_t>(static_cast<unsigned __int128>(media) * 4 / 5 / bytes_per_second / 60);
  const auto fits = [&](uint64_t m) {
    return m <= std::numeric_limits<uint64_t>::max() / 60 &&
           disk_need(bytes_per_second, m * 60) <= free_bytes;
  };
  while (minutes > 0 && !fits(minutes)) --minutes;
  while (fits(minutes + 1)) ++minutes;
  room.minutes = minutes;
  return room;
}

uint64_t take_bytes_per_second(const LiveConfig& config, std::pair<uint32_t, uint32_t> canvas) {
  const bool ios = config.source.is<LiveSource::IosDevice>();
  const uint64_t audio_tracks = uint64_t{config.record_mic} + uint64_t{config.record_system_audio && !ios};
  uint64_t per_second = config.record_screen || ios ? screen_take_bytes_per_second(canvas, audio_tracks)
                                                    : kAudioTrackBytesPerSecond * audio_tracks;
  if (config.record_camera) {
    const auto [w, h] = config.camera_max_size();
    per_second += static_cast<uint64_t>(orvel_capture::native::average_bit_rate(
                      static_cast<int>(std::min(w, 16384u)), static_cast<int>(std::min(h, 16384u)),
                      static_cast<int>(kCameraFps))) /
                  8;
  }
  return per_second;
}

bool reserve_closing_room(const std::filesystem::path& bundle) {
  const std::filesystem::path file = bundle / kClosingRoomName;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool reserved = ::fallocate(fd, 0, 0, static_cast<off_t>(kClosingRoomBytes)) == 0;
  if (!reserved && (errno == EOPNOTSUPP || errno == ENOSYS)) {
    const std::vector<char> zeros(kClosingRoomBytes);
    reserved = ::write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size());
  }
  ::close(fd);
  if (!reserved) ::unlink(file.c_str());
  return reserved;
}

void release_closing_room(const std::filesystem::path& bundle) {
  ::unlink((bundle / kClosingRoomName).c_str());
}

}  // namespace orvel_app::live
