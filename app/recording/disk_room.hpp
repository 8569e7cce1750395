#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "app/recording/live_types.hpp"

namespace orvel_app::live {

// What free disk space holds of a take, by the one rule the start check and
// every "minutes of recording" figure share: a second of the take costs its
// bytes a second and a quarter more (the encoder keeps its average over the
// take, and busy pictures run above it), and kDiskMarginBytes stay free for
// the events database and the closing writes.
struct DiskRoom {
  // Bytes a take of the planned length asks for; saturates.
  uint64_t need = 0;
  // Whole minutes of recording the free bytes hold.
  uint64_t minutes = 0;
  // Whether a take of the planned length may start (need <= free).
  bool starts = false;
  friend bool operator==(const DiskRoom&, const DiskRoom&) = default;
};

// Bytes `seconds` of a take writing `bytes_per_second` ask for; 0 for none.
uint64_t disk_need(uint64_t bytes_per_second, uint64_t seconds);

// The room `free_bytes` leave a take writing `bytes_per_second` that is
// planned to last `planned` (0 or less: it always starts).
DiskRoom disk_room(uint64_t free_bytes, uint64_t bytes_per_second,
                   std::chrono::seconds planned = LiveConfig::kDefaultPlannedLength);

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
