#include "base/huge_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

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

SparsePicture::SparsePicture(size_t bytes) {
#if defined(__linux__)
  const long page = ::sysconf(_SC_PAGESIZE);
  if (bytes == 0 || page <= 0) return;
  page_ = static_cast<size_t>(page);
  // No swap is reserved for pages that may never exist.
  void* p =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
#if defined(MADV_NOHUGEPAGE)
  // Where huge pages are the rule, one touch would bring in 2 MiB and the
  // pages would no longer tell what was touched.
  ::madvise(p, bytes, MADV_NOHUGEPAGE);
#endif
  data_ = static_cast<uint8_t*>(p);
  size_ = bytes;
#else
  (void)bytes;
#endif
}

SparsePicture::~SparsePicture() {
#if defined(__linux__)
  if (data_ != nullptr) ::munmap(data_, size_);
#endif
}

SparsePicture::SparsePicture(SparsePicture&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), page_(other.page_) {}

SparsePicture& SparsePicture::operator=(SparsePicture&& other) noexcept {
  if (this != &other) {
    SparsePicture gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    page_ = other.page_;
  }
  return *this;
}

std::vector<uint8_t> SparsePicture::touched_pages() const {
#if defined(__linux__)
  if (data_ == nullptr) return {};
  // A page only read maps the shared zero page, which counts as resident
  // too: reads are told as well as writes.
  std::vector<uint8_t> pages((size_ + page_ - 1) / page_);
  if (::mincore(data_, size_, pages.data()) != 0) return {};
  for (uint8_t& p : pages) p &= 1;
  return pages;
#else
  return {};
#endif
}

}  // namespace orvel_base
