#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace orvel_base
