#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Transparent huge pages for the few buffers that hold whole pictures.
//
// On a virtual machine the first touch of each 4 KiB page traps, and a
// picture of a screen is thousands of them: a fresh 1080p buffer took 13 ms
// to fault in where 2 MiB pages took under 1. Asking for huge pages for the
// whole process instead (malloc's own setting) made every small heap growth
// and every thread's arena fault in and zero 2 MiB at a time, which slowed
// the start and the picker more than the pictures gained. So only the
// picture buffers ask, and only before anything touches them.
namespace orvel_base {

// Buffers smaller than this stay on ordinary pages: two huge pages at least.
inline constexpr size_t kHugePageWorthy = size_t{4} << 20;

// Asks the kernel to back the whole 2 MiB pages within [data, data + bytes)
// with huge pages when it next faults them in. Only a hint: nothing changes
// where the kernel does not take it, and memory already touched keeps its
// pages.
void prefer_huge_pages(void* data, size_t bytes);

// `v.reserve(bytes)`; when that allocates a picture-sized buffer, the new
// memory is asked for huge pages before anything is written to it.
void reserve_on_huge_pages(std::vector<uint8_t>& v, size_t bytes);

// `bytes` zero bytes (as `std::vector<uint8_t>(bytes)`), on huge pages when
// picture-sized.
std::vector<uint8_t> huge_page_buffer(size_t bytes);

// A copy of [begin, end), on huge pages when picture-sized.
std::vector<uint8_t> huge_page_copy(const uint8_t* begin, const uint8_t* end);

// The other way round: a picture-sized stretch of zero bytes that costs only
// the pages touched, for work that changes a small part of a picture (a few
// strokes over a 4K shot) and wants the rest left where it already lies.
// It is an anonymous mapping whose ordinary 4 KiB pages come into being as
// they are first read or written, and it tells which pages have been. Not
// copyable; unmapped when destroyed. Where no such mapping can be made (out
// of address space, another system) it is empty.
class SparsePicture {
 public:
  explicit SparsePicture(size_t bytes);
  ~SparsePicture();
  SparsePicture(SparsePicture&& other) noexcept;
  SparsePicture& operator=(SparsePicture&& other) noexcept;
  SparsePicture(const SparsePicture&) = delete;
  SparsePicture& operator=(const SparsePicture&) = delete;

  bool empty() const { return data_ == nullptr; }
  std::span<uint8_t> bytes() const { return {data_, size_}; }
  // The size of the pages `touched_pages` counts in.
  size_t page_size() const { return page_; }
  // One flag for each page of `bytes()`: 1 when it has been read or written
  // since the mapping was made, else 0. Empty when the system cannot tell.
  std::vector<uint8_t> touched_pages() const;

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t page_ = 4096;
};

}  // namespace orvel_base
