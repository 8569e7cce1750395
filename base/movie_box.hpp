// The header of one box of an ISO base media file (a .mov or .mp4 movie).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/byte_order.hpp"

namespace orvel_base::movie {

struct BoxHeader {
  uint64_t size = 0;    // the whole box, header included
  uint64_t header = 8;  // 16 when a 64-bit size follows the type
  char type[4] = {};
  bool to_end = false;  // the size field said 0: the box runs to the end of what holds it

  std::string_view type_name() const { return {type, 4}; }
  bool is(const char (&name)[5]) const { return std::memcmp(type, name, 4) == 0; }
};

// Reads the header of the box at `pos` in a run of boxes that ends at `end`
// (pos < end). `read(offset, buffer, n)` fills `n` bytes or returns false.
// None when the header's bytes are not all there. The size is not checked
// against `end`: a box shorter than its header or longer than what remains
// is the caller's to judge.
template <class Read>
std::optional<BoxHeader> read_box_header(uint64_t pos, uint64_t end, Read&& read) {
  if (end - pos < 8) return std::nullopt;
  uint8_t head[16];
  if (!read(pos, head, 8)) return std::nullopt;
  BoxHeader box;
  std::memcpy(box.type, head + 4, 4);
  box.size = bytes::be32(head);
  if (box.size == 1) {
    if (end - pos < 16 || !read(pos + 8, head + 8, 8)) return std::nullopt;
    box.size = bytes::be64(head + 8);
    box.header = 16;
  } else if (box.size == 0) {
    box.size = end - pos;
    box.to_end = true;
  }
  return box;
}

}  // namespace orvel_base::movie
