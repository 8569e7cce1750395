#include "app/util/timestamps.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace orvel_app::timestamps {

std::string utc_timestamp(uint64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{static_cast<int64_t>(unix_seconds)}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss time{t - day};
  return fmt::format("{:04}-{:02}-{:02}-{:02}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

std::string file_timestamp() {
  // Formatted in-process: the same text `date +%Y-%m-%d-%H-%M-%S` prints,
  // without starting a process for it.
  const uint64_t now = unix_now();
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&t, &local) != nullptr) {
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &local);
    if (n > 0) return std::string(text, n);
  }
  return utc_timestamp(now);
}

}  // namespace orvel_app::timestamps
