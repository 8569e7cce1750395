// A long past: a screenshot history of 100 and of 100,000 entries (real
// files, one small PNG hard-linked under every name, and the index as the
// application writes it), and for each:
//   - capture: recording one more shot as a capture does (the history read,
//     the entry recorded), the first one in the process and the median of
//     the ones after it, with no pause between them (enough of them to fill
//     a long history's journal, which is then folded into the index beside
//     the captures: their mean and slowest are printed beside), with the
//     resident memory it adds;
//   - History: from creating the window to its first rows shown, the
//     resident memory while it is open (and its peak), and what is left
//     once it closed.
//
//   bench_history_large [captures]
//
// Goals: a capture with 100,000 entries costs what one with 100 does (the
// median within 5 ms of it); History's first rows within a second, under
// 150 MB held while it is open, and its memory given back when it closes
// (within 16 MB of what the process held before).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/history/library.hpp"
#include "core/files.hpp"
#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "support/long_history.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_history/shot_history.hpp"

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::history::ScreenshotLibrary;
using orvel_app::history::ShotEntry;

namespace {

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}
long resident_kib() { return status_kib("VmRSS:"); }
long peak_kib() { return status_kib("VmHWM:"); }
// Starts the peak over from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

template <class Done>
void run_until(Done done) {
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start();
  if (!done()) loop.exec();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
  double first_capture_ms = 0;
  double capture_ms = 0;
  double capture_mean_ms = 0;
  double capture_slowest_ms = 0;
  long capture_kib = 0;
  double history_ms = 0;
  long history_held_kib = 0;
  long history_peak_kib = 0;
  long after_close_kib = 0;
};

Figures measure(const fs::path& folder, const fs::path& picture, int captures) {
  Figures f;
  std::vector<double> times;
  // What writing the history here left in the heap is not the capture's.
  ::malloc_trim(0);
  const long before = resident_kib();
  for (int i = 0; i <= captures; ++i) {
    const fs::path p = folder / ("new-" + std::to_string(i) + ".png");
    std::error_code ec;
    fs::create_hard_link(bench_history::picture_for(picture, 150000), p, ec);
    ShotEntry e{p,    static_cast<uint64_t>(std::time(nullptr)), 1280, 800, orvel_core::ShotMode::Area, {},
                false};
    QElapsedTimer t;
    t.start();
    // As a capture records it: the history read, the entry recorded.
    (void)ScreenshotLibrary::read(folder, 30).record(e);
    const double ms = t.nsecsElapsed() / 1e6;
    if (i == 0) {
      f.first_capture_ms = ms;
    } else {
      times.push_back(ms);
    }
  }
  f.capture_ms = median(times);
  for (double t : times) {
    f.capture_mean_ms += t / static_cast<double>(times.size());
    f.capture_slowest_ms = std::max(f.capture_slowest_ms, t);
  }
  f.capture_kib = resident_kib() - before;

  orvel_app::settings::Settings s;
  s.screenshot.save_dir = folder.string();
  AppState state(s, nullptr);
  state::set_app_state(&state);
  // Nor the window's: what is resident before it opens is counted from a
  // heap given back to the system.
  ::malloc_trim(0);
  const long closed_before = resident_kib();
  reset_peak();
  QElapsedTimer t;
  t.start();
  auto view = std::make_unique<ShotHistoryView>(&state);
  view->resize(760, 680);
  view->show();
  run_until([&] { return view->rows().size() >= ShotHistoryView::kPageSize; });
  view->repaint();
  f.history_ms = t.nsecsElapsed() / 1e6;
  run_until([&] {
    return std::none_of(view->rows().begin(), view->rows().end(),
                        [](const HistoryRow& r) { return r.thumbnail_pending; });
  });
  for (int i = 0; i < 100; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  f.history_held_kib = resident_kib() - closed_before;
  f.history_peak_kib = peak_kib() - closed_before;
  view.reset();
  // The freed memory goes back to the system a moment after the window.
  for (int i = 0; i < 400; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  f.after_close_kib = resident_kib() - closed_before;
  state::set_app_state(nullptr);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int captures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  i18n::init("en-US");
  const fs::path root = bench_util::private_dir();
  const fs::path picture = root / "shot.png";
  {
    QImage img(1280, 800, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x)
        row[x] = ((x / 32 + y / 24) % 3 == 0) ? qRgb(240, 240, 244) : qRgb(40 + x % 200, 60 + y % 150, 120);
    }
    img.save(QString::fromStdString(picture.string()), "PNG");
  }
  Figures small, large;
  for (int n : {100, 100000}) {
    const fs::path folder = root / ("history-" + std::to_string(n));
    std::printf("writing a history of %d entries...\n", n);
    (void)bench_history::make_history(folder, picture, n);
    const Figures f = measure(folder, picture, captures);
    std::printf(
        "  %d entries: first capture %.1f ms, then %.2f ms (median of %d; mean %.2f, slowest %.1f), +%ld "
        "KiB; "
        "History: first rows %.0f ms, holds %ld MiB (peak %ld MiB), %ld MiB after it closed\n",
        n, f.first_capture_ms, f.capture_ms, captures, f.capture_mean_ms, f.capture_slowest_ms, f.capture_kib,
        f.history_ms, f.history_held_kib / 1024, f.history_peak_kib / 1024, f.after_close_kib / 1024);
    (n == 100 ? small : large) = f;
  }
  std::printf("history_large: captures=%d\n", captures);
  bench_goal::report(
      large.capture_ms < small.capture_ms + 5.0 && large.capture_mean_ms < small.capture_mean_ms + 5.0,
      "a capture with 100,000 entries: median %.2f ms (mean %.2f), with 100: %.2f ms (mean %.2f) "
      "(both within 5 ms)",
      large.capture_ms, large.capture_mean_ms, small.capture_ms, small.capture_mean_ms);
  bench_goal::report(large.history_ms < 1000.0, "History of 100,000 entries, first rows: %.0f ms (< 1000)",
                     large.history_ms);
  bench_goal::report(large.history_held_kib < 150 * 1024 && large.history_peak_kib < 150 * 1024,
                     "History of 100,000 entries holds %ld MiB, peak %ld MiB (< 150)",
                     large.history_held_kib / 1024, large.history_peak_kib / 1024);
  bench_goal::report(large.after_close_kib < 16 * 1024,
                     "after History closed: %ld MiB more than before (< 16)", large.after_close_kib / 1024);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
