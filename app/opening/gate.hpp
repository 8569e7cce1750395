// The one way from a file, a package or a picture's bytes to pixels.
// Whatever asks (a link, Open, Restore, a drop, History, the recent-shots
// panel, the clipboard, an editor's image overlay), a picture is
// measured from its headers, and both what decoding it takes and what the
// window that will show it holds are set aside before a byte is decoded.
// Large pictures decode one at a time. The window keeps its share of the
// windows budget for as long as it stands and gives it back when it goes, so
// the budget counts the windows really open, whichever way they came.
//
// Thumbnails come through here too, and never decode a whole picture: they
// decode reduced, on at most as many threads as the process has CPUs.
//
// Any thread, unless said otherwise.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/document/shot_package.hpp"
#include "codecs/decode.hpp"

namespace orvel_app::opening {

// Every way a picture from a file reaches the screen or the clipboard.
enum class Route : uint8_t {
  Link,                   // a glimara: link naming a file (pin, open, overlay, open-file)
  Open,                   // the editor's Open
  Restore,                // a document kept at the last quit, restored
  Drop,                   // files dropped on the capture bar
  RecentShot,             // a shot opened from the capture bar's recent shots
  HistoryAnnotate,        // History: Annotate
  HistoryCopy,            // History: Copy
  HistoryPin,             // History: Pin
  HistoryPresent,         // History: show the shot again
  RestoreRecentlyClosed,  // the restore-recently-closed link
  HistoryThumbnail,       // a row's thumbnail in History
  RecentThumbnail,        // a thumbnail of the capture bar's recent shots
  Clipboard,              // a picture pasted from the clipboard by a link
  OverlayFile,            // an image overlay added to a shot from a file (or replaced)
  OverlayPaste,           // an image overlay pasted into an editor
};
inline constexpr size_t kRouteCount = 15;

// "link", "open", "restore", …: the route's name in the log.
std::string_view route_name(Route route);
// How many times a route asked the gate since the process started.
uint64_t times_asked(Route route);

// What the picture will be held by once decoded.
enum class Use : uint8_t {
  Editor,        // an editor: the picture and an eighth more to draw it with
  Pin,           // a pin: the picture while it is prepared, then what the pin keeps
  Overlay,       // a quick-access overlay: the picture
  Copy,          // nothing stays: the picture goes to the clipboard
  ImageOverlay,  // laid over a shot in an editor: the picture, for as long as
                 // anything there (its undo steps too) keeps it
};

enum class Refusal : uint8_t {
  Unreadable,     // not a picture or package that can be read
  TooManyLayers,  // a package naming more layers than an editor takes
  TooLarge,       // past what decoding may take
  TooTall,        // higher than an editor takes
  WindowsFull,    // the open windows hold what they may
};

struct Refused {
  Refusal why = Refusal::Unreadable;
  std::string message;  // for the log
};

// A picture as its headers describe it.
struct Measure {
  bool package = false;
  uint64_t pixels = 0;  // all the distinct pictures (a package's base, captures, overlays)
  uint32_t width = 0;   // the picture shown (a package's base)
  uint32_t height = 0;
  uint64_t file_bytes = 0;
};

// A window's share of the windows budget: held by the window (inside the
// shot it shows) and given back when the last holder goes.
class WindowShare {
 public:
  explicit WindowShare(uint64_t bytes) : bytes_(bytes) {}
  WindowShare(const WindowShare&) = delete;
  WindowShare& operator=(const WindowShare&) = delete;
  ~WindowShare();
  uint64_t bytes() const { return bytes_.load(); }
  // A window that keeps less than was set aside (a pin, once packed) gives
  // the rest back.
  void shrink_to(uint64_t bytes) const;

 private:
  mutable std::atomic<uint64_t> bytes_;
};
using Share = std::shared_ptr<const WindowShare>;

// The windows budget: what the windows that show pictures hold together.
// 640 MiB, or the mebibytes GLIMARA_WINDOWS_BUDGET_MIB names (a machine
// with little memory; the tests).
uint64_t windows_budget();
// What the shares alive hold together.
uint64_t windows_shared();
// The bytes a window of `use` holds for a picture of `width` x `height`.
uint64_t window_bytes(Use use, uint64_t width, uint64_t height);
constexpr uint32_t kMaxEditorHeight = 16384;

// Sets `bytes` aside when the windows holding no share (`elsewhere`, as
// counted on the UI thread) and the shares leave room for them.
std::expected<Share, Refused> take_share(uint64_t elsewhere, uint64_t bytes);

// For a picture already in memory (the clipboard's), `width` x `height`:
// counts the route and takes its window's share.
std::expected<Share, Refused> admit(Route route, Use use, uint32_t width, uint32_t height,
                                    uint64_t elsewhere);

// Reads the size of pictures in formats the project's decoder does not read
// (through the toolkit's readers), and decodes them. Either may be empty.
struct OtherFormats {
  std::function<std::optional<std::pair<uint32_t, uint32_t>>(const std::filesystem::path&)> size;
  std::function<std::optional<orvel_codecs::DecodedImage>(const std::filesystem::path&)> decode;
};

// Where a picture comes from: a file (a picture or a package), or the
// encoded bytes of a picture already in memory (the clipboard's), which the
// caller keeps for as long as the gate reads them.
class Source {
 public:
  Source(std::filesystem::path path) : path_(std::move(path)) {}
  Source(const char* path) : path_(path) {}
  static Source of_bytes(std::span<const uint8_t> bytes) {
    Source s{std::filesystem::path()};
    s.bytes_ = bytes;
    s.in_memory_ = true;
    return s;
  }
  bool in_memory() const { return in_memory_; }
  const std::filesystem::path& path() const { return path_; }
  std::span<const uint8_t> bytes() const { return bytes_; }
  // The path, or "bytes" with their count: for the log.
  std::string describe() const;

 private:
  std::filesystem::path path_;
  std::span<const uint8_t> bytes_;
  bool in_memory_ = false;
};

// Measures a picture from its headers: a file only when it is a regular
// one; a package by its pictures' headers; an image by its own.
std::expected<Measure, Refused> measure(const Source& source, const OtherFormats& other = {});

// A picture through the gate: its pixels, and the share its window holds.
struct Opened {
  Measure measured;
  std::optional<LoadedShotPackage> package;
  std::optional<orvel_codecs::DecodedImage> image;
  Share share;  // none for Use::Copy
  // What decoding set aside, kept until the pixels are with their window.
  std::shared_ptr<const void> decoding;
};

// Measures, sets aside the share and the decoding memory, decodes (one
// large picture at a time) and hands the pixels over. `elsewhere` as for
// take_share. `also_needs`: what the caller takes beside the pictures while
// it works on them (a thumbnail composed of a package), reserved with the
// decoding memory. Logs the route and what it decided.
std::expected<Opened, Refused> open(Route route, const Source& source, Use use, uint64_t elsewhere,
                                    const OtherFormats& other = {}, uint64_t also_needs = 0);

// Shared, never-changed BGRA rows, as the windows hold them.
using HeldPixels = std::shared_ptr<const std::vector<uint8_t>>;
// The opened image's pixels handed over without a copy, holding the share
// for as long as any holder keeps them (an editor's undo steps, an output
// being written): for a picture inside a window that counts no share of
// its own (an image overlay). The decoding memory is given back: the share
// counts the pixels from here on. None without an image.
HeldPixels hold_pixels(Opened&& opened);
// The share pixels made by hold_pixels carry; null for any others.
const WindowShare* share_of(const HeldPixels& pixels);

// Called once, on another thread, when a thumbnail's worker was given up
// because its thread made no progress for kWorkerStallLimit (a file whose
// folder stopped answering): the thumbnail still comes, later, if it can.
using Stalled = std::function<void()>;

// A thumbnail no larger than `box_width` x `box_height` (aspect kept, BGRA
// straight alpha), decoded reduced: a package's base picture or an image.
// Waits for one of the thumbnail workers (as many as the process has CPUs).
// None when it cannot be read; `other` for formats the decoder does not read.
std::optional<orvel_codecs::DecodedImage> thumbnail(Route route, const std::filesystem::path& path,
                                                    uint32_t box_width, uint32_t box_height,
                                                    const OtherFormats& other = {}, Stalled stalled = {});

// How long a worker's thread may go without running or waiting to run (held
// in the kernel by a folder that does not answer, or waiting on something
// else) before its worker is given back for others. The thread goes on by
// itself, counted no more.
inline constexpr std::chrono::milliseconds kWorkerStallLimit{1000};

// One of the thumbnail workers, held while it lives (waits for one to come
// free): for a thumbnail made another way than `thumbnail`. Given back
// early, and `stalled` called, when its thread stalls.
class ThumbnailWorker {
 public:
  explicit ThumbnailWorker(Route route, Stalled stalled = {});
  ~ThumbnailWorker();
  ThumbnailWorker(const ThumbnailWorker&) = delete;
  ThumbnailWorker& operator=(const ThumbnailWorker&) = delete;

  struct Holder;

 private:
  std::unique_ptr<Holder> holder_;
};

// The CPUs this process may run on (its affinity), at least 1.
unsigned usable_cpus();
// Thumbnail workers at work now, and the most that ever were at once.
unsigned thumbnail_workers_busy();
unsigned thumbnail_workers_peak();
// Threads whose worker was given up and that have not ended yet.
unsigned thumbnail_workers_stalled();

}  // namespace orvel_app::opening
