#include "base/huge_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The transparent huge pages setting of the kernel: "always", "madvise" or
// "never" (the bracketed word of the sysfs file); empty when unknown.
std::string thp_mode() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(in, text);
  const auto open = text.find('[');
  const auto close = text.find(']');
  return open == std::string::npos || close == std::string::npos ? ""
                                                                 : text.substr(open + 1, close - open - 1);
}

// kB of huge pages in the mapping of /proc/self/smaps that holds `address`.
long huge_kb_at(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      return std::stol(line.substr(14));
    }
  }
  return -1;
}

// Buffers of every size hold what they were asked to, on huge pages or not.
TEST(HugePagesTest, BuffersHoldZerosOrTheCopy) {
  for (const size_t bytes : {size_t{0}, size_t{4096}, orvel_base::kHugePageWorthy - 1,
                             orvel_base::kHugePageWorthy, size_t{3840} * 2160 * 4}) {
    const std::vector<uint8_t> zeros = orvel_base::huge_page_buffer(bytes);
    ASSERT_EQ(zeros.size(), bytes);
    EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), static_cast<long>(bytes)) << bytes;

    std::vector<uint8_t> source(bytes);
    std::iota(source.begin(), source.end(), uint8_t{7});
    EXPECT_EQ(orvel_base::huge_page_copy(source.data(), source.data() + source.size()), source) << bytes;

    // Room already there is kept with its bytes.
    std::vector<uint8_t> kept = source;
    const uint8_t* data = kept.data();
    orvel_base::reserve_on_huge_pages(kept, bytes / 2);
    EXPECT_EQ(kept.data(), data);
    EXPECT_EQ(kept, source);
  }
}

// A picture-sized buffer is backed by huge pages once written, where the
// kernel hands them out on request.
TEST(HugePagesTest, APictureSizedBufferFaultsInHugePages) {
  const std::string mode = thp_mode();
  if (mode != "madvise" && mode != "always") GTEST_SKIP() << "transparent huge pages are " << mode;
  const std::vector<uint8_t> buffer = orvel_base::huge_page_buffer(size_t{1920} * 1080 * 4);
  EXPECT_GE(huge_kb_at(buffer.data() + buffer.size() / 2), 2048);
}

}  // namespace
