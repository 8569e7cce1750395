// The current time in whole seconds and the timestamp texts that name new
// files (screenshots, recording bundles, shot packages).
#pragma once

#include <cstdint>
#include <string>

namespace orvel_app::timestamps {

// The local date and time as "2026-03-01-14-05-09", the text that names new
// screenshots, recording bundles and shot packages. When the local time
// cannot be had, the same text for UTC.
std::string file_timestamp();

// `unix_seconds` as a UTC "YYYY-MM-DD-HH-MM-SS" (proleptic Gregorian).
std::string utc_timestamp(uint64_t unix_seconds);

// Seconds since the Unix epoch; 0 when the clock is before it.
uint64_t unix_now();

}  // namespace orvel_app::timestamps
