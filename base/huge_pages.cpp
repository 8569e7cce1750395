#include "base/huge_pages.hpp"

#include <sys/mman.h>

namespace orvel_base {

void prefer_huge_pages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void reserve_on_huge_pages(std::vector<uint8_t>& v, size_t bytes) {
  if (v.capacity() >= bytes) return;
  v.reserve(bytes);
  if (bytes >= kHugePageWorthy) prefer_huge_pages(v.data(), v.capacity());
}

std::vector<uint8_t> huge_page_buffer(size_t bytes) {
  std::vector<uint8_t> v;
  reserve_on_huge_pages(v, bytes);
  v.resize(bytes);
  return v;
}

std::vector<uint8_t> huge_page_copy(const uint8_t* begin, const uint8_t* end) {
  std::vector<uint8_t> v;
  reserve_on_huge_pages(v, static_cast<size_t>(end - begin));
  v.assign(begin, end);
  return v;
}

}  // namespace orvel_base
