#include "app/annotate/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <tuple>

#include "app/annotate/output.hpp"
#include "app/annotate/pending_hiding.hpp"
#include "app/document/shot_package.hpp"
#include "app/history/library.hpp"
#include "app/screenshot/naming.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"

namespace orvel_app::annotate {

namespace fs = std::filesystem;

namespace {
constexpr const char* kOriginSuffix = ".origin";
}  // namespace

PackageRequest take_package_request(const EditorModel& m, fs::path path, orvel_core::ShotMode mode,
                                    settings::Settings settings) {
  PackageRequest r;
  r.path = std::move(path);
  r.base = m.shot;
  r.mode = mode;
  r.layers = settled_layers(m);  // never a word half hidden (pending_hiding.hpp)
  r.step_start = m.doc.step_start();
  r.step_format = m.doc.step_format();
  r.background = m.look.background;
  r.radius = effective_radius(m.look);
  r.output_size = m.look.output_size;
  r.captures = m.captures;
  r.overlays = m.image_overlays;
  r.compare_flash = m.compare_flash;
  r.compare_flash_ms = m.compare_flash_ms;
  r.watermark = m.look.watermark;
  r.transform = m.look.transform;
  r.shot3d = m.look.shot3d;
  r.created_at = m.package_created_at;
  r.pixel_ratio = m.package_pixel_ratio;
  r.settings = std::move(settings);
  return r;
}

fs::path settle_package_path(const fs::path& path) {
  if (shot_package::is_shot_package_path(path)) return path;
  fs::path out = path;
  out.replace_extension("snip");
  return out;
}

std::string suggested_package_name(const std::optional<fs::path>& shot_path, const fs::path& folder) {
  std::string stem;
  if (shot_path) {
    stem = shot_path->stem().string();
  } else {
    stem = shot_package::next_snip_path(folder).stem().string();
  }
  if (stem.empty() || stem == "." || stem == "..") stem = "screenshot";
  return stem + ".snip";
}

namespace {

ShotPackageContent package_content(const PackageRequest& r) {
  static const LayerList kNoLayers;
  const LayerList& layers = r.layers ? *r.layers : kNoLayers;
  ShotPackageContent c;
  c.base_image = *r.base.pixels;
  c.base_width = r.base.width;
  c.base_height = r.base.height;
  // A base without a capture rectangle (a package that had none, a picture
  // file) says nothing of its screen: no rectangle is written, and the ratio
  // is the document's own, else 1.
  const bool rect_known = r.base.rect.width > 0 && r.base.rect.height > 0;
  if (rect_known) {
    c.device_pixel_ratio = std::max(static_cast<double>(r.base.width) / r.base.rect.width, 1.0);
    c.capture_rect = r.base.rect;
  } else {
    c.device_pixel_ratio = std::isfinite(r.pixel_ratio) && r.pixel_ratio > 0 ? r.pixel_ratio : 1.0;
  }
  c.created_at = r.created_at;
  c.mode = r.mode;
  c.style = r.background;
  c.out_size = r.output_size;
  c.canvas_radius = r.radius;
  c.scene_3d = r.shot3d;
  c.transform = r.transform;
  c.watermark = r.watermark;
  c.step_start = r.step_start;
  c.step_format = r.step_format;
  c.elements = layers;
  c.captures = r.captures;
  c.overlays = r.overlays;
  c.compare_mode = r.compare_flash ? CompareMode::Flash : CompareMode::Stacked;
  c.flash_ms = r.compare_flash_ms;
  return c;
}

}  // namespace

PackageOutcome write_shot_package(const PackageRequest& r) {
  PackageOutcome out;
  if (!r.base.complete()) {
    out.error = "the picture is incomplete";
    return out;
  }
  const fs::path target = settle_package_path(r.path);
  // Should the process be killed before the package is in place, the next
  // start finds what the save left.
  const SaveUnderWay under_way(fs::absolute(target), recovery_folder());
  auto saved = shot_package::save_shot_package(target, package_content(r));
  if (!saved) {
    out.error = saved.error().message;
    out.io = saved.error().io;
    std::fprintf(stderr, "Could not save the package %s: %s\n", r.path.c_str(), out.error.c_str());
    return out;
  }
  out.path = *saved;
  const fs::path folder = r.settings.screenshot.screenshot_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Read, not opened: opening tidies the history under its lock first, and
  // a wait for that lock would come before the entry is written down.
  auto library = orvel_app::history::ScreenshotLibrary::read(
      folder, std::max<uint32_t>(r.settings.screenshot.history_retention_days, 1));
  orvel_app::history::ShotEntry entry;
  entry.path = *saved;
  entry.created_unix = screenshot::unix_now();
  entry.width = r.base.width;
  entry.height = r.base.height;
  entry.mode = r.mode;
  entry.capture_rect = r.base.rect;
  // The package is on disk: a history that cannot take it does not undo
  // the save, and the next Save must not ask for a path again.
  if (auto recorded = library.record(std::move(entry)); !recorded) {
    out.history_failed = true;
    out.history_waiting = recorded.error() == std::errc::device_or_resource_busy;
    if (!out.history_waiting)
      std::fprintf(stderr, "Could not record the screenshot in the history: %s\n", saved->string().c_str());
  }
  return out;
}

fs::path recovery_folder() { return settings::config_dir() / "recovery"; }

std::vector<fs::path> recovery_folders() {
  std::vector<fs::path> out{recovery_folder()};
  if (const fs::path state = orvel_core::folders::logs_dir("Glimara"); !state.empty())
    out.push_back(state / "recovery");
  if (const fs::path data = orvel_core::folders::data_home(); !data.empty())
    out.push_back(data / "Glimara" / "recovery");
  return out;
}

namespace {

constexpr const char* kNoteName = "keeping";
// Every note has this length, so that a note made at the start can later be
// rewritten within the bytes it already holds: a disk that has filled up
// since, or folders that no longer take new files, still take the count.
constexpr size_t kNoteBytes = 64;

// The bytes a document holds: what its package costs to write.
uint64_t weight_of(const PackageRequest& r) {
  uint64_t bytes = r.base.pixels ? r.base.pixels->size() : 0;
  for (const CanvasCapture& c : r.captures)
    if (c.image && c.image != r.base.pixels) bytes += c.image->size();
  for (const ShotImageOverlay& o : r.overlays) bytes += uint64_t{o.width} * o.height * 4;
  return bytes;
}

int64_t file_clock_now() { return fs::file_time_type::clock::now().time_since_epoch().count(); }

struct Note {
  size_t count = 0;
  int64_t since = 0;  // file clock ticks when the keeping began
};

std::string note_text(size_t count, int64_t since) {
  std::string text = std::to_string(count) + " " + std::to_string(since);
  text.resize(kNoteBytes - 1, ' ');
  return text + "\n";
}

// Rewrites a note of the full length in place: no new name, no new block.
bool rewrite_note(const fs::path& folder, const std::string& text) {
  const fs::path note = folder / kNoteName;
  const int fd = ::open(note.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool done = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(text.size()) &&
              ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  done = done && ::fdatasync(fd) == 0;
  ::close(fd);
  return done;
}

std::optional<Note> read_note(const fs::path& folder) {
  auto text = orvel_core::files::read_all(folder / kNoteName, 256);
  if (!text) return std::nullopt;
  Note n;
  unsigned long long count = 0;
  long long since = 0;
  if (std::sscanf(text->c_str(), "%llu %lld", &count, &since) != 2) return std::nullopt;
  n.count = static_cast<size_t>(std::min<unsigned long long>(count, 1'000'000));
  n.since = since;
  return n;
}

// A document's name without its counter, and the counter: "X-3.snip" is
// ("X", 3) and "X.snip" ("X", 1).
std::pair<std::string, uint64_t> name_and_counter(const fs::path& path) {
  const std::string stem = path.stem().string();
  const size_t dash = stem.rfind('-');
  if (dash != std::string::npos && dash + 1 < stem.size() && dash + 1 + 9 >= stem.size() &&
      stem.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
    return {stem.substr(0, dash), std::stoull(stem.substr(dash + 1))};
  }
  return {stem, 1};
}

}  // namespace

KeepOutcome keep_documents(std::vector<PackageRequest> requests, const std::vector<fs::path>& folders) {
  KeepOutcome out;
  if (requests.empty()) return out;
  std::stable_sort(requests.begin(), requests.end(), [](const PackageRequest& a, const PackageRequest& b) {
    return weight_of(a) < weight_of(b);
  });
  std::optional<fs::path> noted;
  const std::string note = note_text(requests.size(), file_clock_now());
  for (const fs::path& folder : folders) {
    if (rewrite_note(folder, note)) {
      noted = folder;
      break;
    }
  }
  for (const fs::path& folder : folders) {
    if (noted) break;
    if (orvel_core::folders::create_dirs(folder, 0700)) continue;
    if (!orvel_core::files::write_atomic(folder / kNoteName, note, 0600)) noted = folder;
  }
  for (const PackageRequest& r : requests) {
    bool kept = false;
    for (const fs::path& folder : folders) {
      if (write_recovery_package(r, folder)) {
        kept = true;
        break;
      }
    }
    ++(kept ? out.kept : out.lost);
  }
  if (out.lost > 0) {
    std::fprintf(stderr, "Could not keep %zu unsaved screenshots in any of the recovery folders\n", out.lost);
  } else if (noted) {
    std::error_code ec;
    fs::remove(*noted / kNoteName, ec);
  }
  return out;
}

FoundDocuments find_kept_documents(const std::vector<fs::path>& folders) {
  FoundDocuments out;
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::vector<std::pair<fs::path, Note>> notes;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        out.unreadable.push_back(folder);
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code entry_ec;
      if (!it->is_regular_file(entry_ec) || !shot_package::is_shot_package_path(it->path())) continue;
      found.emplace_back(it->last_write_time(entry_ec), it->path());
    }
    if (ec) out.unreadable.push_back(folder);
    if (auto note = read_note(folder)) notes.emplace_back(folder, *note);
  }
  // Written one after the other, documents can share a file time (its clock
  // ticks in milliseconds): then the name's counter, which a folder's later
  // document takes ("…-2.snip" after "….snip"), keeps the order they were
  // written in.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const auto [a_base, a_n] = name_and_counter(a.second);
    const auto [b_base, b_n] = name_and_counter(b.second);
    return std::tie(a_base, a_n, a.second) < std::tie(b_base, b_n, b.second);
  });
  for (const auto& [folder, note] : notes) {
    const size_t arrived = static_cast<size_t>(std::count_if(found.begin(), found.end(), [&](const auto& f) {
      return f.first.time_since_epoch().count() >= note.since;
    }));
    if (note.count > arrived) {
      out.not_kept += note.count - arrived;
      if (!out.note_folder) out.note_folder = folder;
    }
  }
  for (auto& [when, path] : found) out.packages.push_back(std::move(path));
  return out;
}

void prepare_keeping_note(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::path note = folder / kNoteName;
    const fs::file_status status = fs::symlink_status(note, ec);
    if (fs::is_regular_file(status) && fs::file_size(note, ec) == kNoteBytes && !ec) return;
    // A note of another length, or one that says something, is left for
    // whoever reads it; the next folder gets the prepared one.
    if (fs::exists(status)) continue;
    if (orvel_core::folders::create_dirs(folder, 0700)) continue;
    if (!orvel_core::files::write_atomic(note, note_text(0, 0), 0600)) return;
  }
}

void forget_not_kept(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::remove(folder / kNoteName, ec);
  }
}

std::optional<fs::path> write_recovery_package(const PackageRequest& r, const fs::path& folder) {
  if (!r.base.complete()) return std::nullopt;
  // The documents may show anything that was on the screen: the owner only.
  if (orvel_core::folders::create_dirs(folder, 0700)) return std::nullopt;
  auto saved = shot_package::save_new_shot_package(folder, package_content(r), {}, 0600);
  if (!saved) {
    std::fprintf(stderr, "Could not keep the unsaved screenshot: %s\n", saved.error().message.c_str());
    return std::nullopt;
  }
  if (r.origin) {
    fs::path note = *saved;
    note += kOriginSuffix;
    if (auto ec = orvel_core::files::write_atomic(note, r.origin->native(), 0600)) {
      // Without its note the document still comes back, as a new package.
      std::fprintf(stderr, "Could not note where the unsaved screenshot came from: %s\n",
                   ec.message().c_str());
    }
  }
  return *saved;
}

std::optional<fs::path> kept_origin(const fs::path& kept) {
  fs::path note = kept;
  note += kOriginSuffix;
  auto text = orvel_core::files::read_all(note, 64 * 1024);
  if (!text || text->empty() || text->find('\0') != std::string::npos) return std::nullopt;
  fs::path origin(*text);
  if (!origin.is_absolute() || !shot_package::is_shot_package_path(origin)) return std::nullopt;
  return origin;
}

void remove_kept(const fs::path& kept) {
  // Answered: the file a save cut short left beside the user's goes too.
  remove_cut_short_leftover(kept);
  std::error_code ec;
  fs::remove(kept, ec);
  fs::path note = kept;
  note += kOriginSuffix;
  fs::remove(note, ec);
}

namespace {

std::vector<fs::path>& restored_documents() {
  static std::vector<fs::path> paths;
  return paths;
}

}  // namespace

void expect_restored_document(const fs::path& origin) { restored_documents().push_back(origin); }

bool take_restored_document(const fs::path& origin) {
  auto& paths = restored_documents();
  const auto it = std::find(paths.begin(), paths.end(), origin);
  if (it == paths.end()) return false;
  paths.erase(it);
  return true;
}

}  // namespace orvel_app::annotate
