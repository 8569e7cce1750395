#include "base/process.hpp"

#include <csignal>

namespace orvel_base {

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

std::optional<std::string> tunables_with_huge_pages(const char* current) {
  std::string value = current != nullptr ? current : "";
  if (value.find("glibc.malloc.hugetlb") != std::string::npos) return std::nullopt;
  if (!value.empty()) value += ':';
  value += "glibc.malloc.hugetlb=1";
  return value;
}

}  // namespace orvel_base
