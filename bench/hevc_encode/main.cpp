// HEVC movie encoding throughput: frames of 1080p screen-like content
// through VtMovEncoder and the encoder process a take writes its movie with,
// each frame handed over as soon as the process has taken the one before,
// against the ffmpeg command line with the same x265 preset and bit rate fed
// the same frames on its standard input, and against x265 itself fed the
// same frames already in YUV from memory: no conversion, no muxing, no pipe,
// the ceiling of any encoder built on it.
//
// VtMovEncoder picks its preset from the take's size, rate and cores; it runs
// once at 30 fps (the rate of the ffmpeg lines) and once at 60 fps. A take
// the cores cannot keep at full rate may still space out its first frames:
// the frames it kept are counted.
//
// Usage: bench_hevc_encode [frames] [rounds] [output folder]
// Goal: at least 60 fps with the preset a 1080p60 take gets, and no slower
// than ffmpeg with the same preset. Each line shows the processor time a
// frame took on every core as well: on a loaded machine the wall clock
// mostly measures the load, the processor time what each program costs.
// Every program stays on the cores the bench was given (taskset -c 0,1,2
// for three), though x265 on its own would spread over the whole machine.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <x265.h>
}

#include "../support/bench_util.hpp"
#include "../support/goals.hpp"
#include "base/thread_hold.hpp"
#include "capture/mov_encoder.hpp"
#include "interfaces/hevc/hevc_encoder.h"
#include "interfaces/hevc/hevc_encoder_params.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvel_capture::VideoFrame;
using orvel_capture::encoder::VtMovEncoder;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kFps = 30;

struct Rgb {
  uint8_t r, g, b;
};

void fill(std::vector<uint8_t>& px, uint32_t stride_px, int x0, int y0, int w, int h, Rgb c) {
  for (int y = std::max(0, y0); y < std::min<int>(y0 + h, kHeight); ++y) {
    for (int x = std::max(0, x0); x < std::min<int>(x0 + w, stride_px); ++x) {
      uint8_t* p = &px[(size_t(y) * stride_px + x) * 4];
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
    }
  }
}

// Lines of "words": short dark runs with gaps, like text at 13 px.
void text_lines(std::vector<uint8_t>& px, int x0, int y0, int w, int lines, unsigned seed) {
  for (int line = 0; line < lines; ++line) {
    int x = x0;
    while (x < x0 + w - 40) {
      seed = seed * 1103515245u + 12345u;
      int word = 12 + static_cast<int>((seed >> 16) % 60);
      for (int g = 0; g < word; g += 7)
        fill(px, kWidth, x + g, y0 + line * 18 + (g % 3), 5, 9 - (g % 3), {30, 30, 30});
      x += word + 6;
    }
  }
}

// A desktop with a menu bar, a dock, an editor full of text and a side panel.
std::vector<uint8_t> desktop() {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    Rgb c{static_cast<uint8_t>(40 + y / 12), static_cast<uint8_t>(70 + y / 20), 140};
    fill(px, kWidth, 0, y, kWidth, 1, c);
  }
  fill(px, kWidth, 0, 0, kWidth, 28, {235, 235, 235});
  text_lines(px, 40, 9, 600, 1, 7);
  fill(px, kWidth, 560, 1010, 800, 64, {220, 220, 225});
  for (int i = 0; i < 12; ++i)
    fill(px, kWidth, 580 + i * 64, 1018, 48, 48, {Rgb{static_cast<uint8_t>(i * 20), 120, 200}});
  fill(px, kWidth, 80, 80, 1100, 880, {255, 255, 255});
  fill(px, kWidth, 80, 80, 1100, 32, {210, 210, 214});
  text_lines(px, 100, 130, 1060, 44, 11);
  fill(px, kWidth, 1220, 80, 620, 880, {246, 246, 248});
  for (int i = 0; i < 20; ++i)
    fill(px, kWidth, 1240, 110 + i * 42, 580, 34, {Rgb{230, 232, static_cast<uint8_t>(236 - i)}});
  return px;
}

// A small window that moves across the screen, with a caret that blinks.
// The screen is one buffer changed in place from frame to frame, as a
// capture's shared-memory image is: making each frame costs the programs
// compared next to nothing.
class Screen {
 public:
  Screen(const std::vector<uint8_t>& base, const std::vector<uint8_t>& window, int ww, int wh)
      : base_(base), window_(window), ww_(ww), wh_(wh), px_(base) {}

  const std::vector<uint8_t>& at(int i) {
    restore(window_at_);
    restore(caret_at_);
    const int x = 200 + (i * 6) % 1200;
    const int y = 300 + static_cast<int>(120 * std::sin(i / 25.0));
    for (int row = 0; row < wh_; ++row) {
      std::memcpy(&px_[(size_t(y + row) * kWidth + x) * 4], &window_[size_t(row) * ww_ * 4], size_t(ww_) * 4);
    }
    window_at_ = {x, y, ww_, wh_};
    caret_at_ = {};
    if ((i / 15) % 2 == 0) {
      caret_at_ = {100 + (i % 400) * 2, 130 + 18 * ((i / 400) % 40), 2, 14};
      fill(px_, kWidth, caret_at_.x, caret_at_.y, caret_at_.w, caret_at_.h, {0, 0, 0});
    }
    return px_;
  }

 private:
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
  };
  void restore(const Rect& r) {
    for (int row = r.y; row < r.y + r.h; ++row) {
      const size_t at = (size_t(row) * kWidth + r.x) * 4;
      std::memcpy(&px_[at], &base_[at], size_t(r.w) * 4);
    }
  }

  const std::vector<uint8_t>& base_;
  const std::vector<uint8_t>& window_;
  const int ww_, wh_;
  std::vector<uint8_t> px_;
  Rect window_at_, caret_at_;
};

std::vector<uint8_t> small_window(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      bool title = y < 28;
      bool text = !title && (y % 18) < 9 && (x / 6) % 5 != 4 && x > 16 && x < w - 16;
      uint8_t v = title ? 200 : text ? 40 : 252;
      p[0] = v, p[1] = v, p[2] = title ? 180 : v, p[3] = 255;
    }
  }
  return px;
}

struct Result {
  double seconds = 0;
  double cpu_seconds = 0;  // on every core, the programs' own threads and processes
  uint64_t bytes = 0;
  int frames = -1;  // in the movie; -1: every frame given
  bool ok = false;
};

// Processor time used so far by this process (who = RUSAGE_SELF) or by its
// waited-for children (RUSAGE_CHILDREN): unlike the wall clock, hardly moved
// by other load on the machine.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Waits until the encoder's process has taken every frame given to it.
bool caught_up(const VtMovEncoder& enc) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (enc.frames_waiting() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Frames go in as a capture hands them over: a pixel buffer its producer
// owns, read in place, to an encoder prepared during the countdown.
Result run_ours(const fs::path& out, int frames, int fps, const std::vector<uint8_t>& base,
                const std::vector<uint8_t>& window) {
  Result r;
  r.frames = 0;
  Screen screen(base, window, 480, 320);
  const double cpu_start = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
  VtMovEncoder enc(out, fps);
  if (auto prepared = enc.prepare(kWidth, kHeight); !prepared) {
    std::fprintf(stderr, "prepare: %s\n", prepared.error().text().c_str());
    return r;
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    OrvelPixelBuffer buffer{screen.at(i).data(), static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight),
                            static_cast<int32_t>(kWidth * 4)};
    VideoFrame frame;
    frame.t_ns = i * 1'000'000'000ull / fps;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pixel_buffer = &buffer;
    frame.release = [](void*) {};
    if (!caught_up(enc)) {
      std::fprintf(stderr, "frame %d: the encoder stopped taking frames\n", i);
      return r;
    }
    auto w = enc.write_frame(frame);
    if (!w) {
      std::fprintf(stderr, "frame %d: %s\n", i, w.error().text().c_str());
      return r;
    }
    if (w->appended) ++r.frames;
  }
  auto done = std::move(enc).finish();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The encoder's process counts once it has been waited for, as finishing does.
  r.cpu_seconds = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - cpu_start;
  r.ok = done.has_value() && r.frames > 0;
  if (!done) std::fprintf(stderr, "finish: %s\n", done.error().text().c_str());
  r.bytes = fs::exists(out) ? fs::file_size(out) : 0;
  return r;
}

// The frames as BT.709 studio-range 4:2:0 planes, converted before timing.
struct YuvFrames {
  std::vector<std::vector<uint8_t>> planes;  // Y, then U, then V, one buffer per frame
};

YuvFrames to_yuv(int frames, const std::vector<uint8_t>& base, const std::vector<uint8_t>& window) {
  YuvFrames out;
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const size_t luma = size_t{kWidth} * kHeight;
  Screen screen(base, window, 480, 320);
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t>& px = screen.at(i);
    std::vector<uint8_t> yuv(luma * 3 / 2);
    const uint8_t* src[4] = {px.data()};
    const int src_stride[4] = {static_cast<int>(kWidth * 4)};
    uint8_t* dst[4] = {yuv.data(), yuv.data() + luma, yuv.data() + luma * 5 / 4};
    const int dst_stride[4] = {static_cast<int>(kWidth), static_cast<int>(kWidth / 2),
                               static_cast<int>(kWidth / 2)};
    sws_scale(sws, src, src_stride, 0, kHeight, dst, dst_stride);
    out.planes.push_back(std::move(yuv));
  }
  sws_freeContext(sws);
  return out;
}

// x265 through its own interface with the settings VtMovEncoder gives it
// (no B-frames, closed GOPs of one second, average bit rate, Main profile).
Result run_x265(const YuvFrames& yuv, const char* preset) {
  Result r;
  x265_param* param = x265_param_alloc();
  if (param == nullptr || x265_param_default_preset(param, preset, nullptr) < 0) {
    x265_param_free(param);
    return r;
  }
  param->sourceWidth = kWidth;
  param->sourceHeight = kHeight;
  param->fpsNum = kFps;
  param->fpsDenom = 1;
  param->internalCsp = X265_CSP_I420;
  param->bRepeatHeaders = 1;
  param->logLevel = X265_LOG_ERROR;
  param->rc.rateControlMode = X265_RC_ABR;
  param->rc.bitrate = static_cast<int>(orvel_capture::native::average_bit_rate(kWidth, kHeight, kFps) / 1000);
  x265_param_parse(param, "bframes", "0");
  x265_param_parse(param, "keyint", std::to_string(kFps).c_str());
  x265_param_parse(param, "open-gop", "0");
  x265_param_apply_profile(param, "main");

  const double cpu_start = cpu_seconds(RUSAGE_SELF);
  auto start = std::chrono::steady_clock::now();
  x265_encoder* encoder = x265_encoder_open(param);
  if (encoder == nullptr) {
    x265_param_free(param);
    return r;
  }
  x265_picture* pic = x265_picture_alloc();
  x265_picture_init(param, pic);
  const size_t luma = size_t{kWidth} * kHeight;
  x265_nal* nals = nullptr;
  uint32_t count = 0;
  auto collect = [&] {
    for (uint32_t n = 0; n < count; ++n) r.bytes += nals[n].sizeBytes;
  };
  bool ok = true;
  for (size_t i = 0; i < yuv.planes.size() && ok; ++i) {
    uint8_t* base = const_cast<uint8_t*>(yuv.planes[i].data());
    pic->planes[0] = base;
    pic->planes[1] = base + luma;
    pic->planes[2] = base + luma * 5 / 4;
    pic->stride[0] = static_cast<int>(kWidth);
    pic->stride[1] = pic->stride[2] = static_cast<int>(kWidth / 2);
    pic->pts = static_cast<int64_t>(i);
    ok = x265_encoder_encode(encoder, &nals, &count, pic, nullptr) >= 0;
    collect();
  }
  int got;
  while (ok && (got = x265_encoder_encode(encoder, &nals, &count, nullptr, nullptr)) > 0) collect();
  x265_encoder_close(encoder);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu_seconds = cpu_seconds(RUSAGE_SELF) - cpu_start;
  r.ok = ok;
  x265_picture_free(pic);
  x265_param_free(param);
  return r;
}

Result run_ffmpeg(const fs::path& out, int frames, const char* preset, const std::vector<uint8_t>& base,
                  const std::vector<uint8_t>& window) {
  Result r;
  std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  std::string params = "bframes=0:keyint=" + std::to_string(kFps) + ":open-gop=0:log-level=error";
  std::string rate = std::to_string(orvel_capture::native::average_bit_rate(kWidth, kHeight, kFps));
  std::vector<std::string> args = {"ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   "bgra",
                                   "-s",
                                   size,
                                   "-r",
                                   std::to_string(kFps),
                                   "-i",
                                   "-",
                                   "-vf",
                                   "scale=out_color_matrix=bt709:out_range=tv",
                                   "-c:v",
                                   "libx265",
                                   "-preset",
                                   preset,
                                   "-profile:v",
                                   "main",
                                   "-b:v",
                                   rate,
                                   "-x265-params",
                                   params,
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-color_primaries",
                                   "bt709",
                                   "-color_trc",
                                   "bt709",
                                   "-colorspace",
                                   "bt709",
                                   "-movflags",
                                   "frag_keyframe+empty_moov+default_base_moof",
                                   out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  Screen screen(base, window, 480, 320);
  const double cpu_start = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start ffmpeg: %s\n", std::strerror(rc));
    ::close(in[1]);
    return r;
  }
  bool fed = true;
  for (int i = 0; i < frames && fed; ++i) {
    const std::vector<uint8_t>& px = screen.at(i);
    for (size_t off = 0; off < px.size();) {
      ssize_t n = ::write(in[1], px.data() + off, px.size() - off);
      if (n <= 0) {
        fed = false;
        break;
      }
      off += static_cast<size_t>(n);
    }
  }
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu_seconds = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - cpu_start;
  r.ok = fed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.bytes = fs::exists(out) ? fs::file_size(out) : 0;
  return r;
}

// x265 moves the threads of its pool onto every core of the machine, and
// lowers their priority: under taskset, ffmpeg and x265 would otherwise use
// cores the bench was not given. Each runs from a thread of its own whose
// threads and children stay on the bench's cores; ffmpeg keeps its own
// choice of priority, x265 from memory runs as VtMovEncoder runs it.
template <typename Run>
Result on_the_given_cores(orvel_base::ThreadHold hold, Run run) {
  Result r;
  std::thread([&] {
    if (!orvel_base::hold_thread_placement(hold))
      std::fprintf(stderr, "the kernel refused to hold the threads on the given cores\n");
    r = run();
  }).join();
  return r;
}

// The run with the median time (all runs of one program write the same bytes).
Result median(std::vector<Result> runs) {
  std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
  Result m = runs[runs.size() / 2];
  for (const Result& r : runs) m.ok = m.ok && r.ok;
  return m;
}

// The frames a run put in its movie: all it was given unless it counted them.
int kept(const Result& r, int frames) { return r.frames >= 0 ? r.frames : frames; }

void report(const char* name, const Result& r, int frames) {
  const int n = std::max(kept(r, frames), 1);
  std::printf("%-28s %7.1f fps  %6.2f s  %6.1f ms CPU a frame  %9.1f KB", name, n / r.seconds, r.seconds,
              1000 * r.cpu_seconds / n, r.bytes / 1024.0);
  if (kept(r, frames) < frames) std::printf("  (%d of %d frames kept)", kept(r, frames), frames);
  std::printf("%s\n", r.ok ? "" : "  (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // A folder of its own, so that runs side by side do not share files.
  fs::path dir = argc > 3 ? fs::path(argv[3]) : bench_util::private_dir();
  fs::create_directories(dir);
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  using orvel_capture::native::x265_preset_for;
  const char* preset = x265_preset_for(kWidth, kHeight, kFps, cores);
  const char* preset60 = x265_preset_for(kWidth, kHeight, 60, cores);

  auto base = desktop();
  auto window = small_window(480, 320);
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf("%d frames of %ux%u screen content, %d usable cores, load average %.1f\n", frames, kWidth,
              kHeight, cores, load[0]);
  std::printf("VtMovEncoder's preset: %s at 30 fps, %s at 60 fps\n", preset, preset60);
  const YuvFrames yuv = to_yuv(frames, base, window);

  // Rounds alternate the programs so that other load on the machine hits
  // them alike; medians are reported.
  const char* other = std::strcmp(preset, "ultrafast") == 0 ? "superfast" : "ultrafast";
  std::vector<Result> ours, ours60, theirs, alt, x265_same, x265_other;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(run_ours(dir / "ours.mov", frames, kFps, base, window));
    ours60.push_back(run_ours(dir / "ours60.mov", frames, 60, base, window));
    const orvel_base::ThreadHold cores_only{.priority = false, .cores = true};
    theirs.push_back(on_the_given_cores(
        cores_only, [&] { return run_ffmpeg(dir / "ffmpeg.mov", frames, preset, base, window); }));
    // The other fast preset, for the choice of preset.
    alt.push_back(on_the_given_cores(
        cores_only, [&] { return run_ffmpeg(dir / "ffmpeg-alt.mov", frames, other, base, window); }));
    x265_same.push_back(on_the_given_cores({}, [&] { return run_x265(yuv, preset); }));
    x265_other.push_back(on_the_given_cores({}, [&] { return run_x265(yuv, other); }));
  }
  Result our = median(ours), our60 = median(ours60), their = median(theirs);
  report((std::string("VtMovEncoder 30 fps (") + preset + ")").c_str(), our, frames);
  report((std::string("VtMovEncoder 60 fps (") + preset60 + ")").c_str(), our60, frames);
  report((std::string("ffmpeg -preset ") + preset).c_str(), their, frames);
  report((std::string("ffmpeg -preset ") + other).c_str(), median(alt), frames);
  report((std::string("x265 from memory, ") + preset).c_str(), median(x265_same), frames);
  report((std::string("x265 from memory, ") + other).c_str(), median(x265_other), frames);

  getloadavg(load, 1);
  const double fps60 = kept(our60, frames) / our60.seconds;
  // A frame's time, for runs that may not have kept every frame.
  const double our_frame = our.seconds / std::max(kept(our, frames), 1);
  const double their_frame = their.seconds / frames;
  const double our_cpu_frame = our.cpu_seconds / std::max(kept(our, frames), 1);
  const double their_cpu_frame = their.cpu_seconds / frames;
  std::printf("load average at the end %.1f\n", load[0]);
  std::printf(
      "60 fps preset %.1f fps; %.2fx ffmpeg's speed with the same preset; processor time a frame %.2fx "
      "ffmpeg's\n",
      fps60, their_frame / our_frame, our_cpu_frame / their_cpu_frame);
  bench_goal::report(our60.ok && fps60 >= 60, "at least 60 fps at 1080p with the 60 fps preset");
  bench_goal::report(our.ok && their.ok && our_frame <= their_frame,
                     "no slower than ffmpeg with the same preset");
  fs::remove_all(dir);
  if (!our.ok || !our60.ok || !their.ok) std::printf("a run failed: see above\n");
  return 0;
}
