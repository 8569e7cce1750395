// The message catalogue's start-up cost and lookup speed: building the bundle
// of one locale (parsing its ten resources), next to reading the same bytes
// from the .ftl files on disk; then lookups per second of a message with two
// arguments, through the manager as views call it.
//
// Usage: bench_i18n [en-US|zh-CN] [runs]
// Goal: the bundle built in under 5 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/goals.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/i18n/resources.hpp"

namespace {

namespace i18n = orvel_ui::i18n;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string locale_text = argc > 1 ? argv[1] : "en-US";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  const i18n::LanguageId locale = i18n::negotiate(locale_text);

  std::size_t bytes = 0, messages = 0;
  for (const auto& r : i18n::resources(locale)) bytes += r.text.size();

  // The first build in the process pays for ICU's plural rules as well.
  auto t0 = Clock::now();
  messages = i18n::build_bundle(locale).size();
  const double first = ms_since(t0);

  std::vector<double> build, read;
  for (int k = 0; k < runs; ++k) {
    t0 = Clock::now();
    auto bundle = i18n::build_bundle(locale);
    build.push_back(ms_since(t0));
    if (bundle.size() != messages) return 1;

    t0 = Clock::now();
    std::size_t got = 0;
    for (const auto& r : i18n::resources(locale)) {
      std::ifstream in(std::string(GLIMARA_SOURCE_DIR) + "/ui/i18n/" + locale.to_string() + "/" +
                           std::string(r.name) + ".ftl",
                       std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      got += text.size();
    }
    read.push_back(ms_since(t0));
    if (got != bytes) std::fprintf(stderr, "note: the files on disk differ from the embedded ones\n");
  }

  std::printf("locale %s: %zu messages in %zu bytes\n", locale.to_string().c_str(), messages, bytes);
  std::printf("  bundle build, first in process: %.3f ms\n", first);
  bench_goal::report(median(build) < 5.0, "bundle build, median of %d: %.3f ms (< 5 ms)", runs,
                     median(build));
  std::printf("  reading the same bytes from disk: %.3f ms (median)\n", median(read));

  // Lookups of a message with two arguments, formatted through the manager
  // (lock, per-thread bundle, fallback chain) and straight from a bundle.
  i18n::init(locale_text);
  const i18n::Args args{{"version", "1.4.2"}, {"build", "2031"}};
  std::size_t sink = i18n::lookup("about-version", args).size();  // builds this thread's bundles
  const int n = 200000;
  t0 = Clock::now();
  for (int k = 0; k < n; ++k) sink += i18n::lookup("about-version", args).size();
  const double manager_ms = ms_since(t0);
  auto bundle = i18n::build_bundle(locale);
  t0 = Clock::now();
  for (int k = 0; k < n; ++k) sink += bundle.format("about-version", args)->size();
  const double bundle_ms = ms_since(t0);
  std::printf("  lookup \"about-version\" (2 arguments) through the manager: %.2f M/s\n",
              n / manager_ms / 1000.0);
  std::printf("  the same formatted straight from the bundle:            %.2f M/s\n", n / bundle_ms / 1000.0);
  return sink == 0 ? 1 : 0;
}
