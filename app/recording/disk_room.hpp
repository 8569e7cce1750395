#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "app/recording/live_types.hpp"

namespace orvel_app::live {

// What free disk space holds of a take, by the one rule the start check and
// every "minutes of recording" figure share: a second of the take costs its
// bytes a second and a quarter more (the encoder keeps its average over the
// take, and busy pictures run above it), and kDiskMarginBytes stay free for
// the events database and the closing writes.
//
// A take without a planned length is not refused for the minutes the disk
// holds: the bar warns when they run low, the take records, and when the
// disk fills it stops and keeps the frames it wrote. Only a disk that cannot
// hold its first seconds refuses it (kLeastStartBytes).
struct DiskRoom {
  // Bytes the take asks for before it starts: those of the planned length
  // (saturating), or kLeastStartBytes without one.
  uint64_t need = 0;
  // Whole minutes of recording the free bytes hold.
  uint64_t minutes = 0;
  // Whether the take may start (need <= free).
  bool starts = false;
  friend bool operator==(const DiskRoom&, const DiskRoom&) = default;
};

// The least free space a take starts with: the room set aside for its
// closing writes, the floor at which a running take ends for a full disk,
// and some twenty seconds of a full-HD picture. Below it a take would end
// as it began.
inline constexpr uint64_t kLeastStartBytes = 32ull << 20;

// Bytes `seconds` of a take writing `bytes_per_second` ask for; 0 for none.
uint64_t disk_need(uint64_t bytes_per_second, uint64_t seconds);

// The room `free_bytes` leave a take writing `bytes_per_second` that is
// planned to last `planned` (0 or less: it always starts; none: it starts
// on kLeastStartBytes).
DiskRoom disk_room(uint64_t free_bytes, uint64_t bytes_per_second,
                   std::optional<std::chrono::seconds> planned = std::nullopt);

// What a second of the take `config` describes writes, with its screen (or
// device) picture at `canvas`, its camera and its sound tracks.
uint64_t take_bytes_per_second(const LiveConfig& config, std::pair<uint32_t, uint32_t> canvas);

// Room set aside in the bundle when the take starts and given back when it
// ends, so that a disk that fills up during the take still takes the
// closing writes (movie trailer, WAV headers, database, session.json).
inline constexpr uint64_t kClosingRoomBytes = 4ull << 20;
inline constexpr std::string_view kClosingRoomName = ".reserve";

// Sets the closing room aside in `bundle`; whether it was. Without it the
// take still runs. One request that the file system may refuse, never a
// write per block (what posix_fallocate falls back to, a thousand round
// trips on a network folder); refused, the room is one write of its bytes.
bool reserve_closing_room(const std::filesystem::path& bundle);
// Gives the room back.
void release_closing_room(const std::filesystem::path& bundle);

}  // namespace orvel_app::live
