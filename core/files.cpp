#include "core/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/fd.hpp"

namespace orvel_core::files {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

using orvel_base::Fd;

std::error_code write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A hidden name beside the target that no other writer picks: the target's
// name, the process id and random bits.
std::string temp_name(const fs::path& target) {
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    static std::atomic<uint64_t> counter{0};
    random = counter.fetch_add(1) ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&random));
  }
  char suffix[17];
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) suffix[i] = kHex[(random >> (i * 4)) & 0xf];
  suffix[16] = '\0';
  // A long target name is cut so the temporary name stays within NAME_MAX.
  std::string base = target.filename().string().substr(0, 200);
  return "." + base + "." + std::to_string(getpid()) + "." + suffix + ".tmp";
}

// Whether `leaf` is a temporary file of ours (temp_name's form) left by a
// process that is gone: a crash between its creation and its rename or
// unlink. One of this process, or of a live one, may be a write under way;
// one written in the last ten minutes may be a live writer's in another pid
// namespace, where its pid means nothing here.
bool leftover_of_a_gone_writer(const fs::path& path) {
  const std::string leaf = path.filename().string();
  std::string_view body(leaf);
  if (body.size() < 2 || body.front() != '.' || !body.ends_with(".tmp")) return false;
  body.remove_suffix(4);
  const size_t hex_at = body.rfind('.');
  if (hex_at == std::string_view::npos || body.size() - hex_at - 1 != 16) return false;
  if (body.substr(hex_at + 1).find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  body = body.substr(0, hex_at);
  const size_t pid_at = body.rfind('.');
  if (pid_at == std::string_view::npos || pid_at == 0) return false;
  const std::string_view digits = body.substr(pid_at + 1);
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
  if (pid <= 0 || pid == ::getpid()) return false;
  if (::kill(pid, 0) == 0 || errno != ESRCH) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::time(nullptr) - st.st_mtime > 600;
}

// Removes our own leftovers from `folder`, once per folder in a process.
void sweep_leftovers(const fs::path& folder) {
  // Never destroyed: a writer thread may still save while the process exits.
  static auto* mutex = new std::mutex;
  static auto* swept = new std::set<fs::path>;
  {
    std::lock_guard lock(*mutex);
    if (!swept->insert(folder).second) return;
  }
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder.empty() ? fs::path(".") : folder, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (leftover_of_a_gone_writer(it->path())) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Creates the temporary file, trying a new name in the unlikely case that the
// chosen one exists.
std::expected<std::pair<fs::path, int>, std::error_code> create_temp(const fs::path& target, unsigned mode) {
  fs::path folder = target.parent_path();
  sweep_leftovers(folder);
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path temp = folder / temp_name(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return std::pair{temp, fd};
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::error_code write_and_sync(Fd& fd, std::string_view bytes) {
  if (auto ec = write_fully(fd.get(), bytes)) return ec;
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

// Makes the rename itself durable. A failure here is not reported: the new
// file is already in place, and the caller was promised that an error means
// the old file is untouched.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The file a path names once every symbolic link at its end is followed, so
// that a rename replaces the file and not the user's link to it. A dangling
// link gives the path its target would have.
std::expected<fs::path, std::error_code> final_target(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(current, ec);
    if (ec || status.type() != fs::file_type::symlink) return current;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(ec);
    current = next.is_absolute() ? next : current.parent_path() / next;
    if (!current.has_filename()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

}  // namespace

std::expected<std::string, std::error_code> read_all(const fs::path& path, uintmax_t max_bytes, Links links) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // forever. It changes nothing for a regular file.
  const int no_follow = links == Links::Refuse ? O_NOFOLLOW : 0;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | no_follow));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (static_cast<uintmax_t>(st.st_size) > max_bytes) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::error_code write_atomic(const fs::path& link, std::string_view bytes, unsigned mode, Links links) {
  if (!link.has_filename()) return std::make_error_code(std::errc::invalid_argument);
  // A rename replaces a link at its target name, never what it points to.
  auto resolved =
      links == Links::Refuse ? std::expected<fs::path, std::error_code>(link) : final_target(link);
  if (!resolved) return resolved.error();
  const fs::path& path = *resolved;
  auto temp = create_temp(path, mode);
  if (!temp) return temp.error();
  auto [temp_path, raw_fd] = *temp;
  Fd fd(raw_fd);
  std::error_code ec = write_and_sync(fd, bytes);
  if (!ec && ::rename(temp_path.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp_path.c_str());
    return ec;
  }
  sync_folder(path.parent_path());
  return {};
}

std::error_code write_new(const fs::path& path, std::string_view bytes, unsigned mode) {
  if (!path.has_filename()) return std::make_error_code(std::errc::invalid_argument);
  const std::string only = path.filename().string();
  auto written = write_new_named(
      path.parent_path(), [&](int n) { return n == 1 ? only : std::string(); }, bytes, mode);
  return written ? std::error_code{} : written.error();
}

namespace {

// Follows a link at `from`: an unnamed file is linked through its
// /proc/self/fd entry, which names the open file; a named temporary file is
// no link, so following changes nothing for it.
int system_link(const char* from, const char* to) {
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

int system_rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

std::atomic<int (*)(const char*, const char*)> link_call{&system_link};
std::atomic<int (*)(const char*, const char*)> rename_noreplace_call{&system_rename_noreplace};

// How a written temporary file takes its name, from the best on: each step
// down is for a file system that refuses the one before.
enum class Publish : uint8_t { Link, RenameNoReplace, ClaimThenRename };

// The errors that say a file system cannot do a kind of publishing at all,
// rather than that this name is taken or the folder is refused.
bool unsupported(int err, Publish how) {
  if (err == EOPNOTSUPP || err == ENOSYS) return true;
  // vfat and its like answer a hard link with EPERM; the temporary file is
  // our own, so the kernel's guard against linking others' files is not
  // what speaks.
  if (how == Publish::Link) return err == EPERM;
  return err == EINVAL;
}

// Gives the temporary file `temp` the name `target` without replacing a
// file there: 0, or the errno of the try.
int publish(const fs::path& temp, const fs::path& target, Publish how) {
  switch (how) {
    case Publish::Link:
      return link_call.load()(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    case Publish::RenameNoReplace:
      return rename_noreplace_call.load()(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    case Publish::ClaimThenRename: {
      // The name shows an empty file until the rename: the best such a file
      // system allows.
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return errno;
      ::close(fd);
      if (::rename(temp.c_str(), target.c_str()) == 0) return 0;
      const int err = errno;
      ::unlink(target.c_str());
      return err;
    }
  }
  return EINVAL;
}

}  // namespace

namespace {

// The file written without a name (O_TMPFILE), then linked under the first
// free one: a crash at any moment leaves nothing in the folder. Empty when
// this file system (or a missing /proc) cannot, and the named way is taken;
// otherwise the path taken or the error of the write.
std::optional<std::expected<fs::path, std::error_code>> write_unnamed(const fs::path& folder,
                                                                      const NewName& name,
                                                                      const std::string& first,
                                                                      std::string_view bytes, unsigned mode) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
               static_cast<mode_t>(mode)));
  if (!fd) return std::nullopt;
  if (std::error_code ec = write_fully(fd.get(), bytes)) return std::unexpected(ec);
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  for (int n = 1;; ++n) {
    const std::string leaf = n == 1 ? first : name(n);
    if (leaf.empty()) return std::unexpected(std::make_error_code(std::errc::file_exists));
    const fs::path target = folder / leaf;
    if (link_call.load()(self.c_str(), target.c_str()) == 0) {
      if (std::error_code ec = fd.close()) {
        ::unlink(target.c_str());
        return std::unexpected(ec);
      }
      sync_folder(folder);
      return target;
    }
    if (errno != EEXIST) return std::nullopt;
  }
}

}  // namespace

std::expected<fs::path, std::error_code> write_new_named(const fs::path& folder, const NewName& name,
                                                         std::string_view bytes, unsigned mode) {
  const std::string first = name(1);
  if (first.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  sweep_leftovers(folder);
  if (auto unnamed = write_unnamed(folder, name, first, bytes, mode)) return *unnamed;
  auto temp = create_temp(folder / first, mode);
  if (!temp) return std::unexpected(temp.error());
  auto [temp_path, raw_fd] = *temp;
  Fd fd(raw_fd);
  if (std::error_code ec = write_and_sync(fd, bytes)) {
    ::unlink(temp_path.c_str());
    return std::unexpected(ec);
  }
  Publish how = Publish::Link;
  int err = EEXIST;
  for (int n = 1;;) {
    const std::string leaf = n == 1 ? first : name(n);
    if (leaf.empty()) break;
    const fs::path target = folder / leaf;
    err = publish(temp_path, target, how);
    if (err == 0) {
      // A link leaves the temporary name too; a rename took it already.
      if (how == Publish::Link) ::unlink(temp_path.c_str());
      sync_folder(folder);
      return target;
    }
    if (how != Publish::ClaimThenRename && unsupported(err, how)) {
      how = how == Publish::Link ? Publish::RenameNoReplace : Publish::ClaimThenRename;
      continue;  // the same name, the next way
    }
    if (err != EEXIST) break;
    ++n;
  }
  ::unlink(temp_path.c_str());
  return std::unexpected(err == EEXIST ? std::make_error_code(std::errc::file_exists)
                                       : std::error_code(err, std::generic_category()));
}

std::expected<fs::path, std::error_code> move_new_named(const fs::path& from, const fs::path& folder,
                                                        const NewName& name, unsigned mode) {
  for (int n = 1;; ++n) {
    const std::string leaf = name(n);
    if (leaf.empty()) return std::unexpected(std::make_error_code(std::errc::file_exists));
    const fs::path target = folder / leaf;
    if (rename_noreplace_call.load()(from.c_str(), target.c_str()) == 0) {
      sync_folder(folder);
      return target;
    }
    if (errno == EEXIST) continue;
    if (errno != EXDEV && !unsupported(errno, Publish::RenameNoReplace)) return std::unexpected(last_error());
    // Another file system, or one without a rename that keeps what is there.
    auto bytes = read_all(from);
    if (!bytes) return std::unexpected(bytes.error());
    auto written = write_new_named(
        folder, [&](int k) { return name(n + k - 1); }, *bytes, mode);
    if (!written) return written;
    std::error_code ignored;
    fs::remove(from, ignored);
    return written;
  }
}

namespace detail {

PublishCalls set_publish_calls(PublishCalls calls) {
  return PublishCalls{link_call.exchange(calls.link), rename_noreplace_call.exchange(calls.rename_noreplace)};
}

}  // namespace detail

}  // namespace orvel_core::files
