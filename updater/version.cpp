#include "updater/version.hpp"

#include <gnu/libc-version.h>
#include <unistd.h>

#include <charconv>

#include "updater/layout.hpp"

namespace orvel_updater {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Identifiers compared as semantic versions compare pre-releases: numeric
// ones numerically and below alphanumeric ones, which compare as ASCII; a
// shorter list that is a prefix of the other ranks lower.
std::strong_ordering compare_idents(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_digits(a[i]), bn = is_digits(b[i]);
    if (an && bn) {
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i].compare(b[i]) <=> 0; c != 0) return c;
      continue;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = a[i].compare(b[i]) <=> 0; c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned decimal with one optional leading "+".
std::optional<uint64_t> os_piece(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!is_digits(s)) return std::nullopt;
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

namespace version {

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(core.substr(plus + 1), '.')) {
      if (!is_ident(id)) return std::nullopt;
      v.build.emplace_back(id);
    }
    core = core.substr(0, plus);
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(core.substr(dash + 1), '.')) {
      if (!is_ident(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  const auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_idents(a.pre, b.pre); c != 0) return c;
  return compare_idents(a.build, b.build);
}

AppVersion current_for(const std::filesystem::path& executable) {
  AppVersion v{*parse_semver(kVersion), kFallbackBuild};
  // An installed tree is what its release.json names, version and build
  // together: the compiled-in version is that of a build tree only, and a
  // release built from the same sources under another version must compare
  // and show as what it was published as.
  if (const auto tree = layout::tree_of_executable(executable))
    if (const auto release = layout::read_release(*tree))
      if (auto named = parse_semver(release->version)) {
        v.version = std::move(*named);
        v.build = release->build;
      }
  return v;
}

AppVersion current() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return AppVersion{*parse_semver(kVersion), kFallbackBuild};
  return current_for(self);
}

std::optional<OsVersion> parse_os_version(std::string_view text) {
  const auto pieces = split(trim(text), '.');
  OsVersion v{0, 0, 0};
  for (size_t i = 0; i < 3 && i < pieces.size(); ++i) {
    const auto n = os_piece(pieces[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return v;
}

std::optional<OsVersion> system_version() { return parse_os_version(gnu_get_libc_version()); }

bool is_newer(std::string_view manifest_version, uint64_t manifest_build, const AppVersion& running) {
  if (manifest_build != running.build) return manifest_build > running.build;
  const auto v = parse_semver(manifest_version);
  if (!v) return false;
  return compare(*v, running.version) == std::strong_ordering::greater;
}

}  // namespace version
}  // namespace orvel_updater
