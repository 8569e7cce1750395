// Times text recognition of full-screen pages rendered by ImageMagick from a
// known text, and reports how much of the text came back (1 - edit distance /
// length, counted in characters after collapsing white space).
//
//   bench_ocr [runs]
//
// The first call includes loading the language data; later calls reuse the
// loaded engine, the way a running application does.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ocr/vision_ocr.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<Page> pages(2);
  pages[0].name = "english";
  pages[1].name = "chinese";
  if (!render("DejaVu-Sans", kEnglish, pages[0]) || !render("WenQuanYi-Micro-Hei", kChinese, pages[1])) {
    std::fprintf(stderr, "bench_ocr: rendering the pages with ImageMagick failed\n");
    return 1;
  }
  std::printf("%-8s %10s %10s %10s %7s %9s\n", "page", "first ms", "median ms", "min ms", "lines",
              "chars ok");
  for (const Page& page : pages) {
    std::vector<double> times;
    OcrLayout layout;
    double first = 0;
    for (int i = 0; i <= runs; ++i) {
      const auto start = Clock::now();
      auto result = orvel_app::vision_ocr::recognize_layout(page.bgra, kWidth, kHeight);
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
  return 0;
}
