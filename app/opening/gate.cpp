#include "app/opening/gate.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/diag.hpp"
#include "base/cores.hpp"

namespace orvel_app::opening {

namespace {

namespace fs = std::filesystem;
namespace codecs = orvel_codecs;

constexpr std::array<std::string_view, kRouteCount> kRouteNames = {
    "link",
    "open",
    "restore",
    "drop",
    "recent-shot",
    "history-annotate",
    "history-copy",
    "history-pin",
    "history-present",
    "restore-recently-closed",
    "history-thumbnail",
    "recent-thumbnail",
    "clipboard",
    "overlay-file",
    "overlay-paste",
};

std::array<std::atomic<uint64_t>, kRouteCount>& asked() {
  static std::array<std::atomic<uint64_t>, kRouteCount> counts{};
  return counts;
}

void count(Route route) { ++asked()[static_cast<size_t>(route)]; }

std::atomic<uint64_t>& shared_bytes() {
  static std::atomic<uint64_t> bytes{0};
  return bytes;
}

// A picture this large decodes alone: two of them at once are what takes
// a small machine's memory, whatever the budget says of each.
constexpr uint64_t kLargeDecodeBytes = uint64_t{64} << 20;
std::mutex& large_decode() {
  static std::mutex m;
  return m;
}

Refused refused(Refusal why, std::string message) { return Refused{why, std::move(message)}; }

Refusal refusal_of(const codecs::DecodeError& e) {
  return e.kind == codecs::DecodeErrorKind::TooLarge ? Refusal::TooLarge : Refusal::Unreadable;
}

Refusal refusal_of(const ShotPackageError& e) {
  switch (e.refusal) {
    case PackageRefusal::TooManyLayers:
      return Refusal::TooManyLayers;
    case PackageRefusal::TooLarge:
      return Refusal::TooLarge;
    case PackageRefusal::Unreadable:
      break;
  }
  return Refusal::Unreadable;
}

// The size a picture's header states, whatever it is: the gate says itself
// what is too large.
// A picture whose scans cost more than the budget allows is refused here,
// from the scans the head names, before anything is set aside for it.
std::expected<std::pair<uint32_t, uint32_t>, codecs::DecodeError> header_size(std::span<const uint8_t> head) {
  const auto header = codecs::read_image_size(head);
  if (!header) return std::unexpected(header.error());
  if (header->format == codecs::ImageHeader::Format::Jpeg)
    if (auto refusal = codecs::check_jpeg_cost(head)) return std::unexpected(*refusal);
  return std::pair{header->width, header->height};
}

std::expected<std::pair<uint32_t, uint32_t>, codecs::DecodeError> header_size(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::unexpected(codecs::DecodeError{codecs::DecodeErrorKind::Read, "unreadable"});
  std::vector<uint8_t> head(64 * 1024);
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  return header_size(head);
}

// The first mebibyte of a picture in memory holds its header, in every
// format the decoder reads.
constexpr size_t kHeaderBytes = size_t{1} << 20;

// Thumbnail workers: as many as the CPUs the process may use. A history of
// large pictures decoded on more threads than that only piles them up. A
// worker counts a thread that works: one held in the kernel by a folder that
// stopped answering gives its worker back (the watcher below), so that two
// such files on a two-core machine do not stop every other thumbnail.
struct Workers {
  std::mutex mutex;
  std::condition_variable freed;
  std::condition_variable watch;  // a holder came: the watcher looks again
  std::vector<ThumbnailWorker::Holder*> holders;
  unsigned busy = 0;
  unsigned peak = 0;
  unsigned stalled = 0;
  bool watching = false;
};

Workers& workers() {
  // Never destroyed: the watcher and a stalled thread may outlive main.
  static Workers* w = new Workers;
  return *w;
}

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds cpu_time(clockid_t clock) {
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return {};
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Whether the thread runs or waits for a CPU ('R' in its stat): a thread
// that only waits its turn on a loaded machine is working all the same.
bool runnable(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // The state follows the name, which is in parentheses and may hold any.
  const char* close = std::strrchr(buf, ')');
  return close != nullptr && close[1] == ' ' && close[2] == 'R';
}

void watch_workers();

}  // namespace

struct ThumbnailWorker::Holder {
  pid_t tid = ::gettid();
  clockid_t cpu = CLOCK_THREAD_CPUTIME_ID;
  std::chrono::nanoseconds cpu_seen{};
  Clock::time_point moved = Clock::now();
  bool given_up = false;
  Stalled stalled;
};

namespace {

// Looks at the holders' threads every tenth of a second while any holds a
// worker: one that neither ran nor waited to run for the limit gives its
// worker back. Reading a thread's clock is safe here: a holder leaves the
// list, under the lock, before its thread can end.
void watch_workers() {
  Workers& w = workers();
  std::unique_lock lock(w.mutex);
  for (;;) {
    const bool any = std::any_of(w.holders.begin(), w.holders.end(), [](auto* h) { return !h->given_up; });
    if (any)
      w.watch.wait_for(lock, std::chrono::milliseconds(100));
    else
      w.watch.wait(lock);
    const auto now = Clock::now();
    std::vector<Stalled> tell;
    for (ThumbnailWorker::Holder* h : w.holders) {
      if (h->given_up) continue;
      const auto cpu = cpu_time(h->cpu);
      if (cpu > h->cpu_seen || runnable(h->tid)) {
        h->cpu_seen = cpu;
        h->moved = now;
      } else if (now - h->moved >= kWorkerStallLimit) {
        h->given_up = true;
        --w.busy;
        ++w.stalled;
        w.freed.notify_one();
        if (h->stalled) tell.push_back(h->stalled);
      }
    }
    if (tell.empty()) continue;
    lock.unlock();
    for (const Stalled& s : tell) s();
    lock.lock();
  }
}

}  // namespace

ThumbnailWorker::ThumbnailWorker(Route route, Stalled stalled) : holder_(std::make_unique<Holder>()) {
  count(route);
  holder_->stalled = std::move(stalled);
  clockid_t own{};
  if (::pthread_getcpuclockid(::pthread_self(), &own) == 0) holder_->cpu = own;
  Workers& w = workers();
  std::unique_lock lock(w.mutex);
  const unsigned cap = usable_cpus();
  w.freed.wait(lock, [&] { return w.busy < cap; });
  ++w.busy;
  w.peak = std::max(w.peak, w.busy);
  holder_->cpu_seen = cpu_time(holder_->cpu);
  holder_->moved = Clock::now();
  w.holders.push_back(holder_.get());
  if (!w.watching) {
    w.watching = true;
    std::thread(watch_workers).detach();
  }
  w.watch.notify_one();
}

ThumbnailWorker::~ThumbnailWorker() {
  Workers& w = workers();
  {
    std::lock_guard lock(w.mutex);
    std::erase(w.holders, holder_.get());
    if (holder_->given_up) {
      --w.stalled;  // its worker was given back when it stalled
      return;
    }
    --w.busy;
  }
  w.freed.notify_one();
}

namespace {

std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

std::string_view route_name(Route route) { return kRouteNames[static_cast<size_t>(route)]; }

uint64_t times_asked(Route route) { return asked()[static_cast<size_t>(route)].load(); }

WindowShare::~WindowShare() { shared_bytes() -= bytes_.load(); }

void WindowShare::shrink_to(uint64_t bytes) const {
  uint64_t now = bytes_.load();
  while (bytes < now && !bytes_.compare_exchange_weak(now, bytes)) {
  }
  if (bytes < now) shared_bytes() -= now - bytes;
}

uint64_t windows_budget() {
  static const uint64_t budget = [] {
    if (const char* v = std::getenv("GLIMARA_WINDOWS_BUDGET_MIB")) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(v, &end, 10);
      if (end != v && *end == '\0' && n > 0 && n < (uint64_t{1} << 20)) return uint64_t{n} << 20;
    }
    return uint64_t{640} << 20;
  }();
  return budget;
}

uint64_t windows_shared() { return shared_bytes().load(); }

uint64_t window_bytes(Use use, uint64_t width, uint64_t height) {
  const uint64_t pixels = width * height * 4;
  switch (use) {
    case Use::Editor:
      return pixels / 8 * 9;
    case Use::Pin: {
      // Its picture, and the one it shows: at most 2048 pixels a side.
      const uint64_t side = std::max(width, height);
      const uint64_t shown = side <= 2048 ? pixels : pixels * 2048 / side * 2048 / side;
      return pixels + shown;
    }
    case Use::Overlay:
    case Use::ImageOverlay:
      return pixels;
    case Use::Copy:
      return 0;
  }
  return pixels;
}

std::expected<Share, Refused> take_share(uint64_t elsewhere, uint64_t bytes) {
  std::atomic<uint64_t>& shared = shared_bytes();
  uint64_t now = shared.load();
  do {
    if (elsewhere + now + bytes > windows_budget()) {
      return std::unexpected(refused(Refusal::WindowsFull, "windows hold " + mib(elsewhere + now) + " of " +
                                                               mib(windows_budget()) + ", " + mib(bytes) +
                                                               " more asked"));
    }
  } while (!shared.compare_exchange_weak(now, now + bytes));
  return std::make_shared<const WindowShare>(bytes);
}

std::expected<Share, Refused> admit(Route route, Use use, uint32_t width, uint32_t height,
                                    uint64_t elsewhere) {
  count(route);
  const std::string what = std::string("opening: ") + std::string(route_name(route)) + " " +
                           std::to_string(width) + "x" + std::to_string(height);
  if (use == Use::Editor && height > kMaxEditorHeight) {
    diag::log(what + " refused: too tall");
    return std::unexpected(
        refused(Refusal::TooTall, "the picture is " + std::to_string(height) + " pixels high"));
  }
  auto share = take_share(elsewhere, window_bytes(use, width, height));
  if (!share) diag::log(what + " refused: " + share.error().message);
  return share;
}

std::string Source::describe() const {
  return in_memory_ ? std::to_string(bytes_.size()) + " bytes" : path_.string();
}

std::expected<Measure, Refused> measure(const Source& source, const OtherFormats& other) {
  Measure m;
  if (source.in_memory()) {
    const std::span<const uint8_t> bytes = source.bytes();
    m.file_bytes = bytes.size();
    if (bytes.size() > codecs::kMaxDecodedFileBytes)
      return std::unexpected(refused(Refusal::Unreadable, "too many bytes"));
    const auto size = header_size(bytes.first(std::min(bytes.size(), kHeaderBytes)));
    if (!size) return std::unexpected(refused(refusal_of(size.error()), size.error().message));
    m.width = size->first;
    m.height = size->second;
    m.pixels = uint64_t{m.width} * m.height;
    return m;
  }
  const fs::path& path = source.path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::unexpected(refused(Refusal::Unreadable, "not a file"));
  m.file_bytes = fs::file_size(path, ec);
  if (ec) m.file_bytes = 0;
  if (shot_package::is_shot_package_path(path)) {
    m.package = true;
    const auto sizes = shot_package::measure_shot_package_sizes(path);
    if (!sizes) return std::unexpected(refused(refusal_of(sizes.error()), sizes.error().message));
    m.pixels = sizes->pixels;
    m.width = sizes->base_width;
    m.height = sizes->base_height;
    return m;
  }
  auto size = header_size(path);
  if (!size && size.error().kind == codecs::DecodeErrorKind::Unsupported && other.size) {
    if (auto o = other.size(path)) size = *o;
  }
  if (!size) return std::unexpected(refused(refusal_of(size.error()), size.error().message));
  m.width = size->first;
  m.height = size->second;
  m.pixels = uint64_t{m.width} * m.height;
  return m;
}

std::expected<Opened, Refused> open(Route route, const Source& source, Use use, uint64_t elsewhere,
                                    const OtherFormats& other, uint64_t also_needs) {
  count(route);
  const std::string what =
      std::string("opening: ") + std::string(route_name(route)) + " " + source.describe();
  const fs::path& path = source.path();
  const auto refuse = [&](Refused r) {
    diag::log(what + " refused: " + r.message);
    return std::unexpected(std::move(r));
  };
  auto measured = measure(source, other);
  if (!measured) return refuse(std::move(measured.error()));
  const Measure& m = *measured;
  if (use == Use::Editor && m.height > kMaxEditorHeight)
    return refuse(refused(Refusal::TooTall, "the picture is " + std::to_string(m.height) + " pixels high"));
  if (!m.package && (m.width > codecs::kMaxDecodedSide || m.height > codecs::kMaxDecodedSide))
    return refuse(refused(Refusal::TooLarge,
                          "image too large: " + std::to_string(m.width) + "x" + std::to_string(m.height)));
  const uint64_t decode_bytes = m.pixels * 4 + m.file_bytes + also_needs;
  if (decode_bytes > codecs::external_decode_budget().total()) {
    return refuse(refused(Refusal::TooLarge, "the pictures need " + mib(decode_bytes) +
                                                 ", past the decoding budget of " +
                                                 mib(codecs::external_decode_budget().total())));
  }
  Opened out;
  out.measured = m;
  // The window's room first: a picture whose window could not open is not
  // decoded. A package's editor holds all its pictures.
  if (use != Use::Copy) {
    const uint64_t bytes = m.package && use == Use::Editor ? window_bytes(use, m.pixels, 1)
                                                           : window_bytes(use, m.width, m.height);
    auto share = take_share(elsewhere, bytes);
    if (!share) return refuse(std::move(share.error()));
    out.share = std::move(*share);
  }
  std::unique_lock<std::mutex> alone;
  if (decode_bytes > kLargeDecodeBytes) alone = std::unique_lock(large_decode());
  if (source.in_memory()) {
    // Bytes in memory have no decoder of their own that reserves: the
    // pixels are set aside here, with the bytes they come from.
    out.decoding = codecs::external_decode_budget().reserve(decode_bytes);
    if (!out.decoding) {
      return refuse(refused(Refusal::TooLarge, "the picture needs " + mib(decode_bytes) +
                                                   ", past the decoding budget of " +
                                                   mib(codecs::external_decode_budget().total())));
    }
    auto decoded = codecs::decode_image_bgra(source.bytes());
    if (!decoded) {
      const Refusal why =
          decoded.error().kind == codecs::DecodeErrorKind::TooLarge ? Refusal::TooLarge : Refusal::Unreadable;
      return refuse(refused(why, decoded.error().message));
    }
    if (decoded->width != m.width || decoded->height != m.height)
      return refuse(refused(Refusal::Unreadable, "the picture is not the size its header states"));
    decoded->reservation = out.decoding;
    out.image = std::move(*decoded);
  } else if (m.package) {
    // Waits while other pictures decode; none when this one could never fit.
    out.decoding = codecs::external_decode_budget().reserve(decode_bytes);
    if (!out.decoding) {
      return refuse(refused(Refusal::TooLarge, "the pictures need " + mib(decode_bytes) +
                                                   ", past the decoding budget of " +
                                                   mib(codecs::external_decode_budget().total())));
    }
    auto loaded = shot_package::load_shot_package(path);
    if (!loaded) return refuse(refused(refusal_of(loaded.error()), loaded.error().message));
    out.package = std::move(*loaded);
  } else {
    // The decoder sets its own memory aside from the same budget before it
    // reads the file, and the picture keeps it.
    auto decoded = codecs::decode_image_bgra_path(
        path, codecs::external_decode_budget(),
        also_needs == 0 ? std::function<uint64_t(const codecs::ImageHeader&)>()
                        : [also_needs](const codecs::ImageHeader&) { return also_needs; });
    if (!decoded && decoded.error().kind == codecs::DecodeErrorKind::Unsupported && other.decode) {
      if (auto o = other.decode(path)) decoded = std::move(*o);
    }
    if (!decoded) {
      const Refusal why =
          decoded.error().kind == codecs::DecodeErrorKind::TooLarge ? Refusal::TooLarge : Refusal::Unreadable;
      return refuse(refused(why, decoded.error().message));
    }
    if (decoded->width == 0 || decoded->height == 0)
      return refuse(refused(Refusal::Unreadable, "empty image"));
    out.image = std::move(*decoded);
  }
  diag::log(what + ": " + std::to_string(m.width) + "x" + std::to_string(m.height) +
            " decoded, window share " + mib(out.share ? out.share->bytes() : 0) + ", windows hold " +
            mib(elsewhere + windows_shared()));
  return out;
}

namespace {

// Frees the pixels and then gives the share back: the share counts them
// until they are gone.
struct SharedHold {
  Share share;
  void operator()(const std::vector<uint8_t>* pixels) const { delete pixels; }
};

}  // namespace

HeldPixels hold_pixels(Opened&& opened) {
  if (!opened.image) return nullptr;
  auto* pixels = new std::vector<uint8_t>(std::move(opened.image->pixels));
  opened.image.reset();
  opened.decoding.reset();
  return HeldPixels(pixels, SharedHold{std::move(opened.share)});
}

const WindowShare* share_of(const HeldPixels& pixels) {
  const SharedHold* hold = std::get_deleter<SharedHold>(pixels);
  return hold ? hold->share.get() : nullptr;
}

std::optional<codecs::DecodedImage> thumbnail(Route route, const fs::path& path, uint32_t box_width,
                                              uint32_t box_height, const OtherFormats& other,
                                              Stalled stalled) {
  ThumbnailWorker worker(route, [route, path, stalled = std::move(stalled)] {
    diag::log("opening: " + std::string(route_name(route)) + " " + path.string() +
              ": not answering, its thumbnail worker given back");
    if (stalled) stalled();
  });
  box_width = std::max(box_width, 1u);
  box_height = std::max(box_height, 1u);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  if (shot_package::is_shot_package_path(path)) {
    // The base picture a row at a time, reduced: never the whole of it.
    PackageLimits limits;
    limits.image.max_pixels = codecs::kMaxReducedPixels;
    auto preview = shot_package::load_shot_package_preview(path, limits, box_width, box_height);
    if (!preview || preview->width == 0 || preview->height == 0) return std::nullopt;
    codecs::DecodedImage out;
    out.width = preview->width;
    out.height = preview->height;
    out.pixels = std::move(preview->pixels);
    for (size_t i = 0; i + 3 < out.pixels.size(); i += 4) std::swap(out.pixels[i], out.pixels[i + 2]);
    diag::log("opening: " + std::string(route_name(route)) + " " + path.string() + ": thumbnail " +
              std::to_string(out.width) + "x" + std::to_string(out.height));
    return out;
  }
  auto decoded = codecs::decode_image_bgra_path_reduced(path, [&](const codecs::ImageHeader& h) {
    const double fit = std::min(
        {1.0, double(box_width) / std::max(h.width, 1u), double(box_height) / std::max(h.height, 1u)});
    const auto need = [fit](uint32_t side) {
      return static_cast<uint32_t>(std::max(1.0, std::ceil(double(side) * fit)));
    };
    return codecs::reduction_factor(h.width, h.height, need(h.width), need(h.height), uint64_t{1} << 24);
  });
  if (decoded) {
    diag::log("opening: " + std::string(route_name(route)) + " " + path.string() + ": thumbnail " +
              std::to_string(decoded->width) + "x" + std::to_string(decoded->height));
    return std::move(*decoded);
  }
  if (decoded.error().kind != codecs::DecodeErrorKind::Unsupported || !other.decode) return std::nullopt;
  // Other formats through the toolkit's reader, which decodes them whole:
  // only pictures of an ordinary size.
  if (other.size) {
    const auto size = other.size(path);
    if (!size || uint64_t{size->first} * size->second > (uint64_t{1} << 24)) return std::nullopt;
  }
  return other.decode(path);
}

unsigned usable_cpus() { return orvel_base::usable_cores(); }

unsigned thumbnail_workers_busy() {
  std::lock_guard lock(workers().mutex);
  return workers().busy;
}

unsigned thumbnail_workers_peak() {
  std::lock_guard lock(workers().mutex);
  return workers().peak;
}

unsigned thumbnail_workers_stalled() {
  std::lock_guard lock(workers().mutex);
  return workers().stalled;
}

}  // namespace orvel_app::opening
