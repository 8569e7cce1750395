#include "updater/installer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

#include "base/fd.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"
#include "core/json.hpp"
#include "updater/download.hpp"
#include "updater/layout.hpp"
#include "updater/signing.hpp"
#include "updater/supervise.hpp"
#include "updater/verify.hpp"

extern char** environ;

namespace orvel_updater::installer {

namespace fs = std::filesystem;
namespace json = orvel_core::json;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// A refusal of the package's content: `text` in English, worded by a window
// as `id` with `args`.
UpdateError bundle(std::string text, std::string id,
                   std::vector<std::pair<std::string, std::string>> args = {}) {
  return UpdateError::worded(UpdateError::Kind::InvalidBundle, std::move(text), std::move(id),
                             std::move(args));
}
// A refusal that names one entry of the package.
UpdateError entry_error(std::string_view what, const std::string& name, std::string id) {
  return bundle(std::string(what) + " " + name, std::move(id), {{"name", name}});
}
// libarchive's own text stays in the English one; a window says the package
// cannot be read.
UpdateError unreadable(archive* a) {
  return bundle(std::string("tar: ") + archive_error_string(a), "updater-detail-unreadable");
}

// The entry's path as elements, "./" and empty elements dropped; none when it
// is absolute or holds "..".
std::optional<std::vector<std::string>> elements(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view e = name.substr(start, end - start);
    if (e == "..") return std::nullopt;
    if (!e.empty() && e != ".") out.emplace_back(e);
    start = end + 1;
  }
  return out;
}

// Whether a link at `where` (elements of its path) pointing to `target`
// resolves inside the tree, whatever the other links of the tree are and
// in whichever order they arrive: the target may climb with ".." only
// before its first named element, no higher than the link's own folder's
// depth, and then only descend. The folders it climbs from are real folders
// (entries are never written through a link), and each named step lands on
// a real entry or on another link of this same form, so no chain of links
// leaves the tree; a ".." after a named step (which would follow whatever
// link that step is) is refused.
bool link_stays_inside(const std::vector<std::string>& where, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  size_t depth = where.size() - 1;
  bool descending = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view e = target.substr(start, end - start);
    if (e == "..") {
      if (descending || depth == 0) return false;
      --depth;
    } else if (!e.empty() && e != ".") {
      descending = true;
    }
    start = end + 1;
  }
  return true;
}

using orvel_base::Fd;

// Opens (creating when missing) the folder of an entry below `root_fd`,
// never following a link on the way.
int open_parent(int root_fd, const std::vector<std::string>& path) {
  int dir = ::dup(root_fd);
  for (size_t i = 0; i + 1 < path.size() && dir >= 0; ++i) {
    if (::mkdirat(dir, path[i].c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(dir);
      return -1;
    }
    const int next = ::openat(dir, path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  return dir;
}

// What the unpacking may still write.
struct Budget {
  const UnpackLimits* limits = nullptr;
  uint64_t bytes = 0;    // file bytes written so far, holes included
  uint64_t entries = 0;  // entries written so far
  uint64_t archive_size = 0;

  Result<void> take(uint64_t more) {
    if (more > limits->max_bytes - std::min(bytes, limits->max_bytes)) {
      UpdateError e = bundle("unpacked size exceeds " + std::to_string(limits->max_bytes) + " bytes",
                             "updater-detail-unpacked-size", {{"size", std::to_string(limits->max_bytes)}});
      e.detail = UpdateError::Detail::UnpackedSize;
      e.expected = limits->max_bytes;
      return std::unexpected(std::move(e));
    }
    bytes += more;
    return {};
  }
};

Result<void> write_entry(archive* a, archive_entry* e, int root_fd, Budget& budget) {
  const char* raw = archive_entry_pathname(e);
  const std::string name = raw ? raw : "";
  const auto path = elements(name);
  if (!path) return std::unexpected(entry_error("unsafe entry name", name, "updater-detail-unsafe-name"));
  if (path->empty()) return {};  // the tree's own folder
  if (archive_entry_hardlink(e) != nullptr)
    return std::unexpected(entry_error("hard link", name, "updater-detail-hard-link"));
  const mode_t type = archive_entry_filetype(e);
  const mode_t perms = archive_entry_perm(e) & 0777;
  Fd parent(open_parent(root_fd, *path));
  if (parent.get() < 0)
    return std::unexpected(
        entry_error("entry through a link or a file", name, "updater-detail-through-link"));
  const char* leaf = path->back().c_str();
  switch (type) {
    case AE_IFDIR: {
      if (::mkdirat(parent.get(), leaf, perms | 0700) != 0) {
        if (errno != EEXIST) return std::unexpected(UpdateError::io(last_error()));
        struct stat st {};
        if (::fstatat(parent.get(), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
          return std::unexpected(
              entry_error("entry through a link or a file", name, "updater-detail-through-link"));
      }
      ::fchmodat(parent.get(), leaf, perms | 0700, 0);
      return {};
    }
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(e);
      if (!target || !link_stays_inside(*path, target))
        return std::unexpected(entry_error("link leads out", name, "updater-detail-link-out"));
      if (::symlinkat(target, parent.get(), leaf) != 0) return std::unexpected(UpdateError::io(last_error()));
      return {};
    }
    case AE_IFREG: {
      // The size the header names is refused before anything is written.
      if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0) {
        const uint64_t declared = static_cast<uint64_t>(archive_entry_size(e));
        if (declared > budget.limits->max_bytes - std::min(budget.bytes, budget.limits->max_bytes))
          return budget.take(declared);
      }
      Fd out(::openat(parent.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (out.get() < 0) return std::unexpected(UpdateError::io(last_error()));
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      uint64_t extent = 0;  // the file's length so far, holes included
      while (true) {
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return std::unexpected(unreadable(a));
        if (offset < 0)
          return std::unexpected(entry_error("bad block offset in", name, "updater-detail-unreadable-entry"));
        const uint64_t end = static_cast<uint64_t>(offset) + size;
        if (end > extent) {
          if (auto ok = budget.take(end - extent); !ok) return ok;
          extent = end;
        }
        if (budget.limits->progress)
          budget.limits->progress(static_cast<uint64_t>(std::max<la_int64_t>(0, archive_filter_bytes(a, -1))),
                                  budget.archive_size);
        if (::lseek(out.get(), offset, SEEK_SET) < 0) return std::unexpected(UpdateError::io(last_error()));
        const char* p = static_cast<const char*>(block);
        while (size > 0) {
          const ssize_t w = ::write(out.get(), p, size);
          if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(UpdateError::io(last_error()));
          }
          p += w;
          size -= static_cast<size_t>(w);
        }
      }
      if (::fchmod(out.get(), perms) != 0) return std::unexpected(UpdateError::io(last_error()));
      return {};
    }
    default:
      return std::unexpected(entry_error("not a file, folder or link", name, "updater-detail-odd-entry"));
  }
}

std::string semver_text(const AppVersion& v) { return v.version.text(); }

}  // namespace

Result<void> unpack(const fs::path& archive_path, const fs::path& into, const UnpackLimits& limits) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 65536) != ARCHIVE_OK)
    return std::unexpected(unreadable(a.get()));
  Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return std::unexpected(UpdateError::io(last_error()));
  Budget budget;
  budget.limits = &limits;
  struct stat archive_stat {};
  if (::stat(archive_path.c_str(), &archive_stat) == 0)
    budget.archive_size = static_cast<uint64_t>(archive_stat.st_size);
  archive_entry* e = nullptr;
  while (true) {
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(unreadable(a.get()));
    if (budget.entries >= limits.max_entries)
      return std::unexpected(bundle("more than " + std::to_string(limits.max_entries) + " entries",
                                    "updater-detail-entries",
                                    {{"count", std::to_string(limits.max_entries)}}));
    if (auto ok = write_entry(a.get(), e, root.get(), budget); !ok) return ok;
    ++budget.entries;
    if (limits.progress)
      limits.progress(static_cast<uint64_t>(std::max<la_int64_t>(0, archive_filter_bytes(a.get(), -1))),
                      budget.archive_size);
  }
  if (budget.entries == 0) return std::unexpected(bundle("empty archive", "updater-detail-empty"));
  return {};
}

UnpackLimits unpack_limits(uint64_t archive_size, const fs::path& root) {
  UnpackLimits limits;
  const uint64_t base = archive_size != 0 ? archive_size : download::kMaxUnsizedArchive;
  limits.max_bytes = base > UINT64_MAX / kUnpackFactor ? UINT64_MAX : base * kUnpackFactor;
  // The tree must fit with room to spare: the disk is never filled.
  struct statvfs fs_stat {};
  if (::statvfs(root.c_str(), &fs_stat) == 0) {
    const uint64_t free_bytes = static_cast<uint64_t>(fs_stat.f_bavail) * fs_stat.f_frsize;
    const uint64_t usable = free_bytes > kFreeSpaceReserve ? free_bytes - kFreeSpaceReserve : 0;
    if (usable < limits.max_bytes) {
      limits.max_bytes = usable;
      limits.disk_bound = true;
    }
  }
  return limits;
}

Result<void> check_tree(const fs::path& tree, const UpdateManifest& m) {
  for (std::string_view program : {layout::kFrontProgram, layout::kAppProgram}) {
    const fs::path p = tree / "bin" / program;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0100) == 0)
      return std::unexpected(entry_error("missing", "bin/" + std::string(program), "updater-detail-missing"));
  }
  const auto release = layout::read_release(tree);
  if (!release) return std::unexpected(entry_error("missing", "release.json", "updater-detail-missing"));
  if (release->app != layout::kAppId || release->version != m.version || release->build != m.build)
    return std::unexpected(bundle(
        "release.json names " + release->app + " " + release->version + " (" +
            std::to_string(release->build) + ")",
        "updater-detail-other-release",
        {{"app", release->app}, {"version", release->version}, {"build", std::to_string(release->build)}}));
  return {};
}

std::string utc_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (now == static_cast<std::time_t>(-1) || ::gmtime_r(&now, &tm) == nullptr) return {};
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return {};
  return buf;
}

std::string state_json(const UpdateState& s) {
  json::Writer w;
  w.begin_object();
  w.key("previous_version");
  w.string(s.previous_version);
  w.key("previous_build");
  w.u64(s.previous_build);
  w.key("target_version");
  w.string(s.target_version);
  w.key("target_build");
  w.u64(s.target_build);
  w.key("attempted_at");
  w.string(s.attempted_at);
  w.key("status");
  w.string(s.status);
  w.key("previous_tree");
  w.string(s.previous_tree);
  w.end_object();
  return w.take();
}

std::optional<UpdateState> read_state(const fs::path& path) {
  auto text = orvel_core::files::read_all(path, 65536);
  if (!text) return std::nullopt;
  auto v = json::parse(*text);
  if (!v || !v->is_object()) return std::nullopt;
  UpdateState s;
  const auto str = [&](std::string_view k, std::string& out) {
    const json::Value* f = v->find(k);
    if (f && f->is_string()) out = f->as_string();
  };
  const auto num = [&](std::string_view k, uint64_t& out) {
    const json::Value* f = v->find(k);
    if (f) out = json::read_u64(*f).value_or(0);
  };
  str("previous_version", s.previous_version);
  num("previous_build", s.previous_build);
  str("target_version", s.target_version);
  num("target_build", s.target_build);
  str("attempted_at", s.attempted_at);
  str("status", s.status);
  str("previous_tree", s.previous_tree);
  return s;
}

namespace {

// A package refused for what it holds is refused again on every try: the
// downloaded archive goes, so that its folder keeps at most the state record
// and the next offer fetches anew. A package of the caller's own stays.
UpdateError drop_refused(const UpdateManifest& m, const fs::path& archive, UpdateError error) {
  if (error.kind == UpdateError::Kind::Io || error.kind == UpdateError::Kind::Cancelled) return error;
  const fs::path dir = download::release_dir(m);
  if (archive.parent_path() == dir && archive.filename() == download::kFinishedName) {
    ::unlink(archive.c_str());
    download::remove_if_empty(dir);
  }
  return error;
}

// A signed release whose entries or tree were refused would be refused
// again on every try: it is recorded so that no check offers it again and
// nothing downloads it anew. A refusal for the disk's room is no fault of
// the release's.
UpdateError remember_refused(const UpdateManifest& m, const AppVersion& running, const fs::path& running_tree,
                             const UnpackLimits& limits, UpdateError error) {
  if (error.kind != UpdateError::Kind::InvalidBundle) return error;
  if (limits.disk_bound && error.detail == UpdateError::Detail::UnpackedSize) return error;
  const fs::path dir = download::release_dir(m);
  if (orvel_core::folders::create_dirs(dir, 0777)) return error;
  const UpdateState state{semver_text(running),
                          running.build,
                          m.version,
                          m.build,
                          utc_timestamp(),
                          "refused",
                          running_tree.filename().string()};
  (void)orvel_core::files::write_atomic(dir / kStateName, state_json(state));
  return error;
}

}  // namespace

Result<Switched> install(const UpdateManifest& m, const fs::path& archive, const Options& options) {
  fs::path exe = options.executable;
  if (exe.empty()) {
    std::error_code ec;
    exe = fs::read_symlink("/proc/self/exe", ec);
  }
  const AppVersion running = version::current_for(exe);
  const auto running_tree = layout::tree_of_executable(exe);
  if (!running_tree || !layout::read_release(*running_tree))
    return std::unexpected(UpdateError::of(UpdateError::Kind::NotAppBundle));
  const fs::path root = running_tree->parent_path();
  const std::string target_name = layout::tree_name(m.version);
  if (running_tree->filename() == target_name)
    return std::unexpected(bundle("this release already runs", "updater-detail-already-runs"));

  // Nothing is unpacked from an archive that is not the signed one.
  const std::string key = options.key.value_or(signing::release_key());
  if (auto ok = verify::verify_download(archive, m.artifact, key); !ok)
    return std::unexpected(drop_refused(m, archive, ok.error()));

  std::string temp = (root / ("." + target_name + ".unpack-XXXXXX")).string();
  if (::mkdtemp(temp.data()) == nullptr) return std::unexpected(UpdateError::io(last_error()));
  const auto discard = [&] {
    std::error_code ec;
    fs::remove_all(temp, ec);
  };
  UnpackLimits limits = unpack_limits(m.artifact.size, root);
  limits.progress = options.progress;
  if (auto ok = unpack(archive, temp, limits); !ok) {
    discard();
    return std::unexpected(
        remember_refused(m, running, *running_tree, limits, drop_refused(m, archive, ok.error())));
  }
  if (auto ok = check_tree(temp, m); !ok) {
    discard();
    return std::unexpected(
        remember_refused(m, running, *running_tree, limits, drop_refused(m, archive, ok.error())));
  }
  ::chmod(temp.c_str(), 0755);
  const fs::path target = root / target_name;
  // An earlier tree of the same version (a rolled-back attempt) gives way.
  std::string old_copy;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    old_copy = (root / ("." + target_name + ".old-XXXXXX")).string();
    if (::mkdtemp(old_copy.data()) == nullptr ||
        ::rename(target.c_str(), (old_copy + "/tree").c_str()) != 0) {
      discard();
      return std::unexpected(UpdateError::io(last_error()));
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const auto ec = last_error();
    discard();
    return std::unexpected(UpdateError::io(ec));
  }
  if (!old_copy.empty()) {
    std::error_code ec;
    fs::remove_all(old_copy, ec);
  }

  const fs::path dir = download::release_dir(m);
  if (auto ec = orvel_core::folders::create_dirs(dir, 0777)) return std::unexpected(UpdateError::io(ec));
  UpdateState state{semver_text(running),
                    running.build,
                    m.version,
                    m.build,
                    utc_timestamp(),
                    "pending",
                    running_tree->filename().string()};
  const fs::path state_path = dir / kStateName;
  if (auto ec = orvel_core::files::write_atomic(state_path, state_json(state)))
    return std::unexpected(UpdateError::io(ec));
  if (!supervise::switch_current(root.string(), target_name))
    return std::unexpected(UpdateError::io(last_error()));
  return Switched{root, running_tree->filename().string(), target_name, state_path};
}

Result<void> start_hand_over(const Switched& s) {
  const std::string front = (s.root / s.previous_tree / "bin" / layout::kFrontProgram).string();
  const std::string pid = std::to_string(::getpid());
  const std::string root = s.root.string();
  const std::string state = s.state.string();
  std::vector<char*> argv = {const_cast<char*>(front.c_str()),
                             const_cast<char*>(supervise::kFinishUpdateArg.data()),
                             const_cast<char*>(pid.c_str()),
                             const_cast<char*>(root.c_str()),
                             const_cast<char*>(s.previous_tree.c_str()),
                             const_cast<char*>(state.c_str()),
                             nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the hand-over outlives this process and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int rc = ::posix_spawn(&child, front.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(
        bundle("spawn hand-over: " + std::error_code(rc, std::generic_category()).message(),
               "updater-detail-hand-over"));
  return {};
}

namespace {

// The state file of the release `executable` runs when it is pending an
// update's verdict with status `from`; none for a build tree or another run.
std::optional<std::pair<fs::path, UpdateState>> own_state(const fs::path& executable, std::string_view from) {
  const auto tree = layout::tree_of_executable(executable);
  if (!tree) return std::nullopt;
  const auto release = layout::read_release(*tree);
  if (!release || !version::parse_semver(release->version)) return std::nullopt;
  fs::path path = download::updates_dir() / release->version / kStateName;
  auto state = read_state(path);
  if (!state || state->status != from || state->target_version != release->version ||
      state->target_build != release->build)
    return std::nullopt;
  return std::pair{std::move(path), std::move(*state)};
}

}  // namespace

void mark_launched(const fs::path& executable) {
  auto own = own_state(executable, "pending");
  if (!own) return;
  own->second.status = "launched";
  (void)orvel_core::files::write_atomic(own->first, state_json(own->second));
}

void mark_good(const fs::path& executable) {
  auto own = own_state(executable, "launched");
  if (!own) return;
  own->second.status = "good";
  if (orvel_core::files::write_atomic(own->first, state_json(own->second))) return;
  // The archive has served; the previous release stays for a rollback until
  // the next update is good.
  const fs::path dir = own->first.parent_path();
  for (std::string_view file : {download::kPartialName, download::kFinishedName})
    ::unlink((dir / file).c_str());
  const fs::path tree = *layout::tree_of_executable(executable);
  const fs::path root = tree.parent_path();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(layout::kTreePrefix) || name == tree.filename() ||
        name == own->second.previous_tree)
      continue;
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    fs::remove_all(entry.path(), ec);
  }
}

std::optional<std::string> take_rollback_notice(const fs::path& executable) {
  const auto tree = layout::tree_of_executable(executable);
  if (!tree) return std::nullopt;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(download::updates_dir(), ec)) {
    const fs::path path = entry.path() / kStateName;
    auto state = read_state(path);
    if (!state || state->status != "rolled_back" || state->previous_tree != tree->filename()) continue;
    // Said once: the record stays, so the release is still not offered again.
    state->status = "rolled_back_seen";
    if (orvel_core::files::write_atomic(path, state_json(*state))) return std::nullopt;
    // Nothing else of that release will serve: neither its archive nor the
    // tree that failed to start.
    for (std::string_view file : {download::kPartialName, download::kFinishedName})
      ::unlink((entry.path() / file).c_str());
    if (version::parse_semver(state->target_version)) {
      const fs::path failed = tree->parent_path() / layout::tree_name(state->target_version);
      if (failed != *tree) fs::remove_all(failed, ec);
    }
    return state->target_version;
  }
  return std::nullopt;
}

bool rolled_back(std::string_view version_text, uint64_t build) {
  if (!version::parse_semver(version_text)) return false;
  const auto state = read_state(download::updates_dir() / std::string(version_text) / kStateName);
  return state &&
         (state->status == "rolled_back" || state->status == "rolled_back_seen" ||
          state->status == "refused") &&
         state->target_version == version_text && state->target_build == build;
}

}  // namespace orvel_updater::installer
