// An automatic scrolling capture of another application's page, twenty
// screen heights long, filling a 1920x1080 display: the whole run (first
// frame, focusing, every wheel step, settle captures, stitching, preview)
// through the real X server, and how much of it is our own work once the
// waits the capture prescribes (the start delay, the wait after each wheel
// step, the settle pauses) are taken out. Beside it, the stitcher's own
// figure per frame on the same frames taken straight from the page.
//
// Usage: bench_scroll_run [runs]   (needs $DISPLAY; `make bench` provides it)
// Goal: under 15 ms of our own work per stitched frame.
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/page_picture.hpp"
#include "app/scrolling/scroll_session.hpp"
#include "app/scrolling/stitcher.hpp"
#include "bench/support/goals.hpp"
#include "support/scroll_window.hpp"

namespace {

namespace screenshot = orvel_app::screenshot;
namespace scrolling = orvel_app::scrolling;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr uint32_t kScreenHeights = 20;
constexpr uint32_t kRowsPerClick = 64;  // three clicks a step: 192 rows
constexpr int32_t kPagePid = 0x3FFFFE20;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The X server's host, with the time it spends waiting and the frames it
// appends counted.
class TimedHost final : public screenshot::ScrollHost {
 public:
  explicit TimedHost(std::shared_ptr<screenshot::ScrollHost> inner) : inner_(std::move(inner)) {}

  double slept_ms = 0;
  double step_ms = 0;  // posting wheel steps, with the capture layer's pass-through settle
  uint32_t steps = 0;
  uint32_t appended = 0;
  uint32_t captures = 0;
  double capture_ms = 0;

  bool can_drive_scrolling() override { return inner_->can_drive_scrolling(); }
  orvel_capture::CaptureResult<orvel_capture::StillImage> capture(
      const orvel_capture::LiveSource& a) override {
    const auto start = Clock::now();
    auto out = inner_->capture(a);
    capture_ms += Ms(Clock::now() - start).count();
    ++captures;
    return out;
  }
  orvel_capture::CaptureResult<orvel_capture::StillImage> capture_reusing(
      const orvel_capture::LiveSource& a, std::vector<uint8_t> recycled) override {
    const auto start = Clock::now();
    auto out = inner_->capture_reusing(a, std::move(recycled));
    capture_ms += Ms(Clock::now() - start).count();
    ++captures;
    return out;
  }
  orvel_capture::CaptureResult<std::optional<orvel_capture::StillImage>> capture_if_changed(
      const orvel_capture::LiveSource& a, const orvel_capture::StillImage& previous,
      std::vector<uint8_t>& recycled) override {
    const auto start = Clock::now();
    auto out = inner_->capture_if_changed(a, previous, recycled);
    capture_ms += Ms(Clock::now() - start).count();
    ++captures;
    return out;
  }
  void hide_pointer() override { inner_->hide_pointer(); }
  void show_pointer() override { inner_->show_pointer(); }
  std::optional<orvel_capture::ScrollTarget> focus_target(double x, double y) override {
    return inner_->focus_target(x, y);
  }
  int32_t remembered_target_pid() override { return inner_->remembered_target_pid(); }
  std::optional<std::string> bundle_id(int32_t pid) override { return inner_->bundle_id(pid); }
  void activate(int32_t pid) override { inner_->activate(pid); }
  void move_pointer(double x, double y) override { inner_->move_pointer(x, y); }
  void scroll_step(bool horizontal) override {
    const auto start = Clock::now();
    inner_->scroll_step(horizontal);
    step_ms += Ms(Clock::now() - start).count();
    ++steps;
  }
  void sleep(std::chrono::milliseconds d) override {
    const auto start = Clock::now();
    inner_->sleep(d);
    slept_ms += Ms(Clock::now() - start).count();
  }
  void log(std::string_view line) override {
    if (line.find("Appended") != std::string_view::npos) ++appended;
  }

 private:
  std::shared_ptr<screenshot::ScrollHost> inner_;
};

struct Run {
  double total_ms = 0;
  double own_ms_per_frame = 0;
  double step_ms_per_step = 0;
  double capture_ms_per_call = 0;
  uint32_t frames = 0;
  uint32_t captures = 0;
  uint32_t height = 0;
  bool whole = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return std::fprintf(stderr, "bench_scroll_run: no X display\n"), 2;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t w = screen->width_in_pixels, h = screen->height_in_pixels;
  xcb_disconnect(c);

  const uint32_t rows = h * kScreenHeights;
  const page_picture::Picture page = page_picture::Picture::noise(w, rows, 2026);

  std::vector<Run> results;
  for (int run = 0; run < runs; ++run) {
    test_support::ScrollWindow window(page.bgra, w, rows, 0, 0, static_cast<uint16_t>(h), kRowsPerClick, 0,
                                      kPagePid);
    auto host = std::make_shared<TimedHost>(screenshot::x11_scroll_host());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto slot = std::make_shared<scrolling::PreviewSlot>();
    screenshot::ScrollCaptureRequest request{{0, 0, w, h}, stop,  slot,
                                             32768,        false, screenshot::ScrollMode::Auto};
    const auto start = Clock::now();
    auto session = screenshot::ScrollCaptureSession::begin(request, host);
    if (!session) return std::fprintf(stderr, "begin: %s\n", session.error().text().c_str()), 1;
    auto shot = std::move(*session).run();
    const double total = Ms(Clock::now() - start).count();
    if (!shot) return std::fprintf(stderr, "run: %s\n", shot.error().text().c_str()), 1;
    Run r;
    r.total_ms = total;
    r.frames = host->appended;
    r.captures = host->captures;
    r.height = shot->height;
    r.whole = shot->height == rows && window.offset() == window.max_offset();
    // The wheel steps wait for the overlays' pass-through (16 ms each): a
    // wait like the settle pauses, reported on its own line.
    r.own_ms_per_frame = (total - host->slept_ms - host->step_ms) / std::max<uint32_t>(1, host->appended);
    r.step_ms_per_step = host->step_ms / std::max<uint32_t>(1, host->steps);
    r.capture_ms_per_call = host->capture_ms / std::max<uint32_t>(1, host->captures);
    results.push_back(r);
  }

  // One still of the area on a quiet screen (no application redrawing).
  std::vector<double> idle_capture;
  {
    test_support::ScrollWindow window(page.bgra, w, rows, 0, 0, static_cast<uint16_t>(h), kRowsPerClick, 0,
                                      kPagePid);
    auto host = screenshot::x11_scroll_host();
    const orvel_capture::LiveSource area(orvel_capture::LiveSource::Area{0, 0, w, h});
    for (int i = 0; i < 30; ++i) {
      const auto start = Clock::now();
      if (!host->capture(area)) return 1;
      idle_capture.push_back(Ms(Clock::now() - start).count());
    }
  }

  // The stitcher alone, on the frames the run saw, taken from the page.
  const uint32_t step = 3 * kRowsPerClick;
  const size_t frame_bytes = size_t{w} * h * 4;
  auto frame = [&](uint32_t offset) {
    return std::span(page.bgra).subspan(size_t{offset} * w * 4, frame_bytes);
  };
  std::vector<double> push_ms;
  for (int run = 0; run < 3; ++run) {
    auto stitcher = scrolling::Stitcher::create(frame(0), w, h, 32768, scrolling::ScrollAxis::Vertical);
    if (!stitcher) return 1;
    uint32_t pushes = 0;
    const auto start = Clock::now();
    for (uint32_t off = step; off + h <= rows; off += step, ++pushes) (void)stitcher->push(frame(off));
    push_ms.push_back(Ms(Clock::now() - start).count() / std::max<uint32_t>(1, pushes));
  }

  std::vector<double> totals, own, captures, steps;
  for (const Run& r : results) {
    totals.push_back(r.total_ms);
    own.push_back(r.own_ms_per_frame);
    captures.push_back(r.capture_ms_per_call);
    steps.push_back(r.step_ms_per_step);
  }
  const Run& any = results.front();
  const double own_ms = median(own);
  std::printf("bench_scroll_run: a %ux%u page of %u screen heights, %u rows a wheel step, %d runs\n", w, rows,
              kScreenHeights, step, runs);
  std::printf("  stitched image                 %u rows, %s\n", any.height,
              any.whole ? "the whole page" : "NOT the whole page");
  std::printf("  frames appended                %u (%u captures)\n", any.frames, any.captures);
  std::printf("  total time (median)            %8.1f ms\n", median(totals));
  std::printf("  total per stitched frame       %8.2f ms\n",
              median(totals) / std::max<uint32_t>(1, any.frames));
  std::printf("    one still capture in the run %8.2f ms (on a quiet screen %.2f ms)\n", median(captures),
              median(idle_capture));
  std::printf("  wheel step with pass-through   %8.2f ms per step (a wait, not counted as own work)\n",
              median(steps));
  std::printf("  stitcher push alone            %8.2f ms per frame\n", median(push_ms));
  bench_goal::report(own_ms < 15.0, "own work per stitched frame %.2f ms (< 15 ms)", own_ms);
  bool whole = true;
  for (const Run& r : results) whole = whole && r.whole;
  bench_goal::report(whole, "every run stitched the whole page");
  return 0;
}
