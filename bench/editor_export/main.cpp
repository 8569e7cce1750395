// The annotate editor's outputs on a 3840x2160 shot with a real screen's
// content (windows of text in several fonts, gradients, a grainy photo;
// its PNG is about 2.5 MB, as a real 4K screenshot's):
//   - Copy in the running application: Ctrl+C through XTest in an editor
//     of glimara held to two cores, to the whole PNG read from the
//     clipboard by another X client (on a private Xvfb of its own), once
//     on the bare shot and once with a look (the editor opening on the
//     gradient the user chose last) on the same desktop with a photo for
//     its wallpaper (its look copy over 5 MB, as a user's);
//   - Copy in this process on the same two cores, the copy's own job: the
//     snapshot, the composition and the PNG, with 30 layers (a spotlight
//     among them, so the whole picture is composed) and with six
//     highlighter strokes (only the rows they reach are drawn), and the
//     strokes on the photo wallpaper's shot with a look (a gradient, 5 % padding, rounded corners
//     and a shadow: a 4267x2400 canvas);
//   - export of the screen as shot (no annotation) at 1920x1080, 3840x2160
//     and 7680x4320 to PNG and to JPEG (compose, encode, write), each
//     against ImageMagick's convert writing the same flattened image from a
//     lossless file.
//
//   bench_editor_export [runs] [glimara executable]
//   bench_editor_export --look-copy-only [runs]   (for profiling the copy with a look;
//                                                  GLIMARA_BENCH_PAUSE_MS waits before each)
//   bench_editor_export --real-look-copy-only [runs] [glimara executable]
//                                                  (the running application's copy with a look alone)
//   GLIMARA_BENCH_APP_CORES=10,11 holds the running application to those
//   cores (its first two otherwise), and the X server, the reader and the
//   input to the others.
//
// Goals: every Copy to the whole PNG on the clipboard (the median, the 90th
// percentile and the first of the session) in the running application
// under 150 ms on the bare shot, and under 120 ms with a look on a desktop
// with a photo wallpaper, whose copy (over 5 MB) is as large as a user's;
// each export at most 0.5x convert's time; the JPEG at most 2 % over convert's size at the same quality and
// sampling (4:4:4); the JPEG export's time from 1080p to 8K growing no
// faster than the pixels.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGui/QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/annotate/export.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/output.hpp"
#include "app/screenshot/image_io.hpp"
#include "bench/editor_export/real_copy.hpp"
#include "bench/editor_export/real_screen.hpp"
#include "bench/support/bench_util.hpp"
#include "bench/support/editor_model_bench.hpp"
#include "bench/support/goals.hpp"
#include "codecs/codecs.hpp"
#include "render/look/compose.hpp"
#include "render/look/look_rows.hpp"

namespace {

using editor_bench::Clock;
using editor_bench::median;
using namespace orvel_app;
using namespace orvel_app::annotate;
namespace fs = std::filesystem;

constexpr uint32_t kW = bench_screen::kWidth;
constexpr uint32_t kH = bench_screen::kHeight;
constexpr int kLayers = 30;

std::unique_ptr<EditorModel> editor(std::vector<uint8_t> px) {
  auto m = editor_bench::model_of(std::move(px), kW, kH);
  const OverlayMode modes[] = {OverlayMode::Outline, OverlayMode::Arrow, OverlayMode::Circle,
                               OverlayMode::Highlight, OverlayMode::Box};
  m->edit(kDirtyCanvas, [&] {
    for (int i = 0; i < kLayers; ++i) {
      DrawnLayerStyle style;
      const float x = 0.05f + 0.03f * static_cast<float>(i % 10);
      const float y = 0.05f + 0.28f * static_cast<float>(i / 10);
      add_drawn_layer(m->doc, modes[i % 5], i % 2 ? "#EF4444" : "#3B82F6", style, {x, y},
                      {x + 0.2f, y + 0.2f}, static_cast<float>(kW), static_cast<float>(kH), 6);
    }
  });
  return m;
}

// The look's compositor as the application hands it to its outputs.
LookFunctions render_look() {
  namespace sb = orvel_render::shot_background;
  return {
      [](std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
         const std::optional<BackgroundStyle>& background, const std::optional<orvel_core::OutSize>& out_size,
         const std::optional<Shot3d>& three_d) -> std::optional<LookFunctions::Canvas> {
        auto composed = sb::compose_look(bgra, width, height, background, out_size, three_d);
        if (!composed) return std::nullopt;
        return LookFunctions::Canvas{std::move(composed->pixels), composed->width, composed->height,
                                     composed->card, composed->card_radius};
      },
      [](std::span<uint8_t> bgra, uint32_t width, uint32_t height, float radius) {
        sb::clip_corners(bgra, width, height, radius);
      },
      sb::look_canvas_rows};
}

// A gradient look with 5 % padding, rounded corners and a soft shadow.
BackgroundStyle gradient_look() {
  BackgroundStyle b;
  b.fill = BackgroundFill::Gradient;
  b.color = "#4F46E5";
  b.color2 = "#EC4899";
  b.padding = 0.05f;
  b.radius = 12.0f;
  b.canvas_radius = 8.0f;
  b.shadow = 0.5f;
  return b;
}

// Six highlighter strokes across the middle, as the running application's
// copy draws them through XTest.
void add_strokes(EditorModel& model) {
  model.edit(kDirtyCanvas, [&] {
    for (int i = 0; i < 6; ++i) {
      const float y = 0.3f + 0.07f * static_cast<float>(i);
      std::vector<OverlayPoint> line;
      for (int s = 0; s <= 10; ++s)
        line.push_back({0.25f + 0.03f * static_cast<float>(s), y + 0.0005f * static_cast<float>(s % 2)});
      model.doc.push_pen_stroke(line, std::string_view("#F5E642"), true, 28.0f);
      finish_highlighter_layer(model.doc, {"", OverlayHighlightStyle::Marker, std::nullopt});
    }
  });
}

// The processor time of this process so far, all its threads, ms.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs `args` without a shell; its time in ms, or a negative value when it
// could not run.
double run_ms(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ms_since(t0);
}

// One screen size's exports of the screen as shot (no annotation), each
// against convert writing the same flattened image from a lossless file.
struct ExportFigures {
  uint32_t width = 0, height = 0;
  double png_ms = 0, jpeg_ms = 0, convert_png_ms = 0, convert_jpeg_ms = 0;
  uintmax_t png_bytes = 0, jpeg_bytes = 0, convert_png_bytes = 0, convert_jpeg_bytes = 0;
  double png_ratio() const { return convert_png_ms > 0 ? png_ms / convert_png_ms : 0.0; }
  double jpeg_ratio() const { return convert_jpeg_ms > 0 ? jpeg_ms / convert_jpeg_ms : 0.0; }
};

std::optional<ExportFigures> measure_export(const fs::path& dir, uint32_t width, uint32_t height, int runs) {
  auto m = editor_bench::model_of(bench_screen::real_screen_bgra(width, height), width, height);
  ExportFigures f;
  f.width = width;
  f.height = height;
  ExportRequest r;
  r.snapshot = take_output_snapshot(*m);
  r.settings.screenshot.save_dir = (dir / "shots").string();
  std::vector<double> png_ms, jpeg_ms;
  for (int i = 0; i < runs; ++i) {
    r.path = dir / "out.png";
    r.format = settings::ShotExportFormat::Png;
    auto t0 = Clock::now();
    if (!write_export_file(r, {}).path) return std::nullopt;
    png_ms.push_back(ms_since(t0));
    f.png_bytes = fs::file_size(r.path);
    r.path = dir / "out.jpg";
    r.format = settings::ShotExportFormat::Jpeg;
    t0 = Clock::now();
    if (!write_export_file(r, {}).path) return std::nullopt;
    jpeg_ms.push_back(ms_since(t0));
    f.jpeg_bytes = fs::file_size(r.path);
  }
  std::optional<ComposedImage> flat = compose_output(r.snapshot, {});
  if (!flat) return std::nullopt;
  const fs::path source = dir / "flat.ppm";
  if (!screenshot::save_image(source, flat->pixels, flat->width, flat->height, 0, 90)) return std::nullopt;
  flat.reset();
  m.reset();
  r.snapshot = {};
  std::vector<double> convert_png, convert_jpeg;
  for (int i = 0; i < runs; ++i) {
    convert_png.push_back(run_ms({"convert", source.string(), (dir / "c.png").string()}));
    // The same JPEG settings as the export's: quality 90, no chroma
    // subsampling (convert would halve the colour planes by default).
    convert_jpeg.push_back(run_ms(
        {"convert", source.string(), "-quality", "90", "-sampling-factor", "1x1", (dir / "c.jpg").string()}));
  }
  std::error_code size_error;
  f.convert_png_bytes = fs::file_size(dir / "c.png", size_error);
  f.convert_jpeg_bytes = fs::file_size(dir / "c.jpg", size_error);
  f.png_ms = median(png_ms);
  f.jpeg_ms = median(jpeg_ms);
  f.convert_png_ms = median(convert_png);
  f.convert_jpeg_ms = median(convert_jpeg);
  return f;
}

// The goal of the copy with a look in the running application; none when
// it could not be measured.
void report_real_look_copy(const bench_copy::CopyFigures* measured) {
  if (measured == nullptr) {
    bench_goal::unmeasured(
        "Ctrl+C with a look in glimara to the whole PNG on the clipboard (see the reason above)");
    return;
  }
  const bench_copy::CopyFigures& real_look = *measured;
  double load[1] = {-1};
  getloadavg(load, 1);
  const double p90 = editor_bench::percentile(real_look.whole_ms, 0.9);
  // A copy smaller than a user's deflates faster than theirs: the row
  // does not count as met on it.
  constexpr size_t kUsersCopy = 5'000'000;
  bench_goal::report(
      median(real_look.whole_ms) < 120 && p90 < 120 && real_look.whole_ms.front() < 120 &&
          real_look.png_bytes >= kUsersCopy,
      "every Ctrl+C of a 4K shot with a look and layers in glimara on %zu cores to the whole "
      "PNG read by another client under 120 ms: median %.1f ms, p90 %.1f ms, the first %.1f "
      "ms (to the clipboard's new owner %.1f ms, processor time %.0f ms, PNG %zu bytes, a user's is at "
      "least %zu), load %.1f",
      real_look.app_cores, median(real_look.whole_ms), p90, real_look.whole_ms.front(),
      median(real_look.offered_ms), median(real_look.cpu_ms), real_look.png_bytes, kUsersCopy, load[0]);
}

}  // namespace

// Only the copy with a look and the strokes, `runs` times in this process
// on two cores, for a profiler's look inside.
int look_copy_only(int runs) {
  const std::vector<int> cores = bench_util::allowed_cores();
  bench_util::pin_to({cores.begin(), cores.begin() + std::min<size_t>(2, cores.size())});
  auto model = editor_bench::model_of(bench_screen::real_screen_bgra(bench_screen::Wallpaper::Photo), kW, kH);
  add_strokes(*model);
  OutputSnapshot s = take_output_snapshot(*model);
  s.background = gradient_look();
  s.radius = s.background->canvas_radius;
  const LookFunctions look = render_look();
  // A pause before each copy, as a user's between two: memory a copy freed
  // is cold again by the next (a virtual machine's host takes it back).
  const char* pause = std::getenv("GLIMARA_BENCH_PAUSE_MS");
  const int pause_ms = pause ? std::atoi(pause) : 0;
  std::vector<double> ms, cpu;
  size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    const double c0 = process_cpu_ms();
    const auto t0 = Clock::now();
    const std::optional<std::string> png = encode_output_png(s, look);
    ms.push_back(ms_since(t0));
    cpu.push_back(process_cpu_ms() - c0);
    bytes = png ? png->size() : 0;
  }
  std::printf("copy with a look: median %.1f ms over %d, processor time %.1f ms (PNG %zu bytes)\n",
              median(ms), runs, median(cpu), bytes);
  return bytes > 0 ? 0 : 1;
}

// Only the copy with a look in the running application, with its goal.
int real_look_copy_only(int runs, const std::string& exe) {
  bench_copy::CopyFigures figures;
  const bool measured =
      bench_copy::measure_real_copy(exe, bench_screen::real_screen_bgra(bench_screen::Wallpaper::Photo), kW,
                                    kH, runs, figures, gradient_look());
  report_real_look_copy(measured ? &figures : nullptr);
  return measured ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--real-look-copy-only") {
    int qt_argc = 3;
    char platform_arg[] = "-platform";
    char offscreen[] = "offscreen";
    char* qt_argv[] = {argv[0], platform_arg, offscreen, nullptr};
    QGuiApplication qt(qt_argc, qt_argv);
    return real_look_copy_only(argc > 2 ? std::max(1, std::atoi(argv[2])) : 7,
                               argc > 3 ? argv[3] : GLIMARA_EXE);
  }
  if (argc > 1 && std::string(argv[1]) == "--look-copy-only") {
    int qt_argc = 3;
    char platform_arg[] = "-platform";
    char offscreen[] = "offscreen";
    char* qt_argv[] = {argv[0], platform_arg, offscreen, nullptr};
    QGuiApplication qt(qt_argc, qt_argv);
    return look_copy_only(argc > 2 ? std::max(1, std::atoi(argv[2])) : 10);
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string exe = argc > 2 ? argv[2] : GLIMARA_EXE;
  // Qt paints the picture's text; the application runs on a server of its own.
  int qt_argc = 3;
  char platform_arg[] = "-platform";
  char offscreen[] = "offscreen";
  char* qt_argv[] = {argv[0], platform_arg, offscreen, nullptr};
  QGuiApplication qt(qt_argc, qt_argv);
  std::vector<uint8_t> screen = bench_screen::real_screen_bgra();

  // Taken before the real copy, which keeps this thread to the reader's core.
  const std::vector<int> all_cores = bench_util::allowed_cores();
  bench_copy::CopyFigures real;
  const bool measured_real = bench_copy::measure_real_copy(exe, screen, kW, kH, runs, real);
  // The same with a look: the editor opens on the gradient the user chose
  // last, and Ctrl+C copies the shot composed on it. The shot is a desktop
  // with a photo for its wallpaper: a user's look copy of a 4K screen is
  // over 5 MB of PNG, which the deflate's time follows more than the pixels.
  const std::vector<uint8_t> photo_screen = bench_screen::real_screen_bgra(bench_screen::Wallpaper::Photo);
  bench_copy::CopyFigures real_look;
  const bool measured_look =
      bench_copy::measure_real_copy(exe, photo_screen, kW, kH, runs, real_look, gradient_look());
  // The rest in this process, the copy on two cores as the application's.
  if (!bench_util::pin_to({all_cores.begin(), all_cores.begin() + std::min<size_t>(2, all_cores.size())}))
    std::perror("sched_setaffinity");

  // The screen alone, deflated as a copy and as a file: the processor time
  // beside the wall time, which work elsewhere on the machine inflates.
  for (const bool fast : {true, false}) {
    std::vector<double> wall, cpu;
    size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
      const double c0 = process_cpu_ms();
      const auto t0 = Clock::now();
      auto png = orvel_codecs::encode_png({screen.data(), kW, kH}, {.fast = fast});
      wall.push_back(ms_since(t0));
      cpu.push_back(process_cpu_ms() - c0);
      bytes = png ? png->size() : 0;
    }
    std::printf("the screen's PNG %s on 2 cores: %.1f ms, processor time %.1f ms, %zu bytes\n",
                fast ? "as a copy" : "as a file", median(wall), median(cpu), bytes);
  }

  auto m = editor(std::move(screen));
  const fs::path dir = fs::temp_directory_path() / ("bench-editor-export-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // The copy's job as the editor runs it; the strokes' copy beside it.
  auto strokes = editor_bench::model_of(m->shot.pixels ? *m->shot.pixels : std::vector<uint8_t>{}, kW, kH);
  auto photo_strokes = editor_bench::model_of(photo_screen, kW, kH);
  for (EditorModel* model : {strokes.get(), photo_strokes.get()}) add_strokes(*model);
  std::vector<double> copy, stroke_copy, stroke_cpu, look_copy;
  size_t png_bytes = 0, stroke_png_bytes = 0, look_png_bytes = 0;
  const LookFunctions look = render_look();
  OutputSnapshot with_look = take_output_snapshot(*photo_strokes);
  with_look.background = gradient_look();
  with_look.radius = with_look.background->canvas_radius;
  // The first copy with a look is timed before any other: the first of a
  // session pays for fresh memory.
  {
    const auto t0 = Clock::now();
    const std::optional<std::string> png = encode_output_png(with_look, look);
    look_copy.push_back(ms_since(t0));
    look_png_bytes = png ? png->size() : 0;
  }
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    std::optional<std::string> png = encode_output_png(take_output_snapshot(*m), {});
    copy.push_back(ms_since(t0));
    png_bytes = png ? png->size() : 0;
    const double c0 = process_cpu_ms();
    t0 = Clock::now();
    png = encode_output_png(take_output_snapshot(*strokes), {});
    stroke_copy.push_back(ms_since(t0));
    stroke_cpu.push_back(process_cpu_ms() - c0);
    stroke_png_bytes = png ? png->size() : 0;
    t0 = Clock::now();
    png = encode_output_png(with_look, look);
    look_copy.push_back(ms_since(t0));
  }
  if (!bench_util::pin_to(all_cores)) std::perror("sched_setaffinity");

  // Exports of the screen as shot at three screen sizes.
  std::vector<ExportFigures> exports;
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1920, 1080}, {kW, kH}, {7680, 4320}}) {
    auto e = measure_export(dir, w, h, w > kW ? std::max(3, runs / 2) : runs);
    if (!e) return 1;
    exports.push_back(*e);
  }
  fs::remove_all(dir);

  const double c = median(copy);
  if (measured_real) {
    double load[1] = {-1};
    getloadavg(load, 1);
    std::printf(
        "copy in glimara on %zu cores (load average %.1f), Ctrl+C to the clipboard's new owner: median %.1f "
        "ms; "
        "to the whole PNG read by another client: median %.1f ms, p90 %.1f ms over %zu, the first of the "
        "session %.1f ms; the application's processor time meanwhile: median %.0f ms (PNG %zu bytes, %zu "
        "pixels annotated)\n",
        real.app_cores, load[0], median(real.offered_ms), median(real.whole_ms),
        editor_bench::percentile(real.whole_ms, 0.9), real.whole_ms.size(), real.whole_ms.front(),
        median(real.cpu_ms), real.png_bytes, real.annotated_pixels);
  }
  std::printf("copy in this process on 2 cores, 3840x2160, %d layers: %.1f ms (PNG %zu bytes)\n", kLayers, c,
              png_bytes);
  std::printf(
      "copy in this process on 2 cores, 3840x2160, 6 highlighter strokes: median %.1f ms, p90 %.1f ms, the "
      "first %.1f ms; processor time median %.1f ms (PNG %zu bytes)\n",
      median(stroke_copy), editor_bench::percentile(stroke_copy, 0.9), stroke_copy.front(),
      median(stroke_cpu), stroke_png_bytes);
  const double look_p90 = editor_bench::percentile(look_copy, 0.9);
  std::printf(
      "copy with a look in this process on 2 cores, 3840x2160 with a photo wallpaper on a gradient with 5%% "
      "padding, 6 highlighter strokes: median %.1f ms, p90 %.1f ms, the first %.1f ms (PNG %zu bytes)\n",
      median(look_copy), look_p90, look_copy.front(), look_png_bytes);
  for (const ExportFigures& e : exports) {
    std::printf("%ux%u export PNG: %.1f ms, %ju bytes; convert: %.1f ms, %ju bytes; time ratio %.2f\n",
                e.width, e.height, e.png_ms, e.png_bytes, e.convert_png_ms, e.convert_png_bytes,
                e.png_ratio());
    std::printf("%ux%u export JPEG: %.1f ms, %ju bytes; convert: %.1f ms, %ju bytes; time ratio %.2f\n",
                e.width, e.height, e.jpeg_ms, e.jpeg_bytes, e.convert_jpeg_ms, e.convert_jpeg_bytes,
                e.jpeg_ratio());
  }
  if (measured_real) {
    const double p90 = editor_bench::percentile(real.whole_ms, 0.9);
    bench_goal::report(
        median(real.whole_ms) < 150 && p90 < 150 && real.whole_ms.front() < 150,
        "every Ctrl+C in glimara to the whole PNG on the clipboard under 150 ms: median %.1f ms, "
        "p90 %.1f ms, the first %.1f ms",
        median(real.whole_ms), p90, real.whole_ms.front());
  } else {
    bench_goal::unmeasured("Ctrl+C in glimara to the whole PNG on the clipboard (see the reason above)");
  }
  report_real_look_copy(measured_look ? &real_look : nullptr);
  for (const ExportFigures& e : exports) {
    bench_goal::report(e.png_ratio() > 0 && e.png_ratio() <= 0.5,
                       "%ux%u PNG export of the screen as shot at most 0.5x convert's time: %.2fx", e.width,
                       e.height, e.png_ratio());
    bench_goal::report(e.jpeg_ratio() > 0 && e.jpeg_ratio() <= 0.5,
                       "%ux%u JPEG export of the screen as shot at most 0.5x convert's time: %.2fx", e.width,
                       e.height, e.jpeg_ratio());
    const double size = e.convert_jpeg_bytes > 0
                            ? static_cast<double>(e.jpeg_bytes) / static_cast<double>(e.convert_jpeg_bytes)
                            : 0.0;
    bench_goal::report(size > 0 && size <= 1.02,
                       "%ux%u JPEG export at most 1.02x convert's size at quality 90, 4:4:4: %.3fx", e.width,
                       e.height, size);
  }
  // The export's time grows no faster than the pixels. Convert's grows
  // slower still from a start of its own (a process, its libraries) that
  // the export does not pay: its growth is printed beside, not the bar.
  const ExportFigures& small = exports.front();
  const ExportFigures& large = exports.back();
  const double pixels =
      static_cast<double>(large.width) * large.height / (static_cast<double>(small.width) * small.height);
  const double growth = small.jpeg_ms > 0 ? large.jpeg_ms / small.jpeg_ms : 0.0;
  const double convert_growth =
      small.convert_jpeg_ms > 0 ? large.convert_jpeg_ms / small.convert_jpeg_ms : 0.0;
  bench_goal::report(growth > 0 && growth <= pixels,
                     "JPEG export time from 1080p to 8K grows at most as the pixels do (%.0fx): %.1fx "
                     "(convert's %.1fx)",
                     pixels, growth, convert_growth);
  return 0;
}
