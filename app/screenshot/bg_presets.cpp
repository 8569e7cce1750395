#include "app/screenshot/bg_presets.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/diag.hpp"
#include "app/document/background_json.hpp"
#include "app/document/look_json.hpp"
#include "app/settings/settings.hpp"
#include "base/text.hpp"
#include "core/files.hpp"

namespace orvel_app::shot_bg_preset {

namespace fs = std::filesystem;
namespace json = orvel_core::json;

namespace {

constexpr std::array<std::string_view, 7> kLastFields{"preset_id", "bg",        "canvas_radius", "out_size",
                                                      "watermark", "transform", "three_d"};
constexpr std::array<std::string_view, 9> kPresetFields{
    "id", "name", "created_ms", "bg", "canvas_radius", "out_size", "watermark", "transform", "three_d"};
constexpr std::array<std::string_view, 2> kIndexFields{"default_id", "last"};

// How often creation moves to the next millisecond id when the file is taken.
constexpr int kIdAttempts = 4096;

PresetError io_error(std::error_code code) { return PresetError{code, {}}; }

uint64_t now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string hex_id(uint64_t ms) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[ms & 0xF]);
    ms >>= 4;
  } while (ms != 0);
  return "s" + digits;
}

// --- Reading -----------------------------------------------------------------

// The block readers shared by a look and a preset; `reader` holds either.
template <class Record>
json::Result<void> read_look_fields(const json::RecordReader& reader, Record& out) {
  if (const json::Value* v = reader.get("bg")) {
    auto bg = deserialize_background_style(*v);
    if (!bg) return std::unexpected(bg.error());
    out.bg = std::move(*bg);
  }
  if (const json::Value* v = reader.get("canvas_radius")) {
    auto r = json::read_f32(*v);
    if (!r) return std::unexpected(r.error());
    out.canvas_radius = *r;
  }
  if (const json::Value* v = reader.get("out_size")) {
    auto size = orvel_core::deserialize_out_size(*v);
    if (!size) return std::unexpected(size.error());
    out.out_size = *size;
  }
  if (const json::Value* v = reader.get("watermark")) {
    auto wm = deserialize_watermark(*v);
    if (!wm) return std::unexpected(wm.error());
    out.watermark = std::move(*wm);
  }
  if (const json::Value* v = reader.get("transform")) {
    auto t = deserialize_transform(*v);
    if (!t) return std::unexpected(t.error());
    out.transform = *t;
  }
  if (const json::Value* v = reader.get("three_d")) {
    auto d = deserialize_shot3d(*v);
    if (!d) return std::unexpected(d.error());
    out.three_d = *d;
  }
  return {};
}

json::Result<std::optional<std::string>> read_opt_string(const json::Value* v) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto s = json::read_string(*v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

json::Result<ShotBgLast> read_last(const json::Value& value) {
  auto reader = json::RecordReader::open(value, kLastFields, "struct ShotBgLast");
  if (!reader) return std::unexpected(reader.error());
  ShotBgLast last;
  auto id = read_opt_string(reader->get("preset_id"));
  if (!id) return std::unexpected(id.error());
  last.preset_id = std::move(*id);
  if (auto r = read_look_fields(*reader, last); !r) return std::unexpected(r.error());
  return last;
}

// --- Writing -------------------------------------------------------------------

template <class Record>
void write_look_fields(json::Writer& w, const Record& r) {
  if (r.bg) serialize_background_style(w, "bg", r.bg);
  if (r.canvas_radius != 0.0f) {
    w.key("canvas_radius");
    w.f32(r.canvas_radius);
  }
  if (r.out_size) orvel_core::serialize_out_size_field(w, r.out_size);
  if (r.watermark) serialize_watermark_field(w, r.watermark);
  if (!r.transform.is_identity()) serialize_transform_field(w, r.transform);
  if (r.three_d) serialize_shot3d(w, "three_d", r.three_d);
}

void write_last(json::Writer& w, const ShotBgLast& last) {
  w.begin_object();
  if (last.preset_id) {
    w.key("preset_id");
    w.string(*last.preset_id);
  }
  write_look_fields(w, last);
  w.end_object();
}

std::error_code make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec;
}

bool equal_ascii_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string unique_name(const std::string& base, const std::vector<std::string>& taken) {
  auto is_free = [&](std::string_view candidate) {
    return std::none_of(taken.begin(), taken.end(),
                        [&](const std::string& t) { return equal_ascii_folded(t, candidate); });
  };
  if (is_free(base)) return base;
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (is_free(candidate)) return candidate;
  }
  return base + " " + std::to_string(now_ms());
}

}  // namespace

bool is_valid_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 17 || id[0] != 's') return false;
  return std::all_of(id.begin() + 1, id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string serialize_index(const ShotBgPresetIndex& index) {
  json::Writer w;
  w.begin_object();
  w.key("default_id");
  if (index.default_id) {
    w.string(*index.default_id);
  } else {
    w.null();
  }
  if (index.last) {
    w.key("last");
    write_last(w, *index.last);
  }
  w.end_object();
  return w.take();
}

std::string serialize_preset(const ShotBgPreset& preset) {
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.string(preset.id);
  w.key("name");
  w.string(preset.name);
  w.key("created_ms");
  w.u64(preset.created_ms);
  write_look_fields(w, preset);
  w.end_object();
  return w.take();
}

json::Result<ShotBgPresetIndex> parse_index(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(root.error());
  auto reader = json::RecordReader::open(*root, kIndexFields, "struct ShotBgPresetIndex");
  if (!reader) return std::unexpected(reader.error());
  ShotBgPresetIndex index;
  auto id = read_opt_string(reader->get("default_id"));
  if (!id) return std::unexpected(id.error());
  index.default_id = std::move(*id);
  if (const json::Value* v = reader->get("last"); v && !v->is_null()) {
    auto last = read_last(*v);
    if (!last) return std::unexpected(last.error());
    index.last = std::move(*last);
  }
  return index;
}

json::Result<ShotBgPreset> parse_preset(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(root.error());
  auto reader = json::RecordReader::open(*root, kPresetFields, "struct ShotBgPreset");
  if (!reader) return std::unexpected(reader.error());
  ShotBgPreset preset;
  for (auto [key, field] : {std::pair{"id", &preset.id}, std::pair{"name", &preset.name}}) {
    const json::Value* v = reader->get(key);
    if (!v) return std::unexpected(reader->missing(key));
    auto s = json::read_string(*v);
    if (!s) return std::unexpected(s.error());
    *field = std::move(*s);
  }
  if (const json::Value* v = reader->get("created_ms")) {
    auto ms = json::read_u64(*v);
    if (!ms) return std::unexpected(ms.error());
    preset.created_ms = *ms;
  }
  if (auto r = read_look_fields(*reader, preset); !r) return std::unexpected(r.error());
  return preset;
}

ShotBgLast look_from_preset(const ShotBgPreset& preset) {
  return ShotBgLast{preset.id,        preset.bg,        preset.canvas_radius, preset.out_size,
                    preset.watermark, preset.transform, preset.three_d};
}

namespace {

// Which version of a file: a write replaces it by rename, so its inode,
// size or time change.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The index is read on every capture that applies the default look: each
// folder's is kept, parsed, until the file changes.
struct IndexCache {
  std::mutex mutex;
  std::map<fs::path, std::pair<FileStamp, ShotBgPresetIndex>> by_folder;
};

IndexCache& index_cache() {
  static IndexCache cache;
  return cache;
}

ShotBgPresetIndex read_index_file(const fs::path& file) {
  auto text = orvel_core::files::read_all(file, kMaxStoreFileBytes);
  if (!text) {
    if (text.error() != std::errc::no_such_file_or_directory)
      diag::log("background presets: " + file.string() + " not read: " + text.error().message());
    return {};
  }
  auto index = parse_index(*text);
  if (!index) {
    diag::log("background presets: " + file.string() + " not read: " + index.error().text());
    return {};
  }
  return std::move(*index);
}

ShotBgPresetIndex read_index_in(const fs::path& folder) {
  const fs::path file = folder / kIndexName;
  const std::optional<FileStamp> stamp = stamp_of(file);
  if (!stamp) return {};
  IndexCache& cache = index_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.by_folder.find(folder); it != cache.by_folder.end() && it->second.first == *stamp)
      return it->second.second;
  }
  ShotBgPresetIndex index = read_index_file(file);
  // A file that changed while it was read is read again next time.
  if (stamp_of(file) == stamp) {
    std::lock_guard lock(cache.mutex);
    cache.by_folder.insert_or_assign(folder, std::pair{*stamp, index});
  }
  return index;
}

PresetResult write_index_in(const fs::path& folder, const ShotBgPresetIndex& index) {
  if (auto ec = make_folder(folder)) return std::unexpected(io_error(ec));
  if (auto ec = orvel_core::files::write_atomic(folder / kIndexName, serialize_index(index))) {
    return std::unexpected(io_error(ec));
  }
  return {};
}

// The index's record of the last look, written as it stands now.
PresetResult record_last_in(const fs::path& folder, const ShotBgLast& look) {
  ShotBgPresetIndex index = read_index_in(folder);
  if (index.last == look) return {};
  index.last = look;
  return write_index_in(folder, index);
}

// Looks waiting to be recorded, the newest for each folder, and the thread
// that writes them. The thread runs while there is something to write, so
// that an editor left alone holds no thread for it.
class LookWriter {
 public:
  void record(const fs::path& folder, const ShotBgLast& look) {
    std::lock_guard lock(mutex_);
    waiting_.insert_or_assign(folder, look);
    if (writing_) return;
    writing_ = true;
    // The last thread has said it is done and only has to return.
    if (thread_.joinable()) thread_.join();
    thread_ = std::jthread([this] {
      (void)pthread_setname_np(pthread_self(), "orvel-look-save");
      run();
    });
  }

  void finish() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return !writing_; });
  }

  // At exit what was recorded still reaches the disk.
  ~LookWriter() {
    finish();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    while (true) {
      std::unique_lock lock(mutex_);
      if (waiting_.empty()) {
        writing_ = false;
        done_.notify_all();
        return;
      }
      auto next = waiting_.extract(waiting_.begin());
      lock.unlock();
      (void)record_last_in(next.key(), next.mapped());
    }
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::map<fs::path, ShotBgLast> waiting_;
  bool writing_ = false;
  std::jthread thread_;
};

LookWriter& look_writer() {
  // The cache the writer's thread reads through is made first, so that it
  // is gone only after the writer at exit.
  (void)index_cache();
  static LookWriter writer;
  return writer;
}

}  // namespace

ShotBgPresetIndex load_index_in(const fs::path& folder) {
  finish_remembering();
  return read_index_in(folder);
}

PresetResult save_index_in(const fs::path& folder, const ShotBgPresetIndex& index) {
  finish_remembering();
  return write_index_in(folder, index);
}

std::optional<ShotBgPreset> read_preset_file(const fs::path& path) {
  auto text = orvel_core::files::read_all(path, kMaxStoreFileBytes);
  if (!text) return std::nullopt;
  auto preset = parse_preset(*text);
  if (!preset) return std::nullopt;
  return std::move(*preset);
}

std::optional<ShotBgPreset> load_preset_in(const fs::path& folder, std::string_view id) {
  if (!is_valid_id(id)) return std::nullopt;
  return read_preset_file(folder / (std::string(id) + ".json"));
}

std::vector<ShotBgPreset> list_presets_in(const fs::path& folder) {
  std::vector<ShotBgPreset> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (name == kIndexName) continue;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    if (auto preset = read_preset_file(it->path())) out.push_back(std::move(*preset));
  }
  std::stable_sort(out.begin(), out.end(), [](const ShotBgPreset& a, const ShotBgPreset& b) {
    if (a.created_ms != b.created_ms) return a.created_ms > b.created_ms;
    return a.name < b.name;
  });
  return out;
}

std::expected<ShotBgPreset, PresetError> create_preset_in(
    const fs::path& folder, std::string_view name, const std::optional<BackgroundStyle>& bg,
    const std::optional<orvel_core::OutSize>& out_size, const std::optional<ShotWatermark>& watermark,
    const ShotTransform& transform, const std::optional<Shot3d>& three_d, float canvas_radius) {
  if (auto ec = make_folder(folder)) return std::unexpected(io_error(ec));
  std::vector<std::string> taken;
  for (const ShotBgPreset& p : list_presets_in(folder)) taken.push_back(p.name);
  const uint64_t id_ms = now_ms();
  std::string base(orvel_base::text::trim_unicode(name));
  if (base.empty()) base = "Preset";

  ShotBgPreset preset;
  preset.name = unique_name(base, taken);
  preset.created_ms = now_ms();
  preset.bg = bg;
  preset.canvas_radius = bg ? 0.0f : canvas_radius;
  preset.out_size = out_size;
  preset.watermark = watermark;
  preset.transform = transform;
  preset.three_d = three_d;
  // A taken id (another preset made in the same millisecond) moves on to the
  // next free millisecond, so no preset ever replaces another.
  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    preset.id = hex_id(id_ms + static_cast<uint64_t>(attempt));
    // Written whole under a hidden name first, then given its own: file_exists
    // means another preset already holds the id.
    const std::error_code ec =
        orvel_core::files::write_new(folder / (preset.id + ".json"), serialize_preset(preset));
    if (!ec) return preset;
    if (ec != std::errc::file_exists) return std::unexpected(io_error(ec));
  }
  return std::unexpected(io_error(std::make_error_code(std::errc::file_exists)));
}

PresetResult remove_preset_in(const fs::path& folder, std::string_view id) {
  if (is_valid_id(id)) {
    std::error_code ec;
    fs::remove(folder / (std::string(id) + ".json"), ec);
    if (ec) return std::unexpected(io_error(ec));
  }
  ShotBgPresetIndex index = load_index_in(folder);
  const ShotBgPresetIndex before = index;
  if (index.default_id == id) index.default_id.reset();
  if (index.last && index.last->preset_id == id) index.last.reset();
  if (index == before) return {};
  return save_index_in(folder, index);
}

PresetResult remember_opening_in(const fs::path& folder, const ShotBgLast& look) {
  finish_remembering();
  return record_last_in(folder, look);
}

void remember_opening_soon(const fs::path& folder, const ShotBgLast& look) {
  look_writer().record(folder, look);
}

void finish_remembering() { look_writer().finish(); }

ShotBgLast opening_background_in(const fs::path& folder) {
  const ShotBgPresetIndex index = load_index_in(folder);
  if (!index.default_id) return {};
  if (auto preset = load_preset_in(folder, *index.default_id)) return look_from_preset(*preset);
  return {};
}

PresetResult set_default_preset_in(const fs::path& folder, const std::optional<std::string>& id) {
  ShotBgPresetIndex index;
  if (id) {
    if (!load_preset_in(folder, *id)) {
      return std::unexpected(
          PresetError{std::make_error_code(std::errc::no_such_file_or_directory), "preset not found"});
    }
    index = load_index_in(folder);
    index.default_id = *id;
    // Read again: the file may have gone in between.
    if (auto preset = load_preset_in(folder, *id)) {
      index.last = look_from_preset(*preset);
    } else {
      index.last.reset();
    }
  } else {
    index = load_index_in(folder);
    index.default_id.reset();
    index.last = ShotBgLast{};
  }
  return save_index_in(folder, index);
}

fs::path presets_folder() { return settings::config_dir() / kFolderName; }
ShotBgPresetIndex load_index() { return load_index_in(presets_folder()); }
std::vector<ShotBgPreset> list_presets() { return list_presets_in(presets_folder()); }

std::expected<ShotBgPreset, PresetError> create_preset(
    std::string_view name, const std::optional<BackgroundStyle>& bg,
    const std::optional<orvel_core::OutSize>& out_size, const std::optional<ShotWatermark>& watermark,
    const ShotTransform& transform, const std::optional<Shot3d>& three_d, float canvas_radius) {
  return create_preset_in(presets_folder(), name, bg, out_size, watermark, transform, three_d, canvas_radius);
}

PresetResult remove_preset(std::string_view id) { return remove_preset_in(presets_folder(), id); }
void remember_opening(const ShotBgLast& look) { (void)remember_opening_in(presets_folder(), look); }
ShotBgLast opening_background() { return opening_background_in(presets_folder()); }
PresetResult set_default_preset(const std::optional<std::string>& id) {
  return set_default_preset_in(presets_folder(), id);
}

}  // namespace orvel_app::shot_bg_preset
