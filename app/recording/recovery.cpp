#include "app/recording/recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "base/byte_order.hpp"
#include "base/movie_box.hpp"
#include "base/text.hpp"
#include "core/session_writer.hpp"
#include "core/timeline.hpp"

namespace orvel_app::recovery {

namespace fs = std::filesystem;
using orvel_core::TrackEntry;
using orvel_core::TrackKind;

namespace {

constexpr uint32_t kDefaultWidth = 1920;
constexpr uint32_t kDefaultHeight = 1080;

// ---------------------------------------------------------------------------
// Active bundles

std::mutex g_active_mutex;
std::multiset<fs::path> g_active;  // canonical forms, one per mark

// One spelling per folder, so "a/../b.pelmora" and an absolute path agree.
fs::path active_key(const fs::path& bundle) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(fs::absolute(bundle, ec), ec);
  if (ec) key = fs::absolute(bundle, ec).lexically_normal();
  if (key.filename().empty()) key = key.parent_path();
  return key;
}

// ---------------------------------------------------------------------------
// Movie boxes

// Where box bytes come from: a span in memory or a file read piece by piece.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Fills `out` from `offset`; false when that many bytes are not there.
  virtual bool read(uint64_t offset, std::span<uint8_t> out) const = 0;
};

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
};

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset > size_ || out.size() > size_ - offset) return false;
    size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

using orvel_base::bytes::be32;

// The reader `orvel_base::movie::read_box_header` takes, over `src`.
auto read_from(const ByteSource& src) {
  return [&src](uint64_t offset, uint8_t* out, size_t n) { return src.read(offset, std::span(out, n)); };
}

// Containers nest a handful of levels in real movies; deeper is a damaged or hostile file.
constexpr int kMaxBoxDepth = 16;
constexpr uint64_t kTkhdMinSize = 92;

bool is_container(const uint8_t* type) {
  static constexpr std::array<std::string_view, 6> kContainers = {"moov", "trak", "mdia",
                                                                  "minf", "stbl", "edts"};
  const std::string_view t(reinterpret_cast<const char*>(type), 4);
  return std::find(kContainers.begin(), kContainers.end(), t) != kContainers.end();
}

// The track-header search over the boxes in [begin, end).
std::optional<std::pair<uint32_t, uint32_t>> find_dimensions(const ByteSource& src, uint64_t begin,
                                                             uint64_t end, int depth) {
  uint64_t pos = begin;
  while (pos < end) {
    auto box = orvel_base::movie::read_box_header(pos, end, read_from(src));
    if (!box) return std::nullopt;
    const uint64_t size = box->size;
    const uint8_t* type = reinterpret_cast<const uint8_t*>(box->type);
    // A box shorter than its own header or longer than what holds it cannot be walked.
    if (size < box->header || size > end - pos) return std::nullopt;

    if (std::memcmp(type, "tkhd", 4) == 0 && size >= kTkhdMinSize) {
      uint8_t version = 0;
      if (!src.read(pos + 8, std::span(&version, 1))) return std::nullopt;
      const uint64_t at = version == 1 ? 96 : 84;
      std::array<uint8_t, 8> wh{};
      if (at + wh.size() <= size && src.read(pos + at, wh)) {
        const uint32_t w = be32(wh.data());
        const uint32_t h = be32(wh.data() + 4);
        if (w > 0x1FFFF && h > 0x1FFFF) return std::pair{w >> 16, h >> 16};
      }
    } else if (is_container(type) && depth < kMaxBoxDepth) {
      if (auto found = find_dimensions(src, pos + box->header, pos + size, depth + 1)) return found;
    }
    pos += size;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// WAV

using orvel_base::bytes::le32;
using orvel_base::bytes::put_le32;

bool pwrite_all(int fd, const uint8_t* data, size_t len, uint64_t offset) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pwrite(fd, data + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A chunk size field holds 32 bits; a longer file says as much as it can.
uint32_t clamp_u32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

constexpr uint64_t kWavHeaderBytes = 44;
// Chunks before "data" are a few; a file with more is not walked further.
constexpr int kMaxWavChunks = 64;

// The offset of the "data" chunk header, walking the chunks after "WAVE".
std::optional<uint64_t> find_data_chunk(int fd, uint64_t file_size) {
  const FileSource src(fd, file_size);
  uint64_t pos = 12;
  for (int i = 0; i < kMaxWavChunks && file_size - pos >= 8; ++i) {
    std::array<uint8_t, 8> head{};
    if (!src.read(pos, head)) return std::nullopt;
    if (std::memcmp(head.data(), "data", 4) == 0) return pos;
    const uint64_t body = le32(head.data() + 4);
    const uint64_t next = pos + 8 + body + (body & 1);  // chunks are padded to even sizes
    if (next > file_size) return std::nullopt;
    pos = next;
  }
  return std::nullopt;
}

std::string file_name_or(const fs::path& path, std::string_view fallback) {
  const std::string name = path.filename().native();
  return orvel_base::text::is_valid_utf8(name) ? name : std::string(fallback);
}

bool exists_nofollow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Walks the top-level boxes: a movie starts with "ftyp"; it holds samples
// once a whole "moof" is followed by a whole "mdat" (a fragment the crash
// did not cut), or a whole "mdat" with bytes sits beside a "moov" (a movie
// finished the ordinary way). None when the file is not such a movie.
std::optional<bool> top_level_samples(const ByteSource& src) {
  uint64_t pos = 0;
  bool first = true;
  bool moof = false;
  bool moov = false;
  bool plain_mdat = false;
  while (auto box = orvel_base::movie::read_box_header(pos, src.size(), read_from(src))) {
    const std::string_view type = box->type_name();
    const uint64_t size = box->size;
    const uint64_t header = box->header;
    if (first && type != "ftyp") return std::nullopt;
    first = false;
    if (size < header || size > src.size() - pos) break;  // cut by the crash
    if (type == "moof") moof = true;
    if (type == "moov") moov = true;
    if (type == "mdat" && size > header) {
      if (moof) return true;
      plain_mdat = true;
    }
    if (type != "mdat" && type != "moof") moof = false;
    pos += size;
  }
  if (first) return std::nullopt;
  return moov && plain_mdat;
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::pair<uint32_t, uint32_t>> movie_dimensions(std::span<const uint8_t> bytes) {
  SpanSource src(bytes);
  return find_dimensions(src, 0, src.size(), 0);
}

std::optional<bool> movie_file_has_samples(const fs::path& movie) {
  const int fd = ::open(movie.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<bool> found;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    FileSource src(fd, static_cast<uint64_t>(st.st_size));
    found = top_level_samples(src);
  }
  ::close(fd);
  return found;
}

std::optional<std::pair<uint32_t, uint32_t>> movie_file_dimensions(const fs::path& movie) {
  const int fd = ::open(movie.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::pair<uint32_t, uint32_t>> found;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    FileSource src(fd, static_cast<uint64_t>(st.st_size));
    found = find_dimensions(src, 0, src.size(), 0);
  }
  ::close(fd);
  return found;
}

void repair_wav_header(const fs::path& wav) {
  const int fd = ::open(wav.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < kWavHeaderBytes) {
    ::close(fd);
    return;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  FileSource src(fd, size);
  std::array<uint8_t, 12> riff{};
  if (!src.read(0, riff) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    ::close(fd);
    return;
  }
  std::array<uint8_t, 4> field{};
  put_le32(field.data(), clamp_u32(size - 8));
  if (!pwrite_all(fd, field.data(), field.size(), 4)) {
    ::close(fd);
    return;
  }
  // The canonical header has its data chunk at 36; others (extensible
  // formats, extra chunks) are walked.
  std::optional<uint64_t> data;
  std::array<uint8_t, 4> id{};
  if (src.read(36, id) && std::memcmp(id.data(), "data", 4) == 0) {
    data = 36;
  } else {
    data = find_data_chunk(fd, size);
  }
  if (data) {
    put_le32(field.data(), clamp_u32(size - (*data + 8)));
    (void)pwrite_all(fd, field.data(), field.size(), *data + 4);
  }
  ::close(fd);
}

std::vector<IncompleteRecording> find_incomplete_recordings() {
  return find_incomplete_recordings_in(library::recordings_dir());
}

std::vector<IncompleteRecording> find_incomplete_recordings_in(const fs::path& folder) {
  std::vector<IncompleteRecording> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().native();
    std::error_code dir_ec;
    if (!fs::is_directory(path, dir_ec) || !project::is_project_bundle_name(name)) continue;
    if (is_active_bundle(path)) continue;
    if (exists_nofollow(path / orvel_core::kSessionFileName)) {
      if (exists_nofollow(path / kLockFileName)) (void)clear_recording_lock(path);
      continue;
    }
    if (!orvel_core::session::resolve_track_path(path, {}, TrackKind::Screen)) continue;
    const auto modified = library::modified_time(path);
    if (!modified) continue;
    uint64_t size = library::dir_size(path);
    // The room a killed take had set aside for its closing writes is no
    // part of what it recorded.
    if (struct stat st{}; ::lstat((path / ".reserve").c_str(), &st) == 0 && S_ISREG(st.st_mode))
      size -= std::min(size, static_cast<uint64_t>(st.st_size));
    if (size < kMinUnlockedBytes && !exists_nofollow(path / kLockFileName)) continue;
    found.push_back(IncompleteRecording{path, name, project::peek_event_duration_ms(path), *modified, size});
  }
  std::stable_sort(
      found.begin(), found.end(),
      [](const IncompleteRecording& a, const IncompleteRecording& b) { return a.modified > b.modified; });
  for (const IncompleteRecording& r : found) library::note_listed(r.path);
  return found;
}

std::expected<fs::path, std::string> recover_recording(const fs::path& bundle,
                                                       std::vector<std::string>* left_out) {
  std::error_code ec;
  if (!fs::is_directory(bundle, ec)) return std::unexpected("not a valid recording directory");
  if (is_active_bundle(bundle)) return std::unexpected("this recording is still in progress");
  if (exists_nofollow(bundle / orvel_core::kSessionFileName)) {
    (void)clear_recording_lock(bundle);
    return bundle;
  }

  orvel_core::SessionManifest manifest;
  manifest.canvas_width = kDefaultWidth;
  manifest.canvas_height = kDefaultHeight;
  // A movie cut before its first fragment plays nothing; it stays in the
  // folder but out of the take, and the caller hears of it.
  auto playable = [&](const fs::path& movie) {
    if (movie_file_has_samples(movie) != false) return true;
    if (left_out != nullptr) left_out->push_back(file_name_or(movie, movie.filename().string()));
    return false;
  };
  if (auto screen = orvel_core::session::resolve_track_path(bundle, {}, TrackKind::Screen);
      screen && playable(*screen)) {
    if (auto size = movie_file_dimensions(*screen)) {
      manifest.canvas_width = size->first;
      manifest.canvas_height = size->second;
    }
    manifest.tracks.push_back(TrackEntry{TrackKind::Screen, file_name_or(*screen, "screen.mov")});
  }
  if (auto camera = orvel_core::session::resolve_track_path(bundle, {}, TrackKind::Camera);
      camera && playable(*camera)) {
    manifest.tracks.push_back(TrackEntry{TrackKind::Camera, file_name_or(*camera, "camera.mov")});
  }
  static constexpr std::pair<TrackKind, std::string_view> kAudio[] = {{TrackKind::Mic, "audio_mic.wav"},
                                                                      {TrackKind::System, "audio_sys.wav"}};
  for (const auto& [kind, file] : kAudio) {
    const fs::path wav = bundle / file;
    if (!fs::exists(wav, ec)) continue;
    repair_wav_header(wav);
    manifest.tracks.push_back(TrackEntry{kind, std::string(file)});
  }
  if (manifest.tracks.empty()) return std::unexpected("no tracks found; cannot recover");
  manifest.capture_rect = {0, 0, static_cast<double>(manifest.canvas_width),
                           static_cast<double>(manifest.canvas_height)};

  // The room a take sets aside for its closing writes is given back.
  ::unlink((bundle / ".reserve").c_str());
  auto written = orvel_core::write_session_file(bundle, orvel_core::encode_session_json(manifest));
  if (!written) return std::unexpected(written.error().cause().value_or(written.error().text()));
  (void)clear_recording_lock(bundle);
  return bundle;
}

std::expected<void, std::string> discard_incomplete(const fs::path& bundle) {
  fs::path name = bundle.filename();
  if (name.empty()) name = bundle.parent_path().filename();
  if (!project::is_project_bundle_name(name.native()))
    return std::unexpected("can only discard Glimara projects");
  if (is_active_bundle(bundle)) return std::unexpected("this recording is still in progress");
  if (exists_nofollow(bundle / orvel_core::kSessionFileName)) {
    return std::unexpected("finished recordings should be deleted from Recents");
  }
  auto removed = library::remove_bundle_tree(bundle);
  if (!removed) return std::unexpected(removed.error().text());
  return {};
}

// ---------------------------------------------------------------------------

ActiveBundle::ActiveBundle(fs::path bundle) : bundle_(std::move(bundle)) { mark_active_bundle(bundle_); }

ActiveBundle::~ActiveBundle() {
  if (!bundle_.empty()) unmark_active_bundle(bundle_);
}

ActiveBundle::ActiveBundle(ActiveBundle&& other) noexcept : bundle_(std::exchange(other.bundle_, {})) {}

ActiveBundle& ActiveBundle::operator=(ActiveBundle&& other) noexcept {
  if (this != &other) {
    if (!bundle_.empty()) unmark_active_bundle(bundle_);
    bundle_ = std::exchange(other.bundle_, {});
  }
  return *this;
}

void mark_active_bundle(const fs::path& bundle) {
  fs::path key = active_key(bundle);
  std::lock_guard lock(g_active_mutex);
  g_active.insert(std::move(key));
}

void unmark_active_bundle(const fs::path& bundle) {
  const fs::path key = active_key(bundle);
  std::lock_guard lock(g_active_mutex);
  if (auto it = g_active.find(key); it != g_active.end()) g_active.erase(it);
}

bool is_active_bundle(const fs::path& bundle) {
  const fs::path key = active_key(bundle);
  std::lock_guard lock(g_active_mutex);
  return g_active.contains(key);
}

}  // namespace orvel_app::recovery
