#include "app/document/shot_package.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "app/document/shot_package_parts.hpp"
#include "app/util/timestamps.hpp"
#include "base/text.hpp"
#include "codecs/decode.hpp"

namespace orvel_app::shot_package {

namespace detail {

std::string_view trim(std::string_view s) { return orvel_base::text::trim_unicode(s); }

bool is_utf8(std::string_view s) { return orvel_base::text::is_valid_utf8(s); }

std::string_view cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return s.substr(0, end);
}

std::optional<std::string_view> extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string_view leaf_of(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string index_name(std::string_view prefix, size_t index) {
  return fmt::format("{}-{}.png", prefix, index);
}

uint32_t id_for(size_t index) {
  return index >= std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(index + 1);
}

float clamp01(float v, float if_nan) { return std::isnan(v) ? if_nan : std::clamp(v, 0.0f, 1.0f); }

namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Entry names come from the document: anything that could reach outside a
// folder once extracted (an absolute path, a ".." component, a NUL) is
// refused, whatever the archive holds.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

// ---------------------------------------------------------------------------
// Pictures

TextResult<orvel_codecs::png_decode::BgraImage> decode_package_image(
    std::span<const uint8_t> bytes, const orvel_codecs::png_decode::ImageLimits& limits) {
  if (orvel_codecs::png_decode::is_png(bytes)) return orvel_codecs::png_decode::decode_png(bytes, limits);
  // The size from the header and the scans from the markers, before the
  // decoder sees a byte: a small file may ask for seconds of work.
  auto header = orvel_codecs::read_image_size(bytes);
  if (!header) return std::unexpected(std::move(header.error().message));
  if (auto checked = orvel_codecs::png_decode::check_size({header->width, header->height}, limits); !checked)
    return std::unexpected(checked.error());
  if (header->format == orvel_codecs::ImageHeader::Format::Jpeg)
    if (auto costly = orvel_codecs::check_jpeg_cost(bytes))
      return std::unexpected(std::move(costly->message));
  auto decoded = shot_image_overlay::decode_image_bgra(bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error().message));
  const orvel_codecs::png_decode::PictureSize size{decoded->width, decoded->height};
  if (auto checked = orvel_codecs::png_decode::check_size(size, limits); !checked)
    return std::unexpected(checked.error());
  return orvel_codecs::png_decode::BgraImage{std::move(decoded->pixels), decoded->width, decoded->height};
}

// ---------------------------------------------------------------------------
// Reading archives

TextResult<Archive> open_archive(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  }
  if (error != 0) {
    ::close(fd);
    return std::unexpected(errno_text(error));
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, 0, &code);
  if (archive == nullptr) {
    ::close(fd);  // zip_fdopen takes the descriptor only when it succeeds
    return std::unexpected(zip_error_text(code));
  }
  return Archive(archive);
}

TextResult<Bytes> read_package_entry(zip_t* archive, std::string_view name, uint64_t cap) {
  if (!is_safe_entry_name(name)) return std::unexpected(fmt::format("invalid entry name `{}`", name));
  const std::string c_name(name);
  const zip_int64_t index = zip_name_locate(archive, c_name.c_str(), 0);
  if (index < 0) return std::unexpected(std::string(kEntryMissing));
  const auto too_large = [&] {
    return std::unexpected(fmt::format("entry `{}` is larger than {} bytes", name, cap));
  };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      st.size > cap) {
    return too_large();
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::unexpected(std::string(zip_strerror(archive)));
  Bytes out;
  if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<size_t>(st.size));
  char buffer[64 * 1024];
  for (;;) {
    // The stored size may lie: the cap holds for what is actually inflated.
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return std::unexpected(std::string(zip_file_strerror(file.get())));
    if (n == 0) break;
    if (out.size() + static_cast<uint64_t>(n) > cap) return too_large();
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::optional<Bytes> read_entry_head(zip_t* archive, std::string_view name, size_t cap) {
  if (!is_safe_entry_name(name)) return std::nullopt;
  const std::string c_name(name);
  const zip_int64_t index = zip_name_locate(archive, c_name.c_str(), 0);
  if (index < 0) return std::nullopt;
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::nullopt;
  Bytes out(cap, '\0');
  size_t got = 0;
  while (got < cap) {
    const zip_int64_t n = zip_fread(file.get(), out.data() + got, cap - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

std::optional<orvel_codecs::png_decode::PictureSize> header_picture_size(std::span<const uint8_t> head) {
  if (orvel_codecs::png_decode::is_png(head)) {
    // The IHDR chunk comes first and names the size: read from its bytes,
    // a header is measured even when nothing after it could be decoded.
    if (head.size() < 24 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    const auto be32 = [&](size_t at) {
      return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 |
             uint32_t{head[at + 3]};
    };
    return orvel_codecs::png_decode::PictureSize{be32(16), be32(20)};
  }
  auto header = orvel_codecs::read_large_image_header(head);
  if (!header) return std::nullopt;
  return orvel_codecs::png_decode::PictureSize{header->width, header->height};
}

}  // namespace detail

using namespace detail;

bool is_shot_package_path(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const std::optional<std::string_view> ext = extension_of(name);
  if (!ext || !is_utf8(*ext)) return false;
  return equals_ascii_nocase(*ext, "snip") || equals_ascii_nocase(*ext, "annot");
}

fs::path next_snip_path(const fs::path& folder) {
  const std::string base = "Glimara-" + timestamps::file_timestamp();
  const auto taken = [](const fs::path& p) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(p, ec);
    return !ec && fs::exists(status);  // a path that cannot be examined counts as free
  };
  fs::path candidate = folder / (base + ".snip");
  for (uint64_t n = 2; taken(candidate); ++n) candidate = folder / fmt::format("{}-{}.snip", base, n);
  return candidate;
}

}  // namespace orvel_app::shot_package
