#include "app/history/library_text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "base/utf8.hpp"
#include "core/enum_words.hpp"

namespace orvel_app::history {

namespace fs = std::filesystem;
namespace json = orvel_core::json;

namespace detail {

namespace {
constexpr std::array<std::string_view, 7> kFields{"path", "created_unix", "width", "height",
                                                  "mode", "capture_rect", "baked"};
}  // namespace

json::Result<ShotEntry> read_entry(const json::Value& v) {
  auto reader = json::RecordReader::open(v, kFields, "struct ShotEntry");
  if (!reader) return std::unexpected(reader.error());
  ShotEntry e;
  const json::Value* f = reader->get("path");
  if (!f) return std::unexpected(reader->missing("path"));
  auto path = json::read_string(*f);
  if (!path) return std::unexpected(path.error());
  e.path = fs::path(*path);
  if (!(f = reader->get("created_unix"))) return std::unexpected(reader->missing("created_unix"));
  auto created = json::read_u64(*f);
  if (!created) return std::unexpected(created.error());
  e.created_unix = *created;
  if (!(f = reader->get("width"))) return std::unexpected(reader->missing("width"));
  auto width = json::read_u32(*f);
  if (!width) return std::unexpected(width.error());
  e.width = *width;
  if (!(f = reader->get("height"))) return std::unexpected(reader->missing("height"));
  auto height = json::read_u32(*f);
  if (!height) return std::unexpected(height.error());
  e.height = *height;
  if ((f = reader->get("mode"))) {
    auto mode = orvel_core::read_enum<orvel_core::ShotMode>(*f);
    if (!mode) return std::unexpected(mode.error());
    e.mode = *mode;
  }
  if ((f = reader->get("capture_rect"))) {
    auto rect = orvel_core::deserialize_capture_rect_opt(*f);
    if (!rect) return std::unexpected(rect.error());
    e.capture_rect = *rect;
  }
  if ((f = reader->get("baked"))) {
    auto baked = json::read_bool(*f);
    if (!baked) return std::unexpected(baked.error());
    e.baked = *baked;
  }
  return e;
}

void write_entry(json::Writer& w, const ShotEntry& e) {
  w.begin_object();
  w.key("path");
  w.string(e.path.native());
  w.key("created_unix");
  w.u64(e.created_unix);
  w.key("width");
  w.u64(e.width);
  w.key("height");
  w.u64(e.height);
  orvel_core::serialize_mode_field(w, e.mode);
  orvel_core::serialize_capture_rect_field(w, e.capture_rect);
  w.key("baked");
  w.boolean(e.baked);
  w.end_object();
}

// Which version of the index a text (or a read failure) is.
ScreenshotLibrary::FileMark mark_of(const std::expected<std::string, std::error_code>& text) {
  if (!text) return {text.error().value(), 0, 0};
  return {0, text->size(), std::hash<std::string_view>{}(*text)};
}

IndexStamp stamp_of(const fs::path& index) {
  struct stat st {};
  if (::stat(index.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_size, int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

json::Result<void> read_index_entries(std::string_view text, const std::function<void(ShotEntry&&)>& take) {
  // An entry with its capture rectangle is thirteen values in some 230
  // bytes: the index the reader takes (32 MiB) may hold about 145,000 of
  // them, past the parser's usual million values, which would take a long
  // history for a damaged one and put it aside.
  json::ParseOptions options;
  options.max_values = std::max<uint64_t>(options.max_values, kMaxIndexBytes / 230 * 13 + 1024);
  // Each entry is read from its own small tree, dropped before the next: the
  // tree of a whole long index would cost some 1 KB an entry. The first
  // refused entry counts only once the whole text has parsed, so a damaged
  // file gives the error it always gave.
  std::optional<json::Error> refused;
  auto root = json::parse_items(
      text,
      [&](json::Value&& item) {
        if (refused) return;
        auto entry = read_entry(item);
        if (!entry) {
          refused = std::move(entry.error());
          return;
        }
        take(std::move(*entry));
      },
      options);
  if (!root) return std::unexpected(root.error());
  if (!root->is_array()) return std::unexpected(json::invalid_type(*root, "a sequence"));
  if (refused) return std::unexpected(std::move(*refused));
  return {};
}

std::expected<LaidOut, std::error_code> lay_out(const std::vector<ShotEntry>& entries) {
  json::Writer w;
  LaidOut out;
  out.ends.reserve(entries.size());
  w.begin_array();
  for (const ShotEntry& e : entries) {
    if (!orvel_base::utf8::is_valid(e.path.native()))
      return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    write_entry(w, e);
    out.ends.push_back(w.text().size());
  }
  w.end_array();
  out.text = w.take();
  return out;
}

std::optional<std::vector<uint64_t>> laid_out_ends(std::string_view text,
                                                   const std::vector<ShotEntry>& entries) {
  if (entries.empty()) return text == "[]" ? std::optional(std::vector<uint64_t>{}) : std::nullopt;
  if (!text.starts_with("[\n")) return std::nullopt;
  // A few hundred entries at a time: the layout of a whole long index would
  // be a second copy of its text.
  constexpr size_t kChunk = 256;
  std::vector<uint64_t> ends;
  ends.reserve(entries.size());
  uint64_t at = 2;  // where the chunk's first entry starts in `text`
  for (size_t from = 0; from < entries.size(); from += kChunk) {
    const size_t to = std::min(from + kChunk, entries.size());
    json::Writer w;
    w.begin_array();
    for (size_t i = from; i < to; ++i) {
      if (!orvel_base::utf8::is_valid(entries[i].path.native())) return std::nullopt;
      write_entry(w, entries[i]);
      ends.push_back(w.text().size() - 2 + at);
    }
    const std::string_view inner = std::string_view(w.text()).substr(2);
    if (text.substr(at, inner.size()) != inner) return std::nullopt;
    at += inner.size();
    if (to < entries.size()) {
      if (text.substr(at, 2) != ",\n") return std::nullopt;
      at += 2;
    }
  }
  if (text.size() != at + 2 || text.substr(at) != "\n]") return std::nullopt;
  return ends;
}

}  // namespace detail

using namespace detail;

std::expected<std::string, std::error_code> serialize_shot_index(const std::vector<ShotEntry>& entries) {
  auto laid = lay_out(entries);
  if (!laid) return std::unexpected(laid.error());
  return std::move(laid->text);
}

json::Result<std::vector<ShotEntry>> parse_shot_index(std::string_view text) {
  std::vector<ShotEntry> entries;
  auto read = read_index_entries(text, [&](ShotEntry&& e) { entries.push_back(std::move(e)); });
  if (!read) return std::unexpected(read.error());
  return entries;
}

}  // namespace orvel_app::history
