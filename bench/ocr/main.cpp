// Times text recognition of a real desktop screenshot and of two full-screen
// pages rendered by ImageMagick from a known text, and reports how much of
// the pages' text came back (1 - edit distance / length, counted in
// characters after collapsing white space).
//
//   bench_ocr [runs] [screenshot.ppm]   (needs $DISPLAY: scripts/test-env.sh)
//
// The desktop: a child copy of this program shows a Qt window over the whole
// 1920x1080 display (menus, a toolbar, a folder list, a document with
// headings, body text and small print in English, Simplified and Traditional
// Chinese, a form and a status bar), and the display is captured with
// capture_still. It is read three ways in the same run:
//  - recognize_layout: bands of rows on one engine per usable core;
//  - one whole-page pass on one engine (what every core but one sat idle for);
//  - the `tesseract` command with the same models, one thread, 96 dpi.
// The first call includes loading the language data; later calls reuse the
// loaded engines, the way a running application does. The command loads its
// data on every run: its time is given with and without that load (a run on
// a blank picture of the same size measures it).
//
// Goal: under 1 s for the desktop with all three models on 8 cores. Run it
// pinned (taskset -c 0,1) for the two-core figure.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolBar>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ocr/vision_ocr.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/goals.hpp"
#include "capture/still.hpp"
#include "interfaces/ocr/engines.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvel_app::vision_ocr::OcrLayout;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// Lines of an English page, 22 pt DejaVu Sans, 34 px apart.
constexpr const char* kEnglish[] = {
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
    "Thank you for reading this page; it exists only to measure how well and how fast text is recognised.",
    "Numbers like 3.14, 2024-05-17, 1920x1080 and 42% are part of the test, as are (brackets) and quotes.",
};

// Lines of a Chinese page, 22 pt WenQuanYi Micro Hei: simplified, then traditional.
constexpr const char* kChinese[] = {
    "截图会保存在图片文件夹中，并在历史记录里保留一条记录。",
    "识别出的文字可以逐行复制，二维码会被读取并显示为链接。",
    "录制的视频以分段格式写入，即使程序崩溃也只会丢失最后一秒。",
    "设置保存在配置文件夹中的一个文件里，写入时不会留下半个文件。",
    "翻译会把选中的区域发送到云端服务，并在同一个窗口中显示结果。",
    "螢幕錄製完成後，角落會出現一張小卡片，提供最常用的操作。",
    "編輯器提供箭頭、形狀、文字、步驟標籤、模糊與馬賽克等工具。",
    "固定的截圖會浮在其他視窗之上，可以從任何角落調整大小。",
};

// Runs a program with an argument list, its output discarded.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Page {
  std::string name;
  std::string known;  // the page's text, lines joined with "\n"
  std::vector<uint8_t> bgra;
};

// Renders `lines` onto a white 1920x1080 page through a PPM file.
bool render(const std::string& font, std::span<const char* const> lines, Page& page) {
  const fs::path ppm = fs::temp_directory_path() / ("glimara-bench-ocr-" + std::to_string(getpid()) + ".ppm");
  std::vector<std::string> args{"convert",    "-size", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                "xc:white",   "-font", font,
                                "-pointsize", "22",    "-fill",
                                "black"};
  int y = 40;
  for (const char* line : lines) {
    args.insert(args.end(), {"-annotate", "+40+" + std::to_string(y), line});
    if (!page.known.empty()) page.known += '\n';
    page.known += line;
    y += 34;
  }
  args.insert(args.end(), {"-depth", "8", ppm.string()});
  if (!run(args)) return false;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  fs::remove(ppm);
  if (!in || magic != "P6" || w != kWidth || h != kHeight || maxval != 255) return false;
  page.bgra.resize(size_t{kWidth} * kHeight * 4);
  for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
    page.bgra[i * 4] = rgb[i * 3 + 2];
    page.bgra[i * 4 + 1] = rgb[i * 3 + 1];
    page.bgra[i * 4 + 2] = rgb[i * 3];
    page.bgra[i * 4 + 3] = 255;
  }
  return true;
}

// The desktop the screenshot shows, until the parent ends it (SIGTERM).
int show_desktop(int argc, char** argv) {
  QApplication app(argc, argv);
  std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
  QMainWindow window;
  window.setWindowFlag(Qt::FramelessWindowHint);
  QMenuBar* menus = window.menuBar();
  for (const char* name : {"File", "Edit", "View", "Capture", "Window", "Help"}) menus->addMenu(name);
  QToolBar* tools = window.addToolBar("tools");
  for (const char* name : {"New capture", "Record screen", "Open history", "Scrolling capture", "Settings"})
    tools->addAction(name);

  auto* central = new QWidget;
  auto* row = new QHBoxLayout(central);
  auto* folders = new QListWidget;
  folders->setFont(QFont("DejaVu Sans", 9));
  for (const char* name : {"Desktop", "Documents", "Downloads", "Pictures", "Screenshots 2024", "Recordings",
                           "Projects", "Invoices March", "截图", "錄影"})
    folders->addItem(QString::fromUtf8(name));
  folders->setFixedWidth(260);
  row->addWidget(folders);

  auto* page = new QTextEdit;
  page->setReadOnly(true);
  page->setHtml(QString::fromUtf8(
      "<h1 style='font-size:26pt'>Release notes</h1>"
      "<p style='font-size:11pt'>Screenshots are now saved as soon as you release the mouse button, and the "
      "small card in the corner<br>shows the picture with buttons to copy, save, pin or edit it.</p>"
      "<h2 style='font-size:17pt'>Recording</h2>"
      "<p style='font-size:11pt'>Recordings keep every frame at sixty frames per second on most machines.<br>"
      "Microphone and system audio are written as separate tracks, so each can be muted later.</p>"
      "<h2 style='font-size:17pt'>文字识别</h2>"
      "<p style='font-size:13pt'>识别出的文字可以逐行复制，二维码会被读取并显示为链接。<br>"
      "截图会保存在图片文件夹中，并在历史记录里保留一条记录。</p>"
      "<p style='font-size:13pt'>螢幕錄製完成後，角落會出現一張小卡片，提供最常用的操作。<br>"
      "固定的截圖會浮在其他視窗之上，可以從任何角落調整大小。</p>"
      "<h2 style='font-size:17pt'>Export</h2>"
      "<p style='font-size:11pt'>Presets remember the size, background, padding and corner radius of shared "
      "pictures.<br>Numbers such as 3.14, 2024-05-17, 1920x1080 and 42% should come back exactly.</p>"
      "<p style='font-size:8pt'>Version 2.4.1 (build 311). Text recognition runs on this computer "
      "only.</p>"));
  row->addWidget(page, 1);

  auto* form = new QWidget;
  auto* fields = new QFormLayout(form);
  const std::pair<const char*, const char*> entries[] = {
      {"Name", "Quarterly report.png"},   {"Size", "1920 x 1080 pixels"},  {"Format", "PNG, 24 bits"},
      {"Folder", "Pictures/Screenshots"}, {"Taken", "17 May 2024, 09:41"}, {"标签", "工作"}};
  for (const auto& [label, value] : entries) {
    auto* edit = new QLineEdit(QString::fromUtf8(value));
    fields->addRow(QString::fromUtf8(label), edit);
  }
  fields->addRow(new QPushButton("Save changes"));
  form->setFixedWidth(420);
  row->addWidget(form);

  window.setCentralWidget(central);
  window.statusBar()->showMessage("Ready. 128 screenshots, 6 recordings, 2.3 GB used");
  window.setGeometry(0, 0, 1920, 1080);
  window.show();
  // Told once the window has been drawn.
  QTimer::singleShot(1500, [] {
    std::puts("shown");
    std::fflush(stdout);
  });
  return app.exec();
}

// Starts the desktop child, waits until it has been drawn and captures the
// display; the child is ended afterwards.
bool capture_desktop(Page& page) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* child_argv[] = {self, const_cast<char*>("--desktop"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, child_argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return false;
  }
  char word[16] = {};
  const bool shown = read(out[0], word, sizeof word - 1) > 0 && std::strncmp(word, "shown", 5) == 0;
  close(out[0]);
  bool ok = false;
  if (shown) {
    auto still = orvel_capture::macos::snapshot::capture_still(orvel_capture::LiveSource::Display{0}, {});
    if (still && still->width == kWidth && still->height == kHeight) {
      page.bgra = std::move(still->bgra);
      ok = true;
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return ok;
}

// Writes BGRA pixels as a binary PPM, which the tesseract command reads.
bool write_ppm(const fs::path& path, const std::vector<uint8_t>& bgra) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
  std::vector<char> rgb(size_t{kWidth} * kHeight * 3);
  for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
    rgb[i * 3] = static_cast<char>(bgra[i * 4 + 2]);
    rgb[i * 3 + 1] = static_cast<char>(bgra[i * 4 + 1]);
    rgb[i * 3 + 2] = static_cast<char>(bgra[i * 4]);
  }
  out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  return static_cast<bool>(out);
}

// The tesseract command on `image` with our languages, one thread and the
// screen resolution; its text goes to `text_out`. Milliseconds, or a
// negative value when it failed.
double run_tesseract(const fs::path& image, const fs::path& text_base) {
  setenv("OMP_THREAD_LIMIT", "1", 1);
  const auto start = Clock::now();
  const bool ok = run({"tesseract", image.string(), text_base.string(), "-l", "chi_sim+chi_tra+eng", "--dpi",
                       "96", "--psm", "3"});
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  unsetenv("OMP_THREAD_LIMIT");
  return ok ? ms : -1;
}

// Unicode scalar values of UTF-8 text with every white-space run made one space.
std::u32string normalised(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    i += n;
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out.push_back(space ? U' ' : c);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The text without white space, as scalar values.
std::u32string characters(std::string_view text) {
  std::u32string out = normalised(text);
  std::erase(out, U' ');
  return out;
}

// The share of `reference`'s characters (spaces left out, each counted as
// often as it occurs) that `found` has too. Lines of side-by-side columns
// may pair up differently, which moves text around without losing any.
double kept(std::string_view found, std::string_view reference) {
  std::u32string a = characters(found);
  std::u32string b = characters(reference);
  if (b.empty()) return 1;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::u32string both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return double(both.size()) / double(b.size());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// CPU time of this process so far, all threads, in milliseconds.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double load_average() {
  double load[1] = {-1};
  getloadavg(load, 1);
  return load[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--desktop") == 0) return show_desktop(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path dir = bench_util::private_dir();
  using namespace orvel_app::vision_ocr;

  Page desktop;
  desktop.name = "desktop";
  if (!capture_desktop(desktop)) {
    std::fprintf(stderr, "bench_ocr: no desktop screenshot (run under scripts/test-env.sh)\n");
    return 1;
  }
  const fs::path shot = dir / "desktop.ppm";
  if (!write_ppm(shot, desktop.bgra) || (argc > 2 && !write_ppm(argv[2], desktop.bgra))) return 1;
  std::vector<Page> pages(2);
  pages[0].name = "english";
  pages[1].name = "chinese";
  if (!render("DejaVu-Sans", kEnglish, pages[0]) || !render("WenQuanYi-Micro-Hei", kChinese, pages[1])) {
    std::fprintf(stderr, "bench_ocr: rendering the pages with ImageMagick failed\n");
    return 1;
  }
  std::printf("1920x1080, chi_sim+chi_tra+eng, %u hardware threads, load average %.1f\n",
              std::thread::hardware_concurrency(), load_average());

  // The desktop, three ways.
  std::string ours_text, whole_text;
  double ours_first = 0;
  std::vector<double> ours_ms, whole_ms, command_ms, command_blank_ms;
  double ours_cpu = 0, whole_cpu = 0;  // CPU milliseconds of all warm runs
  for (int i = 0; i <= runs; ++i) {
    const double cpu_before = cpu_ms();
    const auto start = Clock::now();
    auto result = recognize_layout(desktop.bgra, kWidth, kHeight);
    const double ms = ms_since(start);
    if (i > 0) ours_cpu += cpu_ms() - cpu_before;
    if (!result) {
      std::fprintf(stderr, "bench_ocr: %s\n", result.error().text().c_str());
      return 1;
    }
    if (i == 0) {
      ours_first = ms;
    } else {
      ours_ms.push_back(ms);
    }
    ours_text = result->text();
  }
  const PreparedImage prepared = prepare_buffer(desktop.bgra, kWidth, kHeight);
  {
    const std::vector<Band> bands = plan_bands(prepared, plan_tiles(prepared).front(), default_band_count());
    std::printf("desktop cut into %zu bands of rows:", bands.size());
    for (const Band& b : bands) std::printf(" %u", b.tile.height);
    std::printf("\n");
  }
  for (int i = 0; i < runs; ++i) {
    const double cpu_before = cpu_ms();
    const auto start = Clock::now();
    auto found = run_text_request(prepared, false, 1);
    whole_ms.push_back(ms_since(start));
    whole_cpu += cpu_ms() - cpu_before;
    if (!found) {
      std::fprintf(stderr, "bench_ocr: %s\n", found.error().c_str());
      return 1;
    }
    whole_text = layout_text(std::move(*found), prepared).text();
  }
  std::vector<uint8_t> blank(size_t{kWidth} * kHeight * 4, 255);
  const fs::path blank_shot = dir / "blank.ppm";
  if (!write_ppm(blank_shot, blank)) return 1;
  for (int i = 0; i < runs; ++i) {
    command_ms.push_back(run_tesseract(shot, dir / "desktop"));
    command_blank_ms.push_back(run_tesseract(blank_shot, dir / "blank"));
  }
  const std::string command_text = read_file(dir / "desktop.txt");
  if (median(command_ms) < 0) std::fprintf(stderr, "bench_ocr: the tesseract command failed\n");

  std::printf("%-40s %9s %9s %9s %14s\n", "desktop screenshot", "first ms", "median ms", "CPU ms",
              "chars of whole");
  std::printf("%-40s %9.0f %9.0f %9.0f %13.2f%%\n", "recognize_layout (bands, engine per core)", ours_first,
              median(ours_ms), ours_cpu / runs, kept(ours_text, whole_text) * 100);
  std::printf("%-40s %9s %9.0f %9.0f %13.2f%%\n", "one whole-page pass, one engine", "", median(whole_ms),
              whole_cpu / runs, 100.0);
  std::printf("%-40s %9s %9.0f %9s %13.2f%%\n", "tesseract command, 1 thread", "", median(command_ms), "",
              kept(command_text, whole_text) * 100);
  std::printf("%-40s %9s %9.0f\n", "  of which loading (blank picture)", "", median(command_blank_ms));
  std::printf("%-40s %9s %9.0f\n", "  recognising alone", "", median(command_ms) - median(command_blank_ms));
  const double ours = median(ours_ms);
  bench_goal::report(ours < 1000,
                     "the desktop read in %.0f ms, %.1fx the whole-page pass, %.1fx the command (< 1 s)",
                     ours, median(whole_ms) / ours, median(command_ms) / ours);
  if (std::getenv("BENCH_OCR_PRINT") != nullptr) {
    std::printf("--- ours\n%s\n--- whole page\n%s\n--- command\n%s\n", ours_text.c_str(), whole_text.c_str(),
                command_text.c_str());
  }

  std::printf("\n%-8s %10s %10s %10s %7s %9s\n", "page", "first ms", "median ms", "min ms", "lines",
              "chars ok");
  for (const Page& page : pages) {
    std::vector<double> times;
    OcrLayout layout;
    double first = 0;
    for (int i = 0; i <= runs; ++i) {
      const auto start = Clock::now();
      auto result = recognize_layout(page.bgra, kWidth, kHeight);
      const double ms = ms_since(start);
      if (!result) {
        std::fprintf(stderr, "bench_ocr: %s\n", result.error().text().c_str());
        return 1;
      }
      if (i == 0) {
        first = ms;
      } else {
        times.push_back(ms);
      }
      layout = std::move(*result);
    }
    std::sort(times.begin(), times.end());
    const std::u32string known = normalised(page.known);
    const std::u32string found = normalised(layout.text());
    const double right = 1.0 - double(edit_distance(known, found)) / double(known.size());
    const size_t expected_lines =
        static_cast<size_t>(std::count(page.known.begin(), page.known.end(), '\n') + 1);
    std::printf("%-8s %10.0f %10.0f %10.0f %3zu/%-3zu %8.2f%%\n", page.name.c_str(), first,
                times[times.size() / 2], times.front(), layout.lines.size(), expected_lines, right * 100);
    if (std::getenv("BENCH_OCR_PRINT") != nullptr) std::printf("%s\n", layout.text().c_str());
  }
  std::printf("load average at the end %.1f\n", load_average());
  fs::remove_all(dir);
  return 0;
}
