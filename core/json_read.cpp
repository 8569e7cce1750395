// Record reading: the stored-file rules on top of a parsed Value tree.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "core/json.hpp"

namespace orvel_core::json {

Error invalid_type(const Value& got, std::string_view expected) {
  return {"invalid type: " + got.describe() + ", expected " + std::string(expected), got.pos()};
}

Error invalid_value(const Value& got, std::string_view expected) {
  return {"invalid value: " + got.describe() + ", expected " + std::string(expected), got.pos()};
}

Error invalid_length(size_t length, std::string_view expected, Position pos) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected), pos};
}

Error missing_field(std::string_view field, Position pos) {
  return {"missing field `" + std::string(field) + "`", pos};
}

Error duplicate_field(std::string_view field, Position pos) {
  return {"duplicate field `" + std::string(field) + "`", pos};
}

Error unknown_variant(std::string_view word, std::span<const std::string_view> words, Position pos) {
  auto quoted = [](std::string_view w) { return "`" + std::string(w) + "`"; };
  std::string message = "unknown variant " + quoted(word) + ", ";
  if (words.empty()) {
    message += "there are no variants";
  } else if (words.size() == 1) {
    message += "expected " + quoted(words[0]);
  } else if (words.size() == 2) {
    message += "expected " + quoted(words[0]) + " or " + quoted(words[1]);
  } else {
    message += "expected one of ";
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) message += ", ";
      message += quoted(words[i]);
    }
  }
  return {std::move(message), pos};
}

// ---------------------------------------------------------------------------
// RecordReader

namespace {

constexpr size_t kNotAField = std::numeric_limits<size_t>::max();

size_t field_index(std::span<const std::string_view> fields, std::string_view key) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == key) return i;
  }
  return kNotAField;
}

// Keys the record does not define may repeat: they are skipped unread.
std::optional<Error> find_duplicate(const Value& object, std::span<const std::string_view> fields) {
  constexpr size_t kInline = 256;
  std::array<bool, kInline> inline_seen{};
  std::vector<bool> heap_seen;
  bool use_heap = fields.size() > kInline;
  if (use_heap) heap_seen.assign(fields.size(), false);
  for (const Member& m : object.members()) {
    size_t i = field_index(fields, m.key);
    if (i == kNotAField) continue;
    bool seen = use_heap ? heap_seen[i] : inline_seen[i];
    if (seen) return duplicate_field(m.key, m.key_pos);
    if (use_heap) {
      heap_seen[i] = true;
    } else {
      inline_seen[i] = true;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<RecordReader> RecordReader::open(const Value& value, std::span<const std::string_view> fields,
                                        std::string_view expected, Duplicates duplicates) {
  if (value.is_array()) {
    if (value.items().size() > fields.size()) {
      return std::unexpected(invalid_length(value.items().size(), "fewer elements in array", value.pos()));
    }
  } else if (value.is_object()) {
    if (duplicates == Duplicates::Error) {
      if (auto dup = find_duplicate(value, fields)) return std::unexpected(std::move(*dup));
    }
  } else {
    return std::unexpected(invalid_type(value, expected));
  }
  RecordReader reader;
  reader.value_ = &value;
  reader.fields_ = fields;
  reader.expected_ = expected;
  return reader;
}

const Value* RecordReader::get(std::string_view field) const {
  if (value_->is_object()) return value_->find(field);
  size_t i = field_index(fields_, field);
  if (i == kNotAField || i >= value_->items().size()) return nullptr;
  return &value_->items()[i];
}

Error RecordReader::missing(std::string_view field) const {
  if (!value_->is_array()) return missing_field(field, value_->pos());
  size_t i = field_index(fields_, field);
  if (i == kNotAField) i = value_->items().size();
  std::string expected = expected_ + " with " + std::to_string(fields_.size()) +
                         (fields_.size() == 1 ? " element" : " elements");
  return invalid_length(i, expected, value_->pos());
}

// ---------------------------------------------------------------------------
// Typed readers

namespace {

template <class T>
Result<T> read_integer(const Value& v, std::string_view name) {
  if (!v.is_number() || v.number_kind() == Value::NumberKind::Float)
    return std::unexpected(invalid_type(v, name));
  using Limits = std::numeric_limits<T>;
  if (v.number_kind() == Value::NumberKind::Unsigned) {
    if (v.as_unsigned() > static_cast<uint64_t>(Limits::max()))
      return std::unexpected(invalid_value(v, name));
    return static_cast<T>(v.as_unsigned());
  }
  if constexpr (Limits::is_signed) {
    if (v.as_negative() >= static_cast<int64_t>(Limits::min())) return static_cast<T>(v.as_negative());
  }
  return std::unexpected(invalid_value(v, name));
}

}  // namespace

Result<bool> read_bool(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<uint8_t> read_u8(const Value& v) { return read_integer<uint8_t>(v, "u8"); }
Result<uint16_t> read_u16(const Value& v) { return read_integer<uint16_t>(v, "u16"); }
Result<uint32_t> read_u32(const Value& v) { return read_integer<uint32_t>(v, "u32"); }
Result<uint64_t> read_u64(const Value& v) { return read_integer<uint64_t>(v, "u64"); }
Result<int32_t> read_i32(const Value& v) { return read_integer<int32_t>(v, "i32"); }
Result<int64_t> read_i64(const Value& v) { return read_integer<int64_t>(v, "i64"); }

Result<float> read_f32(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  // A double beyond the float range becomes an infinity, as a plain cast
  // gives on IEEE hardware; the record's own checks decide what that means.
  return static_cast<float>(v.as_double());
}

Result<double> read_f64(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.as_double();
}

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.as_string();
}

// ---------------------------------------------------------------------------
// Words

namespace {

struct WordSource {
  std::string_view word;
  Position pos;
};

// The word of a string, or of the unit-variant object {"word": null}.
Result<WordSource> word_of(const Value& v) {
  if (v.is_string()) return WordSource{v.as_string(), v.pos()};
  if (!v.is_object()) return std::unexpected(invalid_type(v, "string or map"));
  const auto& members = v.members();
  // A key repeated inside the object is still one key, the last one counting.
  if (members.empty() || std::any_of(members.begin(), members.end(),
                                     [&](const Member& m) { return m.key != members.back().key; })) {
    return std::unexpected(invalid_value(v, "map with a single key"));
  }
  return WordSource{members.back().key, members.back().key_pos};
}

Result<void> unit_content(const Value& v) {
  if (!v.is_object()) return {};
  const Value& content = v.members().back().value;
  if (!content.is_null()) return std::unexpected(invalid_type(content, "unit variant"));
  return {};
}

}  // namespace

Result<uint8_t> read_word(const Value& v, std::span<const std::string_view> words) {
  auto source = word_of(v);
  if (!source) return std::unexpected(std::move(source.error()));
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == source->word) {
      if (auto unit = unit_content(v); !unit) return std::unexpected(std::move(unit.error()));
      return static_cast<uint8_t>(i);
    }
  }
  return std::unexpected(unknown_variant(source->word, words, source->pos));
}

Result<uint8_t> read_word(const Value& v, std::span<const WordIndex> accepted) {
  auto source = word_of(v);
  if (!source) return std::unexpected(std::move(source.error()));
  for (const WordIndex& w : accepted) {
    if (w.word == source->word) {
      if (auto unit = unit_content(v); !unit) return std::unexpected(std::move(unit.error()));
      return w.index;
    }
  }
  std::vector<std::string_view> words;
  words.reserve(accepted.size());
  for (const WordIndex& w : accepted) words.push_back(w.word);
  return std::unexpected(unknown_variant(source->word, words, source->pos));
}

}  // namespace orvel_core::json
