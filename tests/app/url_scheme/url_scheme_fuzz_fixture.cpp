// Fuzz entry for the URL grammar, in the libFuzzer form. The unit tests feed
// it bounded random inputs; a compiler with libFuzzer builds it as its own
// fuzzer too (tests/CMakeLists.txt). Any broken promise traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/url_scheme/url_scheme.hpp"
#include "base/text.hpp"

namespace {

namespace us = orvel_app::url_scheme;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

bool has_control(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Every text the parser hands out has been decoded, so it is valid UTF-8.
void check_text(const std::string& s) { require(orvel_base::text::is_valid_utf8(s)); }
void check_text(const std::optional<std::string>& s) {
  if (s) check_text(*s);
}

// A path handed out is absolute and holds no control character (C1 included).
void check_path(const std::string& path) {
  check_text(path);
  require(!path.empty() && path.front() == '/' && !has_control(path));
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    require(!(path[i] == '\xC2' && static_cast<unsigned char>(path[i + 1]) <= 0x9F));
  }
}
void check_path(const std::optional<std::string>& path) {
  if (path) check_path(*path);
}

void check_region(const std::optional<us::UrlRegion>& r) {
  if (r) require(r->width != 0 && r->height != 0);
}

void check_display(const std::optional<uint32_t>& d) {
  if (d) require(*d != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto command = us::parse(input);
  if (command) {
    std::visit(
        [](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (requires { c.region; }) check_region(c.region);
          if constexpr (requires { c.display; }) check_display(c.display);
          if constexpr (requires { c.filepath; }) check_path(c.filepath);
          if constexpr (requires { c.tab; }) check_text(c.tab);
          if constexpr (std::is_same_v<T, us::SelfTimer>) require(c.delay >= 1 && c.delay <= 60);
          if constexpr (std::is_same_v<T, us::OpenFile>) {
            check_path(c.path);
          }
          if constexpr (std::is_same_v<T, us::AddQuickAccessOverlay>) require(!c.filepath.empty());
        },
        *command);
    const std::string shown = us::debug_text(*command);
    require(!has_control(shown));
    // Parsing is a function of the text: the same input gives the same command.
    require(us::parse(input) == command);
  }
  require(!has_control(us::escape_for_log(input)));
  return 0;
}
