#include "app/url_scheme/url_scheme.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>

#include "base/text.hpp"

namespace orvel_app::url_scheme {

namespace {

constexpr std::string_view kScheme = "glimara:";
constexpr std::string_view kFile = "file:";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the front of `s`, or, when it is
// malformed, the negative length of its longest valid prefix (at least 1), so
// that one U+FFFD stands for one maximal ill-formed subpart as browsers and
// most libraries do.
int utf8_step(std::string_view s, uint32_t* code = nullptr) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) {
    if (code) *code = b0;
    return 1;
  }
  int need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  uint32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -i;
    const auto b = static_cast<uint8_t>(s[static_cast<size_t>(i)]);
    if (b < lo || b > hi) return -i;
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (b & 0x3F);
  }
  if (code) *code = value;
  return need + 1;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const int n = utf8_step(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<size_t>(n)));
      bytes.remove_prefix(static_cast<size_t>(n));
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(static_cast<size_t>(-n));
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

using QueryMap = std::map<std::string, std::string, std::less<>>;

QueryMap query_map(std::optional<std::string_view> query) {
  QueryMap map;
  if (!query) return map;
  std::string_view rest = *query;
  while (true) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      const std::string_view raw_key = piece.substr(0, eq);
      const std::string_view raw_value =
          eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      std::string key = ascii_lowered(decode_component(raw_key));
      if (!key.empty()) map[std::move(key)] = decode_component(raw_value);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return map;
}

const std::string* lookup(const QueryMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// An optional sign, then one or more ASCII digits and nothing else, inside the
// type's range. Unsigned values accept "+" only.
template <typename T>
std::optional<T> parse_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    if (negative && std::numeric_limits<T>::min() == 0) return std::nullopt;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Magnitudes are gathered in 64 bits; more than 11 digits with a non-zero
  // lead cannot fit a 32-bit value, and leading zeros are skipped first.
  size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return T{0};
  text.remove_prefix(first);
  if (text.size() > 11) return std::nullopt;
  int64_t magnitude = 0;
  std::from_chars(text.data(), text.data() + text.size(), magnitude);
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      value > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(value);
}

template <typename T>
std::optional<T> query_integer(const QueryMap& map, std::string_view key) {
  const std::string* value = lookup(map, key);
  if (!value) return std::nullopt;
  return parse_integer<T>(*value);
}

std::optional<UrlRegion> query_region(const QueryMap& map) {
  auto x = query_integer<int32_t>(map, "x");
  auto y = query_integer<int32_t>(map, "y");
  auto w = query_integer<uint32_t>(map, "width");
  auto h = query_integer<uint32_t>(map, "height");
  if (!x || !y || !w || !h || *w == 0 || *h == 0) return std::nullopt;
  return UrlRegion{*x, *y, *w, *h};
}

std::optional<uint32_t> query_display(const QueryMap& map) {
  auto display = query_integer<uint32_t>(map, "display");
  if (!display || *display == 0) return std::nullopt;
  return display;
}

std::optional<AfterCaptureAction> query_action(const QueryMap& map) {
  const std::string* value = lookup(map, "action");
  if (!value) return std::nullopt;
  const std::string word = ascii_lowered(*value);
  if (word == "copy") return AfterCaptureAction::Copy;
  if (word == "save") return AfterCaptureAction::Save;
  if (word == "annotate") return AfterCaptureAction::Annotate;
  if (word == "pin") return AfterCaptureAction::Pin;
  return std::nullopt;
}

bool query_bool(const QueryMap& map, std::string_view key, bool fallback) {
  const std::string* value = lookup(map, key);
  if (!value) return fallback;
  const std::string word = ascii_lowered(*value);
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

uint32_t query_delay(const QueryMap& map) {
  auto delay = query_integer<uint32_t>(map, "delay");
  if (!delay) return 3;
  if (*delay < 1) return 1;
  if (*delay > 60) return 60;
  return *delay;
}

// Whether a decoded path holds a control character (C0, DEL or C1). A NUL
// would cut the name short for the system while the extension check still
// sees the whole text; line breaks and escapes have no place in a file name a
// link may name.
bool has_control(std::string_view path) {
  while (!path.empty()) {
    uint32_t code = 0;
    const int n = utf8_step(path, &code);
    if (n <= 0) return true;  // decoded texts are valid UTF-8; refuse anything else
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
    path.remove_prefix(static_cast<size_t>(n));
  }
  return false;
}

// The path of a "file:" text, given what follows "file:". The query of the URL
// is cut off before decoding, so an escaped "?" (%3F) stays part of the name.
std::string file_url_text(std::string_view rest) {
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  return decode_component(rest);
}

std::optional<std::string> file_url_path(std::string_view rest) {
  std::string decoded = file_url_text(rest);
  if (decoded.empty() || has_control(decoded)) return std::nullopt;
  if (decoded.front() == '/') return decoded;
  constexpr std::string_view kLocalhost = "localhost/";
  if (decoded.starts_with(kLocalhost)) return "/" + decoded.substr(kLocalhost.size());
  return "/" + decoded;
}

// A "filepath" value: absent (or blank), a usable path, or refused (and why).
struct QueryPath {
  std::optional<std::string> path;
  std::optional<LinkFault> refused;
};

// A link names a file by its absolute path or a "file:" URL: a relative path
// would depend on whatever folder the application was started from, and a
// path with control characters is refused.
QueryPath query_filepath(const QueryMap& map) {
  const std::string* value = lookup(map, "filepath");
  if (!value) return {};
  const std::string_view trimmed = orvel_base::text::trim_unicode(*value);
  if (trimmed.empty()) return {};
  if (trimmed.starts_with(kFile)) {
    // "file:" with nothing after it names no file; a name with control
    // characters is refused.
    auto path = file_url_path(trimmed.substr(kFile.size()));
    if (!path) {
      if (file_url_text(trimmed.substr(kFile.size())).empty()) return {};
      return {std::nullopt, LinkFault::ControlCharacter};
    }
    return {std::move(path), std::nullopt};
  }
  if (has_control(trimmed)) return {std::nullopt, LinkFault::ControlCharacter};
  if (trimmed.front() != '/') return {std::nullopt, LinkFault::RelativePath};
  return {std::string(trimmed), std::nullopt};
}

std::optional<std::string> query_tab(const QueryMap& map) {
  const std::string* value = lookup(map, "tab");
  if (!value || value->empty()) return std::nullopt;
  return *value;
}

std::expected<UrlCommand, LinkRefusal> command_for(std::string_view word, const QueryMap& q) {
  // A refused file path makes the whole text no command: falling back to no
  // path would open a file dialog or a picker the sender did not ask for.
  const QueryPath file = query_filepath(q);
  if (file.refused && (word == "pin" || word == "capture-text" || word == "open-annotate" ||
                       word == "add-quick-access-overlay")) {
    return std::unexpected(LinkRefusal{*file.refused, std::string(word)});
  }
  if (word == "capture" || word == "all-in-one") return Capture{query_region(q), query_display(q)};
  if (word == "capture-area") return CaptureArea{query_region(q), query_display(q), query_action(q)};
  if (word == "capture-previous-area") return CapturePreviousArea{query_action(q)};
  if (word == "capture-fullscreen") return CaptureFullscreen{query_display(q), query_action(q)};
  if (word == "capture-window") return CaptureWindow{query_action(q)};
  if (word == "self-timer") return SelfTimer{query_delay(q), query_action(q)};
  if (word == "scrolling-capture")
    return ScrollingCapture{query_region(q), query_display(q), query_bool(q, "start", false),
                            query_bool(q, "autoscroll", false)};
  if (word == "pin") return Pin{file.path};
  if (word == "record-screen") return RecordScreen{query_region(q), query_display(q)};
  if (word == "record-fullscreen") return RecordFullscreen{query_display(q)};
  if (word == "record-window") return RecordWindow{};
  if (word == "record-area") return RecordArea{query_region(q), query_display(q)};
  if (word == "record-mobile") return RecordMobile{};
  if (word == "capture-text")
    return CaptureText{file.path, query_region(q), query_display(q), query_bool(q, "linebreaks", true)};
  if (word == "open-annotate") return OpenAnnotate{file.path};
  if (word == "open-from-clipboard") return OpenFromClipboard{};
  if (word == "toggle-desktop-icons") return ToggleDesktopIcons{};
  if (word == "hide-desktop-icons") return HideDesktopIcons{};
  if (word == "show-desktop-icons") return ShowDesktopIcons{};
  if (word == "add-quick-access-overlay") {
    if (!file.path) return std::unexpected(LinkRefusal{LinkFault::NoFile, std::string(word)});
    return AddQuickAccessOverlay{*file.path};
  }
  if (word == "open-history") return OpenHistory{};
  if (word == "restore-recently-closed") return RestoreRecentlyClosed{};
  if (word == "open-settings") return OpenSettings{query_tab(q)};
  if (word == "open-home") return OpenHome{};
  return std::unexpected(LinkRefusal{LinkFault::UnknownCommand, std::string(word)});
}

// --- debug rendering ---------------------------------------------------------

void append_hex_escape(std::string& out, uint32_t code) {
  char buffer[16];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, code, 16);
  out += "\\u{";
  out.append(buffer, r.ptr);
  out += '}';
}

std::string_view action_name(AfterCaptureAction a) {
  switch (a) {
    case AfterCaptureAction::Copy:
      return "Copy";
    case AfterCaptureAction::Save:
      return "Save";
    case AfterCaptureAction::Annotate:
      return "Annotate";
    case AfterCaptureAction::Pin:
      return "Pin";
  }
  return "Copy";
}

std::string render(const UrlRegion& r) { return debug_text(r); }
std::string render(uint32_t v) { return std::to_string(v); }
std::string render(bool v) { return v ? "true" : "false"; }
std::string render(AfterCaptureAction a) { return std::string(action_name(a)); }
std::string render(const std::string& s) { return orvel_base::text::debug_quoted(s); }
template <typename T>
std::string render(const std::optional<T>& v) {
  return v ? "Some(" + render(*v) + ")" : std::string("None");
}

// Builds "Name { a: 1, b: None }" from name/value pairs.
struct Fields {
  std::string out;
  bool first = true;
  explicit Fields(std::string_view name) : out(name) {}
  template <typename T>
  Fields& add(std::string_view name, const T& value) {
    out += first ? " { " : ", ";
    first = false;
    out += name;
    out += ": ";
    out += render(value);
    return *this;
  }
  std::string done() { return first ? out : out + " }"; }
};

}  // namespace

std::string decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return to_valid_utf8(bytes);
}

std::optional<UrlRegion> clip_to_displays(const UrlRegion& rect, std::span<const UrlRegion> displays) {
  // 64-bit edges: x + width of a 32-bit rectangle may pass 2^31.
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (const UrlRegion& d : displays) {
    const int64_t l = std::max<int64_t>(rect.x, d.x);
    const int64_t t = std::max<int64_t>(rect.y, d.y);
    const int64_t r = std::min<int64_t>(int64_t{rect.x} + rect.width, int64_t{d.x} + d.width);
    const int64_t b = std::min<int64_t>(int64_t{rect.y} + rect.height, int64_t{d.y} + d.height);
    if (r <= l || b <= t) continue;
    left = std::min(left, l);
    top = std::min(top, t);
    right = std::max(right, r);
    bottom = std::max(bottom, b);
  }
  if (right <= left || bottom <= top) return std::nullopt;
  return UrlRegion{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
                   static_cast<uint32_t>(bottom - top)};
}

std::optional<UrlCommand> parse(std::string_view text) {
  auto command = parse_explained(text);
  if (!command) return std::nullopt;
  return std::move(*command);
}

std::expected<UrlCommand, LinkRefusal> parse_explained(std::string_view text) {
  text = orvel_base::text::trim_unicode(text);
  if (text.starts_with(kFile)) {
    auto path = file_url_path(text.substr(kFile.size()));
    if (!path) {
      const bool named = !file_url_text(text.substr(kFile.size())).empty();
      return std::unexpected(LinkRefusal{named ? LinkFault::ControlCharacter : LinkFault::NoFile, "file"});
    }
    return OpenFile{std::move(*path)};
  }
  if (!text.starts_with(kScheme)) return std::unexpected(LinkRefusal{LinkFault::NotALink, {}});
  std::string_view rest = text.substr(kScheme.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);

  std::string_view command = rest;
  std::optional<std::string_view> query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    command = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  while (!command.empty() && command.front() == '/') command.remove_prefix(1);
  while (!command.empty() && command.back() == '/') command.remove_suffix(1);
  if (command.empty()) return std::unexpected(LinkRefusal{LinkFault::NoCommand, {}});
  return command_for(command, query_map(query));
}

const CommandRow& command_row(const UrlCommand& command) { return kCommands[command.index()]; }

const CommandRow* command_row(std::string_view word) {
  for (const CommandRow& row : kCommands)
    if (row.word == word) return &row;
  return nullptr;
}

std::optional<std::string> permission_key(const UrlCommand& command) {
  const CommandRow& row = command_row(command);
  if (row.outside == FromOutside::OnlyShows) return std::nullopt;
  return std::visit(
      [&](const auto& c) -> std::optional<std::string> {
        if (row.outside == FromOutside::ShowsUnlessPlaced) {
          bool placed = false;
          if constexpr (requires { c.region; }) placed = placed || c.region.has_value();
          if constexpr (requires { c.display; }) placed = placed || c.display.has_value();
          if (!placed) return std::nullopt;
        }
        std::string key(row.word);
        if constexpr (requires { c.action; }) {
          if (c.action) {
            key += ':';
            for (char ch : action_name(*c.action)) key += ascii_lower(ch);
          }
        }
        // Its text goes to the clipboard, where the sender can read it.
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, CaptureText>) {
          if (c.filepath) key += ":file";
        }
        return key;
      },
      command);
}

PermissionParts split_permission_key(std::string_view key) {
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) return {std::string(key), {}};
  return {std::string(key.substr(0, colon)), std::string(key.substr(colon + 1))};
}

std::string debug_text(const UrlRegion& r) {
  return "UrlRegion { x: " + std::to_string(r.x) + ", y: " + std::to_string(r.y) +
         ", width: " + std::to_string(r.width) + ", height: " + std::to_string(r.height) + " }";
}

std::string_view command_name(const UrlCommand& command) { return command_row(command).name; }

std::string debug_text(const UrlCommand& command) {
  Fields f(command_name(command));
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Capture> || std::is_same_v<T, RecordScreen> ||
                      std::is_same_v<T, RecordArea>) {
          f.add("region", c.region).add("display", c.display);
        } else if constexpr (std::is_same_v<T, CaptureArea>) {
          f.add("region", c.region).add("display", c.display).add("action", c.action);
        } else if constexpr (std::is_same_v<T, CapturePreviousArea> || std::is_same_v<T, CaptureWindow>) {
          f.add("action", c.action);
        } else if constexpr (std::is_same_v<T, CaptureFullscreen>) {
          f.add("display", c.display).add("action", c.action);
        } else if constexpr (std::is_same_v<T, SelfTimer>) {
          f.add("delay", c.delay).add("action", c.action);
        } else if constexpr (std::is_same_v<T, ScrollingCapture>) {
          f.add("region", c.region)
              .add("display", c.display)
              .add("start", c.start)
              .add("autoscroll", c.autoscroll);
        } else if constexpr (std::is_same_v<T, Pin> || std::is_same_v<T, OpenAnnotate> ||
                             std::is_same_v<T, AddQuickAccessOverlay>) {
          f.add("filepath", c.filepath);
        } else if constexpr (std::is_same_v<T, RecordFullscreen>) {
          f.add("display", c.display);
        } else if constexpr (std::is_same_v<T, CaptureText>) {
          f.add("filepath", c.filepath)
              .add("region", c.region)
              .add("display", c.display)
              .add("linebreaks", c.linebreaks);
        } else if constexpr (std::is_same_v<T, OpenSettings>) {
          f.add("tab", c.tab);
        } else if constexpr (std::is_same_v<T, OpenFile>) {
          f.add("path", c.path);
        }
      },
      command);
  return f.done();
}

std::string escape_for_log(std::string_view text) {
  // A link can be megabytes long: the log keeps its start and its length.
  const size_t full = text.size();
  const bool cut = full > kLogLinkLimit;
  if (cut) text = text.substr(0, kLogLinkLimit);
  std::string out;
  out.reserve(text.size() + 32);
  auto hex_byte = [&](uint8_t b) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  };
  while (!text.empty()) {
    uint32_t code = 0;
    const int n = utf8_step(text, &code);
    if (n <= 0) {
      for (int i = 0; i < -n; ++i) hex_byte(static_cast<uint8_t>(text[static_cast<size_t>(i)]));
      text.remove_prefix(static_cast<size_t>(-n));
      continue;
    }
    if (code == '\\') {
      out += "\\\\";
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code < 0x20 || code == 0x7F) {
      hex_byte(static_cast<uint8_t>(code));
    } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
      append_hex_escape(out, code);
    } else {
      out.append(text.substr(0, static_cast<size_t>(n)));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (cut) out += "… (" + std::to_string(full) + " bytes)";
  return out;
}

}  // namespace orvel_app::url_scheme
