// A history of many shots for the benches: one PNG hard-linked under every
// name, the index written once as the application writes it.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/history/library.hpp"
#include "core/files.hpp"

namespace bench_history {

// A file system takes some 65,000 names of one file: a copy of the picture
// for every 50,000 entries.
inline std::filesystem::path picture_for(const std::filesystem::path& picture, int i) {
  if (i < 50000) return picture;
  const std::filesystem::path copy = picture.parent_path() / ("shot-" + std::to_string(i / 50000) + ".png");
  std::error_code ec;
  if (!std::filesystem::exists(copy)) std::filesystem::copy_file(picture, copy, ec);
  return copy;
}

// `n` entries a shot every 20 s back from now, newest first: whether every
// name and the index were written.
inline bool make_history(const std::filesystem::path& folder, const std::filesystem::path& picture, int n) {
  using orvel_app::history::ShotEntry;
  std::filesystem::create_directories(folder);
  std::vector<ShotEntry> entries;
  entries.reserve(static_cast<size_t>(n));
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  for (int i = 0; i < n; ++i) {
    const std::filesystem::path p = folder / ("Glimara 2026-12-24 at " + std::to_string(100000 + i) + ".png");
    std::error_code ec;
    std::filesystem::create_hard_link(picture_for(picture, i), p, ec);
    if (ec) return false;
    ShotEntry e;
    e.path = p;
    e.created_unix = now - static_cast<uint64_t>(i) * 20;
    e.width = 1280;
    e.height = 800;
    e.mode = orvel_core::ShotMode::Area;
    e.capture_rect = orvel_capture::CaptureRect{100, 120, 1280, 800};
    entries.push_back(std::move(e));
  }
  auto text = orvel_app::history::serialize_shot_index(entries);
  return text &&
         !orvel_core::files::write_atomic(folder / orvel_app::history::ScreenshotLibrary::kIndexName, *text);
}

}  // namespace bench_history
