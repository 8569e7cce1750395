// A screen that changes everywhere, every frame, as a user's does when text
// scrolls by: a full-screen window of text that scrolls up a few pixels 60
// times a second, with a frame counter along its top edge that a movie of
// the screen can be read back by (which screen frame each movie frame shows).
//
// The counter is kCounterBits blocks, white for 1 and black for 0, the least
// significant bit first, drawn in one request so that no grab sees half of
// it; blocks of 64 x 32 pixels survive the strongest compression a take uses.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace bench_util {

inline constexpr int kCounterBits = 12;
inline constexpr int kCounterLeft = 16;
inline constexpr int kCounterPitch = 80;
inline constexpr int kCounterBlockWidth = 64;
inline constexpr int kCounterHeight = 32;

// The counter's value from a grey strip of the top kCounterHeight rows
// (`width` bytes a row): the middle of each block, white or black.
inline uint32_t read_counter(const uint8_t* grey, int width) {
  uint32_t value = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const int x0 = kCounterLeft + bit * kCounterPitch + kCounterBlockWidth / 4;
    unsigned sum = 0, n = 0;
    for (int y = kCounterHeight / 4; y < kCounterHeight * 3 / 4; ++y) {
      for (int x = x0; x < x0 + kCounterBlockWidth / 2 && x < width; ++x, ++n) sum += grey[y * width + x];
    }
    if (n > 0 && sum / n >= 128) value |= 1u << bit;
  }
  return value;
}

inline std::atomic<bool> g_screen_stop{false};

// Where the scrolling screen says when it drew each frame: a file named by
// this variable, one CLOCK_MONOTONIC time in nanoseconds for each counter
// value (the last time that value was drawn), so that a benchmark can tell a
// take that froze from a screen that did (the animator is starved too on a
// loaded machine).
inline constexpr const char* kScreenTimesVariable = "GLIMARA_BENCH_SCREEN_TIMES";
inline constexpr size_t kScreenTimeSlots = size_t{1} << kCounterBits;

// The screen's own frame times, mapped from the file (null without one).
inline int64_t* map_screen_times(bool create) {
  const char* path = std::getenv(kScreenTimesVariable);
  if (path == nullptr || *path == 0) return nullptr;
  const int fd = ::open(path, O_RDWR | (create ? O_CREAT : 0) | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  const size_t bytes = kScreenTimeSlots * sizeof(int64_t);
  if (create && ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    ::close(fd);
    return nullptr;
  }
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return at == MAP_FAILED ? nullptr : static_cast<int64_t*>(at);
}

inline int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Scrolls text over the whole screen at 60 frames a second, until SIGTERM.
// The child's whole work (a benchmark's "--animate").
inline int animate_scrolling_text() {
  std::signal(SIGTERM, [](int) { g_screen_stop = true; });
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const int width = screen->width_in_pixels;
  const int height = screen->height_in_pixels;
  const xcb_window_t window = xcb_generate_id(conn);
  const uint32_t values[] = {0xf4f1e8, 1};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(conn, window);

  const xcb_font_t font = xcb_generate_id(conn);
  constexpr char kFont[] = "fixed";
  xcb_open_font(conn, font, sizeof kFont - 1, kFont);
  const xcb_gcontext_t gc = xcb_generate_id(conn);
  const uint32_t gc_values[] = {0x202020, 0xf4f1e8, font, 0};
  xcb_create_gc(conn, gc, window,
                XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT | XCB_GC_GRAPHICS_EXPOSURES, gc_values);
  int line_height = 13;
  int ascent = 10;
  if (auto* info = xcb_query_font_reply(conn, xcb_query_font(conn, font), nullptr)) {
    line_height = std::max(1, info->font_ascent + info->font_descent);
    ascent = info->font_ascent;
    std::free(info);
  }

  // Words for the lines: each line's are picked by its number, so every line differs.
  static constexpr std::array<const char*, 24> kWords = {
      "the",    "screen", "takes",    "frames", "while",   "text",  "scrolls", "past",
      "window", "editor", "terminal", "build",  "warning", "error", "return",  "const",
      "value",  "pixel",  "movie",    "second", "core",    "queue", "thread",  "picture"};
  auto line_text = [&](uint64_t line) {
    std::string text = std::to_string(line) + ": ";
    uint64_t seed = line * 0x9e3779b97f4a7c15ull + 1;
    while (text.size() < 330) {
      seed ^= seed >> 12;
      seed ^= seed << 25;
      seed ^= seed >> 27;
      text += kWords[(seed * 0x2545f4914f6cdd1dull >> 59) % kWords.size()];
      text += ' ';
    }
    return text;
  };
  // Draws line `line` of the tape with its top at `top` (window coordinates).
  auto draw_line = [&](uint64_t line, int top) {
    const std::string text = line_text(line);
    for (size_t at = 0, x = 0; at < text.size(); at += 200, x += 200 * 6) {
      const auto n = static_cast<uint8_t>(std::min<size_t>(200, text.size() - at));
      xcb_image_text_8(conn, n, window, gc, static_cast<int16_t>(x), static_cast<int16_t>(top + ascent),
                       text.data() + at);
    }
  };

  const int body = kCounterHeight;  // the text scrolls beneath the counter strip
  constexpr int kStep = 3;          // pixels the text moves a frame
  uint64_t scrolled = 0;
  for (int top = body; top < height; top += line_height)
    draw_line(static_cast<uint64_t>((top - body) / line_height), top);

  std::vector<uint8_t> strip(size_t(width) * kCounterHeight * 4);
  int64_t* drawn_at = map_screen_times(true);
  uint32_t frame = 0;
  auto next = std::chrono::steady_clock::now();
  while (!g_screen_stop) {
    // The text moves up; the lines that come into the bottom rows are drawn whole.
    xcb_copy_area(conn, window, window, gc, 0, static_cast<int16_t>(body + kStep), 0,
                  static_cast<int16_t>(body), static_cast<uint16_t>(width),
                  static_cast<uint16_t>(height - body - kStep));
    scrolled += kStep;
    const uint64_t first = (scrolled + static_cast<uint64_t>(height - body - kStep - line_height)) /
                           static_cast<uint64_t>(line_height);
    for (uint64_t line = first;; ++line) {
      const int64_t top = body + static_cast<int64_t>(line * line_height) - static_cast<int64_t>(scrolled);
      if (top >= height) break;
      draw_line(line, static_cast<int>(top));
    }
    // The counter, in one request.
    std::memset(strip.data(), 0, strip.size());
    for (int bit = 0; bit < kCounterBits; ++bit) {
      if ((frame >> bit & 1u) == 0) continue;
      for (int y = 0; y < kCounterHeight; ++y) {
        const int x0 = kCounterLeft + bit * kCounterPitch;
        std::memset(strip.data() + (size_t(y) * width + x0) * 4, 0xff, size_t(kCounterBlockWidth) * 4);
      }
    }
    xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<uint16_t>(width), kCounterHeight,
                  0, 0, 0, screen->root_depth, static_cast<uint32_t>(strip.size()), strip.data());
    xcb_flush(conn);
    if (drawn_at != nullptr) drawn_at[frame % kScreenTimeSlots] = monotonic_ns();
    ++frame;
    next += std::chrono::microseconds(16'667);
    const auto now = std::chrono::steady_clock::now();
    // A frame drawn late is not made up for with a burst.
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
  xcb_disconnect(conn);
  return 0;
}

}  // namespace bench_util
