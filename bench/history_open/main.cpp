// Opens the screenshot history window on a library of 2,000 real PNG files
// (1280 x 800 screenshots) and times:
//   - open: from creating the window to its first page of ten rows painted
//     with their thumbnails (wall time, the loading runs off the UI thread);
//   - scroll: one page of scrolling at the end of the list, as the UI thread
//     spends it: its CPU time over the event-loop turns until the page is
//     painted (the thumbnails decode off the UI thread meanwhile). CPU time
//     rather than wall time, so that other load on the machine does not count.
//
//   bench_history_open [runs]
//
// Goals: first page under 150 ms; a page of scrolling under 16 ms of UI
// thread time. Medians are printed.
#include <time.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/history/library.hpp"
#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_history/shot_history.hpp"

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;

namespace {

constexpr int kEntries = 2000;

// The calling thread's CPU time in milliseconds.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs the event loop until `done` holds: the loop sleeps while it waits,
// so the waiting costs the UI thread nothing.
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

// One screenshot-like picture written once, hard-linked under 2,000 names.
void make_library(const fs::path& folder) {
  QImage img(1280, 800, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      row[x] = ((x / 32 + y / 24) % 3 == 0) ? qRgb(240, 240, 244) : qRgb(40 + x % 200, 60 + y % 150, 120);
  }
  const fs::path first = folder / "Glimara-0000.png";
  img.save(QString::fromStdString(first.string()), "PNG");
  auto lib = orvel_app::history::ScreenshotLibrary::read(folder, 30);
  std::vector<orvel_app::history::ShotEntry> entries;
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  for (int i = kEntries - 1; i >= 0; --i) {
    const fs::path p = folder / ("Glimara-" + std::to_string(10000 + i) + ".png");
    std::error_code ec;
    fs::create_hard_link(first, p, ec);
    orvel_app::history::ShotEntry e;
    e.path = p;
    e.created_unix = now - static_cast<uint64_t>(i) * 30;
    e.width = 1280;
    e.height = 800;
    entries.push_back(e);
  }
  // Newest first, written once.
  std::reverse(entries.begin(), entries.end());
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) (void)lib.record(*it);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  i18n::init("en-US");
  const fs::path folder = bench_util::private_dir();
  std::printf("writing a library of %d entries...\n", kEntries);
  make_library(folder);

  orvel_app::settings::Settings s;
  s.screenshot.save_dir = folder.string();
  AppState state(s, nullptr);
  state::set_app_state(&state);

  // The pieces of the first page, off the UI thread.
  {
    QElapsedTimer t;
    t.start();
    auto lib = orvel_app::history::ScreenshotLibrary::open(folder, 30);
    auto all = lib.list();
    const double index_ms = t.nsecsElapsed() / 1e6;
    t.restart();
    auto rows = build_history_rows(std::vector(all.begin(), all.begin() + 10), 0);
    std::printf("  pieces: index read and pruned %.1f ms, ten rows with thumbnails %.1f ms\n", index_ms,
                t.nsecsElapsed() / 1e6);
  }
  std::vector<double> open_ms, scroll_ms;
  for (int r = 0; r < runs; ++r) {
    QElapsedTimer t;
    t.start();
    auto view = std::make_unique<ShotHistoryView>(&state);
    view->resize(760, 680);
    view->show();
    run_until([&] { return view->rows().size() >= ShotHistoryView::kPageSize; });
    view->repaint();
    open_ms.push_back(t.nsecsElapsed() / 1e6);

    // Let the automatic fill settle, then scroll to the end for one more page.
    for (int i = 0; i < 50; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run_until([&] { return !view->loading_more(); });
    const size_t before = view->rows().size();
    const double cpu0 = thread_cpu_ms();
    view->list()->verticalScrollBar()->setValue(view->list()->verticalScrollBar()->maximum());
    view->maybe_load_more();
    run_until([&] { return view->rows().size() >= before + ShotHistoryView::kPageSize; });
    view->repaint();
    scroll_ms.push_back(thread_cpu_ms() - cpu0);
    view.reset();
    QCoreApplication::processEvents();
  }
  std::printf("history_open: entries=%d runs=%d\n", kEntries, runs);
  bench_goal::report(median(open_ms) < 150.0, "first page painted with thumbnails: median %.1f ms (< 150)",
                     median(open_ms));
  bench_goal::report(median(scroll_ms) < 16.0, "one page of scrolling, UI thread: median %.2f ms (< 16)",
                     median(scroll_ms));
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
