#include "render/look/wallpapers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "app/recording/desktop_backend.hpp"

namespace orvel_render::bg_bake {

namespace fs = std::filesystem;

namespace {

// Setting and list files are small; anything larger is not what it claims.
constexpr uintmax_t kMaxTextFile = 4u << 20;

std::optional<std::string> read_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxTextFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_ignoring_case(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < needle.size() && same; ++k)
      same = ascii_lower(hay[i + k]) == ascii_lower(needle[k]);
    if (same) return true;
  }
  return false;
}

// The five predefined XML entities and numeric references below 128.
std::string xml_unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const size_t semi = s.find(';', i);
    if (semi == std::string_view::npos) {
      out += s[i];
      continue;
    }
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    char c = 0;
    if (name == "amp") c = '&';
    if (name == "lt") c = '<';
    if (name == "gt") c = '>';
    if (name == "quot") c = '"';
    if (name == "apos") c = '\'';
    if (name.size() > 1 && name[0] == '#') {
      const long v = std::strtol(std::string(name.substr(1)).c_str(), nullptr, 10);
      if (v > 0 && v < 128) c = static_cast<char>(v);
    }
    if (c == 0) {
      out += s[i];
      continue;
    }
    out += c;
    i = semi;
  }
  return out;
}

// Every text between `open` and the next `close`, in file order.
std::vector<std::string> tag_values(std::string_view text, std::string_view open, std::string_view close) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = text.find(open, pos)) != std::string_view::npos) {
    pos += open.size();
    const size_t end = text.find(close, pos);
    if (end == std::string_view::npos) break;
    const std::string value = xml_unescape(trim(text.substr(pos, end - pos)));
    if (!value.empty()) out.push_back(value);
    pos = end + close.size();
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool has_dot_dot(const fs::path& p) {
  return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

// `path` lies inside `root` by its components, after both are made plain.
bool is_inside(const fs::path& path, const fs::path& root) {
  const fs::path p = path.lexically_normal();
  const fs::path r = root.lexically_normal();
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // the trailing separator of "dir/"
    if (pi == p.end() || *pi != *ri) return false;
    ++pi;
  }
  return pi != p.end();
}

bool is_regular_picture(const fs::path& path) {
  std::error_code ec;
  return is_decodable_picture_name(path) && fs::is_regular_file(path, ec);
}

// The side product of a KDE image name "1920x1080.jpg"; 0 for other names.
uint64_t named_pixels(const fs::path& image) {
  const std::string stem = image.stem().string();
  const size_t x = stem.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= stem.size()) return 0;
  uint64_t w = 0;
  uint64_t h = 0;
  for (size_t i = 0; i < x; ++i) {
    if (stem[i] < '0' || stem[i] > '9' || w > 1000000) return 0;
    w = w * 10 + static_cast<uint64_t>(stem[i] - '0');
  }
  for (size_t i = x + 1; i < stem.size(); ++i) {
    if (stem[i] < '0' || stem[i] > '9' || h > 1000000) return 0;
    h = h * 10 + static_cast<uint64_t>(stem[i] - '0');
  }
  return w * h;
}

// The largest picture of a KDE package: by the size its name gives, then by
// file size, then by name.
std::optional<fs::path> kde_package_image(const fs::path& package) {
  std::error_code ec;
  const fs::path images = package / "contents" / "images";
  fs::directory_iterator it(images, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  uint64_t best_px = 0;
  uintmax_t best_bytes = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    if (!is_regular_picture(p)) continue;
    const uint64_t px = named_pixels(p);
    std::error_code size_ec;
    const uintmax_t bytes = fs::file_size(p, size_ec);
    const bool better = !best || px > best_px || (px == best_px && bytes > best_bytes) ||
                        (px == best_px && bytes == best_bytes && p.filename() < best->filename());
    if (better) {
      best = p;
      best_px = px;
      best_bytes = bytes;
    }
  }
  return best;
}

fs::path kde_package_preview(const fs::path& package, const fs::path& image) {
  for (const char* name : {"screenshot.png", "screenshot.jpg"}) {
    const fs::path p = package / "contents" / name;
    if (is_regular_picture(p)) return p;
  }
  return image;
}

class Collector {
 public:
  explicit Collector(const WallpaperRoots& roots) : roots_(roots) {}

  // Adds a picture under `key`; a picture already listed is skipped, and a
  // key already taken by another picture gets its folder's name added.
  void add(std::string key, const fs::path& image, const fs::path& preview) {
    if (key.empty()) return;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(image, ec);
    const std::string id = ec ? image.lexically_normal().string() : real.string();
    if (!seen_files_.insert(id).second) return;
    if (seen_keys_.count(key) != 0) {
      key += " (" + image.parent_path().filename().string() + ")";
      if (seen_keys_.count(key) != 0) return;
    }
    seen_keys_.insert(key);
    out_.push_back({std::move(key), image, preview});
  }

  void mark_last_current() {
    if (!out_.empty()) out_.back().current = true;
  }

  // A picture a list names: only inside the folders being scanned.
  bool accepted_from_list(const fs::path& p) const {
    if (!p.is_absolute() || has_dot_dot(p) || !is_regular_picture(p)) return false;
    for (const auto& root : roots_.picture_dirs) {
      if (is_inside(p, root)) return true;
    }
    for (const auto& root : roots_.kde_dirs) {
      if (is_inside(p, root)) return true;
    }
    return false;
  }

  std::vector<SystemWallpaper> take() { return std::move(out_); }

 private:
  const WallpaperRoots& roots_;
  std::set<std::string> seen_files_;
  std::set<std::string> seen_keys_;
  std::vector<SystemWallpaper> out_;
};

std::vector<fs::path> sorted_entries(const fs::path& dir, bool directories) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    const bool is_dir = it->is_directory(type_ec);
    if (is_dir == directories) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

bool is_decodable_picture_name(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = ascii_lower(c);
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp" || ext == ".gif" || ext == ".bmp";
}

std::optional<fs::path> path_from_setting(std::string_view text) {
  std::string_view s = trim(text);
  // gsettings prints strings in single quotes.
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
  std::string path;
  if (s.starts_with("file://")) {
    s.remove_prefix(7);
    if (!s.starts_with('/')) return std::nullopt;  // a host part: not a local file
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
        const char c = static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
        if (c == '\0') return std::nullopt;
        path += c;
        i += 2;
      } else {
        path += s[i];
      }
    }
  } else if (s.find("://") != std::string_view::npos) {
    return std::nullopt;
  } else {
    path = std::string(s);
  }
  const fs::path p(path);
  if (path.empty() || !p.is_absolute() || has_dot_dot(p)) return std::nullopt;
  fs::path plain = p.lexically_normal();
  // A folder named with a trailing separator ("…/Next/") has no file name.
  if (!plain.has_filename() && plain.has_parent_path() && plain != plain.root_path())
    plain = plain.parent_path();
  return plain;
}

std::optional<std::string> gnome_current_picture() {
  const auto out = orvel_app::recording_stage::run_program(
      {"gsettings", "get", "org.gnome.desktop.background", "picture-uri"});
  if (!out) return std::nullopt;
  const std::string_view v = trim(*out);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> kde_current_picture(const fs::path& config_home) {
  const auto text = read_text(config_home / "plasma-org.kde.plasma.desktop-appletsrc");
  if (!text) return std::nullopt;
  // The image of the first desktop's wallpaper plugin:
  //   [Containments][1][Wallpaper][org.kde.image][General]
  //   Image=file:///usr/share/wallpapers/Next/
  bool in_section = false;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string_view l = trim(line);
    if (l.starts_with('[')) {
      in_section = l.find("[Wallpaper][org.kde.image][General]") != std::string_view::npos;
      continue;
    }
    if (in_section && l.starts_with("Image=")) return std::string(trim(l.substr(6)));
  }
  return std::nullopt;
}

std::optional<std::string> xfce_current_picture(const fs::path& config_home) {
  const auto text = read_text(config_home / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfce4-desktop.xml");
  if (!text) return std::nullopt;
  // <property name="last-image" type="string" value="/usr/share/backgrounds/x.png"/>
  const size_t at = text->find("name=\"last-image\"");
  if (at == std::string::npos) return std::nullopt;
  const size_t end = text->find('>', at);
  const size_t value = text->find("value=\"", at);
  if (value == std::string::npos || value > end) return std::nullopt;
  const size_t close = text->find('"', value + 7);
  if (close == std::string::npos) return std::nullopt;
  return xml_unescape(std::string_view(*text).substr(value + 7, close - value - 7));
}

std::vector<fs::path> data_dirs() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  const std::string_view list = value != nullptr && value[0] != '\0' ? value : "/usr/local/share:/usr/share";
  std::vector<fs::path> out;
  for (size_t at = 0; at <= list.size();) {
    const size_t end = std::min(list.find(':', at), list.size());
    fs::path dir = fs::path(list.substr(at, end - at)).lexically_normal();
    if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) dir = dir.parent_path();
    // A relative entry would depend on the working folder: the standard
    // says to ignore it.
    if (dir.is_absolute() && std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
    at = end + 1;
  }
  return out;
}

WallpaperRoots system_roots() {
  WallpaperRoots roots;
  for (const fs::path& dir : data_dirs()) {
    roots.gnome_lists.push_back(dir / "gnome-background-properties");
    roots.picture_dirs.push_back(dir / "backgrounds");
    roots.kde_dirs.push_back(dir / "wallpapers");
  }
  fs::path config_home;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') {
    config_home = x;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    config_home = fs::path(home) / ".config";
  }
  const char* desktop_env = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string_view desktop = desktop_env != nullptr ? desktop_env : "";
  if (contains_ignoring_case(desktop, "GNOME") || contains_ignoring_case(desktop, "Unity") ||
      contains_ignoring_case(desktop, "Budgie")) {
    roots.current = gnome_current_picture();
  } else if (contains_ignoring_case(desktop, "KDE") && !config_home.empty()) {
    roots.current = kde_current_picture(config_home);
  } else if (contains_ignoring_case(desktop, "XFCE") && !config_home.empty()) {
    roots.current = xfce_current_picture(config_home);
  }
  return roots;
}

std::vector<SystemWallpaper> scan_wallpapers(const WallpaperRoots& roots) {
  Collector c(roots);

  // The picture on the desktop now comes first. A KDE setting may name a
  // package folder instead of a file.
  if (roots.current) {
    if (const auto p = path_from_setting(*roots.current)) {
      std::error_code ec;
      if (fs::is_directory(*p, ec)) {
        if (const auto image = kde_package_image(*p)) {
          c.add(p->filename().string(), *image, kde_package_preview(*p, *image));
          c.mark_last_current();
        }
      } else if (is_regular_picture(*p)) {
        c.add(p->stem().string(), *p, *p);
        c.mark_last_current();
      }
    }
  }

  for (const auto& dir : roots.gnome_lists) {
    for (const auto& list : sorted_entries(dir, false)) {
      if (list.extension() != ".xml") continue;
      const auto text = read_text(list);
      if (!text) continue;
      for (const std::string& name : tag_values(*text, "<filename>", "</filename>")) {
        const auto p = path_from_setting(name);
        if (p && c.accepted_from_list(*p)) c.add(p->stem().string(), *p, *p);
      }
    }
  }

  for (const auto& dir : roots.picture_dirs) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it.depth() > 8) {
        it.disable_recursion_pending();
        continue;
      }
      if (is_regular_picture(it->path())) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    for (const auto& p : found) c.add(p.stem().string(), p, p);
  }

  for (const auto& dir : roots.kde_dirs) {
    for (const auto& package : sorted_entries(dir, true)) {
      if (const auto image = kde_package_image(package)) {
        c.add(package.filename().string(), *image, kde_package_preview(package, *image));
      }
    }
  }
  return c.take();
}

std::span<const SystemWallpaper> system_wallpapers() {
  // Keyed by what picks the folders and the current picture, so that a
  // process whose desktop changes (a test's own) scans again. Every list is
  // kept: spans handed out earlier stay valid.
  std::string key;
  for (const char* name : {"XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "XDG_CONFIG_HOME", "HOME"}) {
    const char* value = std::getenv(name);
    key.append(value != nullptr ? value : "").push_back('\n');
  }
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<const std::vector<SystemWallpaper>>> scanned;
  const std::lock_guard hold(lock);
  auto& list = scanned[key];
  if (!list) list = std::make_unique<const std::vector<SystemWallpaper>>(scan_wallpapers(system_roots()));
  return *list;
}

const SystemWallpaper* find_wallpaper(std::span<const SystemWallpaper> list, std::string_view key) {
  for (const SystemWallpaper& w : list) {
    if (w.key == key) return &w;
  }
  return nullptr;
}

const SystemWallpaper* pick_wallpaper(std::span<const SystemWallpaper> list, std::string_view seed) {
  if (list.empty()) return nullptr;
  for (const SystemWallpaper& w : list) {
    if (w.current) return &w;
  }
  // FNV-1a: the same on every run and machine, unlike std::hash.
  uint64_t h = 14695981039346656037ull;
  for (const char c : seed) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return &list[h % list.size()];
}

}  // namespace orvel_render::bg_bake
