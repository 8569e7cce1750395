// The end of a fragmented movie that a failed write (a full disk) left cut
// short: a fragment's header without its picture data, picture data cut off,
// or the closing index half written. Readers then refuse the whole movie, not
// just its last second, so the writer cuts the file back to its last whole
// fragment after a failure.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <expected>
#include <string>

#include "base/movie_box.hpp"

namespace orvel_capture::native {

// The length of the file's leading run of whole top-level boxes, where a
// fragment's header ("moof") counts only together with the picture data
// ("mdat") that follows it. `read_at(offset, buffer, size)` reads exactly
// `size` bytes or returns false.
template <class ReadAt>
uint64_t whole_boxes_length(uint64_t file_size, ReadAt read_at) {
  uint64_t offset = 0;
  uint64_t whole = 0;
  while (auto box = orvel_base::movie::read_box_header(offset, file_size, read_at)) {
    // Size 0 ("to the end of the file") is not what a fragmented movie
    // writes; like a box longer than what is left, it is not known whole.
    if (box->to_end || box->size < box->header || box->size > file_size - offset) break;
    offset += box->size;
    if (!box->is("moof")) whole = offset;
  }
  return whole;
}

// Cuts the movie at `path` back to its whole boxes; the length kept. A file
// without a single whole box is left as it is.
inline std::expected<uint64_t, std::string> cut_to_whole_fragments(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  const uint64_t whole = whole_boxes_length(size, [fd](uint64_t at, uint8_t* buffer, size_t n) {
    return ::pread(fd, buffer, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  });
  if (whole > 0 && whole < size && ::ftruncate(fd, static_cast<off_t>(whole)) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  ::close(fd);
  return whole > 0 ? whole : size;
}

}  // namespace orvel_capture::native
