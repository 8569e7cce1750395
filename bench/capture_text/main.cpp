// Times "capture text to the clipboard" the way a user meets it: the area
// picker is opened in its copy-text mode over a 1920x1080 display full of
// text, a 1280x400 area of it is dragged with XTest, and the clock runs from
// the button's release to the recognised text on the clipboard. Beside it,
// in the same run, the `tesseract` command reads the same pixels with the
// same language models, on one thread.
//
//   bench_capture_text [runs]   (needs a 1920x1080 $DISPLAY: scripts/test-env.sh)
//
// The first capture includes loading the language data; later ones reuse the
// loaded engines, as the running application does. The command loads its
// data on every run. Goal: no slower than the command.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QRect>
#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_util.hpp"
#include "bench/support/event_wait.hpp"
#include "bench/support/goals.hpp"
#include "capture/still.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/wiring.hpp"
#include "ui/wiring.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orvel_ui;
using namespace orvel_ui::windows;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The dragged area: the start of the page's lines, as a user would frame a
// paragraph.
const QRect kArea(20, 10, 1280, 400);

constexpr const char* kLines[] = {
    "Glimara keeps every screenshot you take in a history that you can search, reopen and annotate later.",
    "When a capture finishes, a small card appears in the corner of the screen with the actions you use "
    "most:",
    "copy the picture, save it to the pictures folder, pin it above other windows, or open it in the editor.",
    "The editor offers arrows, shapes, text, step labels, blur and mosaic, and each tool remembers its "
    "style.",
    "Recognised text can be copied line by line, and QR codes are read and shown as links you can open.",
    "Recordings are written as fragmented movies, so a crash never loses more than the last second of video.",
    "Settings are kept in a single file in your configuration folder, written atomically to survive power "
    "cuts.",
    "Translation sends the selected region to the cloud service and shows the translated picture in place.",
    "The original stays available for comparison, and you can switch between both views with one click.",
    "Scrolling captures stitch several frames into one tall picture by matching rows that overlap exactly.",
    "Pinned shots float above other windows; drag them by their body and resize them from any corner.",
    "The history window lists shots by age, with the newest first, and deletes files only after a second "
    "click.",
    "Keyboard shortcuts start a capture of the whole display, a window, or a region you draw with the mouse.",
    "A countdown of three, five or ten seconds gives you time to open a menu before the capture is taken.",
    "Camera overlays can sit in any corner of a recording, with rounded corners and an optional shadow.",
    "Microphone and system audio are recorded as separate tracks so that each can be muted when editing.",
    "Export presets remember the size, background, padding and corner radius of the pictures you share.",
    "Backgrounds may be plain colours, gradients with two or three stops, or one of the bundled wallpapers.",
    "Step labels number the places you click in order, and renumber themselves when one of them is removed.",
    "Blur and mosaic hide passwords, names and addresses before a picture leaves your computer for good.",
    "Every file the application writes goes to a temporary name first and is renamed over the old one.",
    "Files that hold secrets, such as a proxy password, are created readable by their owner alone.",
    "Updates are downloaded in the background and verified with a signature before they are installed.",
    "Errors are shown in plain words, with the file or setting that caused them and what to try next.",
    "The status item in the menu bar shows the elapsed time of a recording and stops it with one click.",
    "Press the escape key at any time to cancel a selection and return to what you were doing before.",
    "Text recognition works on the device: no picture is sent anywhere unless you ask for a translation.",
    "Numbers like 3.14, 2024-05-17, 1920x1080 and 42% are part of the test, as are (brackets) and quotes.",
};

// The child: a frameless window over the whole display with the page.
int show_page(int argc, char** argv) {
  QApplication app(argc, argv);
  std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
  struct Page : QWidget {
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.fillRect(rect(), Qt::white);
      QFont f(QStringLiteral("DejaVu Sans"));
      f.setPixelSize(22);
      p.setFont(f);
      p.setPen(Qt::black);
      int y = 40;
      for (const char* line : kLines) {
        p.drawText(40, y, QString::fromUtf8(line));
        y += 36;
      }
    }
  } page;
  page.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  page.setGeometry(0, 0, kWidth, kHeight);
  page.show();
  return app.exec();
}

// Processes events until `done` holds; false after `timeout`.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return bench_util::pump_until(done, timeout);
}

struct XTest {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  void sync() { std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }
  void move(int x, int y) {
    xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    sync();
  }
  void button(bool down) {
    xcb_test_fake_input(conn, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root, 0, 0,
                        0);
    sync();
  }
};

// One drag over the display in the copy-text picker: milliseconds from the
// release to the text on the clipboard, or a negative number on failure.
double one_capture(AppState& app, XTest& x, int run, std::string* text) {
  const QString before = QStringLiteral("before %1").arg(run);
  QGuiApplication::clipboard()->setText(before);
  open_shot_area_picker_with(app, ShotPickMode::OcrToClipboard);
  std::vector<ShotAreaPickerView*> views;
  for (auto& h : app.registry.list(WindowGroup::ShotAreaPickers))
    views.push_back(qobject_cast<ShotAreaPickerView*>(h.data()));
  if (views.empty()) return -1;
  ShotAreaPickerView* v = views.front();
  if (!wait_for([&] { return v->has_still(); }, std::chrono::seconds(20))) return -1;
  const int x0 = kArea.x(), y0 = kArea.y(), x1 = kArea.right() + 1, y1 = kArea.bottom() + 1;
  x.move(x0, y0);
  if (!wait_for([&] { return v->hover() && v->hover()->toPoint() == v->mapFromGlobal(QPoint(x0, y0)); },
                std::chrono::seconds(10)))
    return -1;
  x.button(true);
  if (!wait_for([&] { return v->dragging(); }, std::chrono::seconds(10))) return -1;
  for (int i = 1; i <= 4; ++i) x.move(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
  if (!wait_for([&] { return v->sel_end() && v->sel_end()->toPoint() == v->mapFromGlobal(QPoint(x1, y1)); },
                std::chrono::seconds(10)))
    return -1;
  QElapsedTimer clock;
  clock.start();
  x.button(false);
  if (!wait_for([&] { return QGuiApplication::clipboard()->text() != before; }, std::chrono::seconds(120)))
    return -1;
  const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  *text = QGuiApplication::clipboard()->text().toStdString();
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--show-page") return show_page(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 2;
  char arg1[] = "--show-page";
  char* child_argv[] = {self, arg1, nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self, nullptr, nullptr, child_argv, environ) != 0) return 2;

  const fs::path dir = bench_util::private_dir();
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  QApplication qapp(argc, argv);
  i18n::init("en-US");
  orvel_app::settings::Settings s;
  s.screenshot.save_dir = (dir / "shots").string();
  s.screenshot.auto_save_to_file = false;
  s.screenshot.overlay_enabled = false;
  s.screenshot.auto_copy_to_clipboard = false;
  s.screenshot.picker_dwell_ms = 0;
  AppState app(s, nullptr);
  app.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  state::set_app_state(&app);
  wiring::install(make_window_layer());
  wiring::install(make_window_flows());
  wiring::install(make_capture_services());

  // The page is up once the display shows white where it starts.
  const bool page_up = wait_for(
      [&] {
        auto still = orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{0}, {});
        if (!still || still->width != kWidth || still->height != kHeight) return false;
        const size_t i = (size_t{5} * still->width + 5) * 4;
        return still->bgra[i] == 255 && still->bgra[i + 1] == 255 && still->bgra[i + 2] == 255;
      },
      std::chrono::seconds(30));
  if (!page_up) {
    std::fprintf(stderr, "the page did not show on a %dx%d display\n", kWidth, kHeight);
    kill(child, SIGTERM);
    return 1;
  }

  XTest x;
  std::vector<double> warm;
  double first = 0;
  std::string text;
  for (int run = 0; run <= runs; ++run) {
    const double ms = one_capture(app, x, run, &text);
    if (ms < 0) {
      std::fprintf(stderr, "run %d failed\n", run);
      kill(child, SIGTERM);
      return 1;
    }
    std::fprintf(stderr, "run %d: %.1f ms\n", run, ms);
    if (run == 0)
      first = ms;
    else
      warm.push_back(ms);
  }
  size_t lines = std::count(text.begin(), text.end(), '\n') + (text.empty() ? 0 : 1);

  // The command on the same pixels.
  auto still = orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{0}, {});
  const fs::path png = dir / "page.png";
  QImage(still->bgra.data(), static_cast<int>(still->width), static_cast<int>(still->height),
         QImage::Format_ARGB32)
      .copy(kArea)
      .save(QString::fromStdString(png.string()));
  // One thread, as the command is usually run: its OpenMP threads only spin
  // against each other on a busy machine.
  setenv("OMP_THREAD_LIMIT", "1", 1);
  std::vector<double> command;
  for (int run = 0; run < std::max(2, runs / 2); ++run) {
    const auto t0 = Clock::now();
    if (!bench_util::run({"tesseract", png.string(), (dir / "out").string(), "-l", "chi_sim+chi_tra+eng"})) {
      std::fprintf(stderr, "the tesseract command failed\n");
      break;
    }
    command.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }

  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  orvel_ui::work_pool().waitForDone();
  std::printf("capture text, %dx%d area of a page of %zu lines, release to clipboard (%zu lines came back)\n",
              kArea.width(), kArea.height(), std::size(kLines), lines);
  std::printf("  first capture (engines loading): %8.1f ms\n", first);
  std::printf("  later captures, median of %zu:    %8.1f ms (min %.1f, max %.1f)\n", warm.size(),
              median(warm), *std::min_element(warm.begin(), warm.end()),
              *std::max_element(warm.begin(), warm.end()));
  if (!command.empty()) {
    std::printf("  tesseract command, median of %zu: %8.1f ms\n", command.size(), median(command));
    bench_goal::report(median(warm) <= median(command),
                       "capture text release to clipboard %.1f ms, no slower than the command's %.1f ms",
                       median(warm), median(command));
  } else {
    bench_goal::unmeasured("capture text no slower than the tesseract command (the command failed)");
  }
  fs::remove_all(dir);
  return 0;
}
