// The annotate editor's outputs on a 3840x2160 shot with 30 layers:
//   - Copy: the snapshot, the composition (layers burned in at full size)
//     and the PNG that goes on the clipboard;
//   - export to PNG and to JPEG (compose, encode, write), each against
//     ImageMagick's convert writing the same flattened image from a
//     lossless file.
//
//   bench_editor_export [runs]
//
// Goals: Copy under 150 ms; each export at most 0.5x convert's time; the
// JPEG within 2 % of convert's size at the same quality and sampling (4:4:4).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/annotate/export.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/output.hpp"
#include "app/screenshot/image_io.hpp"
#include "bench/support/editor_model_bench.hpp"
#include "bench/support/goals.hpp"

namespace {

using editor_bench::Clock;
using editor_bench::median;
using namespace orvel_app;
using namespace orvel_app::annotate;
namespace fs = std::filesystem;

constexpr uint32_t kW = 3840;
constexpr uint32_t kH = 2160;
constexpr int kLayers = 30;

// A screenshot-like picture: flat panels, text-like stripes and a gradient.
std::unique_ptr<EditorModel> editor() {
  std::vector<uint8_t> px(size_t{kW} * kH * 4);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = px.data() + (size_t{y} * kW + x) * 4;
      const bool panel = (x / 640 + y / 360) % 2 == 0;
      const bool text = (y % 24) < 12 && (x % 9) < 5 && (x / 320) % 3 != 0;
      p[0] = static_cast<uint8_t>(panel ? 246 : 30 + x / 32);
      p[1] = static_cast<uint8_t>(panel ? 244 : 34 + y / 20);
      p[2] = static_cast<uint8_t>(panel ? 240 : 40);
      if (text) p[0] = p[1] = p[2] = 20;
      p[3] = 255;
    }
  }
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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  auto m = editor();
  const fs::path dir = fs::temp_directory_path() / ("bench-editor-export-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  std::vector<double> copy;
  size_t png_bytes = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    OutputSnapshot s = take_output_snapshot(*m);
    std::optional<std::string> png = encode_output_png(s, {});
    copy.push_back(ms_since(t0));
    png_bytes = png ? png->size() : 0;
  }

  // Exports, and the flattened image convert starts from.
  ExportRequest r;
  r.snapshot = take_output_snapshot(*m);
  r.settings.screenshot.save_dir = (dir / "shots").string();
  std::vector<double> png_ms, jpeg_ms;
  uintmax_t jpeg_bytes = 0, convert_jpeg_bytes = 0;
  for (int i = 0; i < runs; ++i) {
    r.path = dir / "out.png";
    r.format = settings::ShotExportFormat::Png;
    auto t0 = Clock::now();
    if (!write_export_file(r, {}).path) return 1;
    png_ms.push_back(ms_since(t0));
    r.path = dir / "out.jpg";
    r.format = settings::ShotExportFormat::Jpeg;
    t0 = Clock::now();
    if (!write_export_file(r, {}).path) return 1;
    jpeg_ms.push_back(ms_since(t0));
    jpeg_bytes = fs::file_size(r.path);
  }
  std::optional<ComposedImage> flat = compose_output(r.snapshot, {});
  if (!flat) return 1;
  const fs::path source = dir / "flat.ppm";
  if (!screenshot::save_image(source, flat->pixels, flat->width, flat->height, 0, 90)) return 1;
  std::vector<double> convert_png, convert_jpeg;
  for (int i = 0; i < runs; ++i) {
    convert_png.push_back(run_ms({"convert", source.string(), (dir / "c.png").string()}));
    // The same JPEG settings as the export's: quality 90, no chroma
    // subsampling (convert would halve the colour planes by default).
    convert_jpeg.push_back(run_ms(
        {"convert", source.string(), "-quality", "90", "-sampling-factor", "1x1", (dir / "c.jpg").string()}));
  }
  std::error_code size_error;
  convert_jpeg_bytes = fs::file_size(dir / "c.jpg", size_error);
  fs::remove_all(dir);

  const double c = median(copy), p = median(png_ms), j = median(jpeg_ms);
  const double cp = median(convert_png), cj = median(convert_jpeg);
  const double size_ratio = convert_jpeg_bytes > 0
                                ? static_cast<double>(jpeg_bytes) / static_cast<double>(convert_jpeg_bytes)
                                : 0.0;
  std::printf("copy 3840x2160, %d layers: %.1f ms (PNG %zu bytes)\n", kLayers, c, png_bytes);
  std::printf("export PNG: %.1f ms; convert: %.1f ms; ratio %.2f\n", p, cp, cp > 0 ? p / cp : 0.0);
  std::printf("export JPEG: %.1f ms; convert: %.1f ms; ratio %.2f; %ju bytes, convert's %ju (%.3fx)\n", j, cj,
              cj > 0 ? j / cj : 0.0, jpeg_bytes, convert_jpeg_bytes, size_ratio);
  bench_goal::report(c < 150, "copy under 150 ms");
  bench_goal::report(cp > 0 && p / cp <= 0.5, "PNG export at most 0.5x convert's time");
  bench_goal::report(cj > 0 && j / cj <= 0.5, "JPEG export at most 0.5x convert's time");
  bench_goal::report(size_ratio > 0.98 && size_ratio < 1.02,
                     "JPEG export within 2%% of convert's size at quality 90, 4:4:4");
  return 0;
}
