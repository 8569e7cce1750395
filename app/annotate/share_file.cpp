#include "app/annotate/share_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/files.hpp"
#include "core/folders.hpp"

namespace orvel_app::annotate {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Why `folder` is not a real folder only we can enter; none when it is.
std::error_code private_folder_error(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::make_error_code(std::errc::permission_denied);
  return {};
}

// Writes `bytes` to a new temporary file (mode 0600, created exclusively,
// never through a link) in `folder`, after checking that the folder is a
// real folder only we can enter; the temporary file's path.
std::expected<std::string, std::error_code> write_temp(const fs::path& folder, std::string_view name,
                                                       std::string_view bytes) {
  if (std::error_code ec = private_folder_error(folder)) return std::unexpected(ec);
  std::string tmp = (folder / (std::string(".") + std::string(name) + ".XXXXXX")).string();
  // mkstemp creates the file exclusively with mode 0600; O_NOFOLLOW keeps a
  // link from standing in for it.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(last_error());
  auto fail = [&](std::error_code ec) -> std::expected<std::string, std::error_code> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  };
  if (::fchmod(fd, 0600) != 0) return fail(last_error());
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? last_error() : std::make_error_code(std::errc::io_error));
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const std::error_code ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  return tmp;
}

// Numbered names tried before giving up on a folder that is somehow full of
// them.
constexpr int kMaxNumberedNames = 100000;

}  // namespace

std::expected<fs::path, std::error_code> write_private_file(const fs::path& folder, std::string_view name,
                                                            std::string_view bytes) {
  auto tmp = write_temp(folder, name, bytes);
  if (!tmp) return std::unexpected(tmp.error());
  const fs::path target = folder / std::string(name);
  // rename replaces whatever holds the name, a link included, without
  // following it.
  if (::rename(tmp->c_str(), target.c_str()) != 0) {
    const std::error_code ec = last_error();
    ::unlink(tmp->c_str());
    return std::unexpected(ec);
  }
  return target;
}

std::expected<fs::path, std::error_code> write_new_private_file(const fs::path& folder, std::string_view stem,
                                                                std::string_view ext,
                                                                std::string_view bytes) {
  if (std::error_code ec = private_folder_error(folder)) return std::unexpected(ec);
  // A link fails on any name that exists (a link planted there included),
  // so two shares at once each get a name of their own.
  return orvel_core::files::write_new_named(
      folder,
      [&](int n) {
        if (n > kMaxNumberedNames) return std::string();
        return std::string(stem) + (n == 1 ? "" : "-" + std::to_string(n)) + std::string(ext);
      },
      bytes, 0600);
}

std::expected<fs::path, std::error_code> write_share_png(std::string_view png) {
  auto folder = orvel_core::folders::private_temp_dir();
  if (!folder) return std::unexpected(folder.error());
  return write_new_private_file(*folder, kShareFileStem, ".png", png);
}

}  // namespace orvel_app::annotate
