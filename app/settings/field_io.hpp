// Reading and writing the fields of a settings record: the typed value rules
// every section shares (strict JSON types, ranges, enumeration words, null for
// none), so that a section reader is a list of its keys.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/enums.hpp"
#include "core/json.hpp"

namespace orvel_app::settings {

// Opens a record of the settings file: an object (a key named twice counts
// with its last value) or the positional array form.
inline orvel_core::json::Result<orvel_core::json::RecordReader> open_record(
    const orvel_core::json::Value& v, std::span<const std::string_view> fields, std::string_view expected) {
  return orvel_core::json::RecordReader::open(v, fields, expected, orvel_core::json::Duplicates::LastWins);
}

// Value readers by field type. Null is refused except by the optional form.
template <class T>
requires std::same_as<T, bool> orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v,
                                                                        T& out) {
  auto r = orvel_core::json::read_bool(v);
  if (!r) return std::unexpected(r.error());
  out = *r;
  return {};
}
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, uint8_t& out);
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, uint16_t& out);
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, uint32_t& out);
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, uint64_t& out);
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, int32_t& out);
// A number beyond the 32-bit float range (1e39, say) is an invalid value of
// the field: `out` keeps what it holds (the field's default) and the rest of
// the file still counts.
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, float& out);

// An optional float: null or a number no float holds reads as none.
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, std::optional<float>& out);

// Whether `v` is a number a 32-bit float holds as a finite value.
bool fits_f32(const orvel_core::json::Value& v);
// A 32-bit float field's number: an error when `v` is no number, none when
// the number does not fit (the field's invalid value).
orvel_core::json::Result<std::optional<float>> read_f32_field(const orvel_core::json::Value& v);
// Writes a float field as a number, never as null: an infinity as the
// largest float of its sign, not-a-number as 0.
void write_f32_field(orvel_core::json::Writer& w, float f);
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, std::string& out);
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, std::filesystem::path& out);
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, std::vector<std::string>& out);

template <orvel_core::WordEnum E>
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, E& out) {
  auto r = read_enum<E>(v);
  if (!r) return std::unexpected(r.error());
  out = *r;
  return {};
}

template <class T>
orvel_core::json::Result<void> read_into(const orvel_core::json::Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read_into(v, value); !r) return r;
  out = std::move(value);
  return {};
}

// While one lives on a thread, the records read there are read field by
// field: a field that does not read keeps its default, its dotted name
// ("screenshot.timed_delay_secs") is noted here, and the other fields of the
// record still count. Without one, a record's first bad field is its error.
class FieldResets {
 public:
  FieldResets();
  ~FieldResets();
  FieldResets(const FieldResets&) = delete;
  FieldResets& operator=(const FieldResets&) = delete;

  // The one of this thread, if any.
  static FieldResets* current();

  const std::vector<std::string>& names() const { return names_; }

  // The record `key` is about to be read inside the current one; `leave` ends it.
  void enter(std::string_view key) { path_.emplace_back(key); }
  void leave() { path_.pop_back(); }
  // `key` of the record being read did not read.
  void add(std::string_view key);

 private:
  FieldResets* outer_;
  std::vector<std::string> path_;
  std::vector<std::string> names_;
};

// Reads the present fields of one record in order; absent fields keep the
// values they had (the defaults). A field that does not read is noted in the
// thread's FieldResets and keeps its default, or without one is the record's
// error (the first one met; later fields are not read).
class FieldReader {
 public:
  explicit FieldReader(const orvel_core::json::RecordReader& record) : record_(record) {}

  template <class T>
  FieldReader& operator()(std::string_view key, T& out) {
    return with(key, [&out](const orvel_core::json::Value& v) { return read_into(v, out); });
  }

  // A field with its own reading rule: `read(value)` gives Result<void>.
  template <class F>
  FieldReader& with(std::string_view key, F&& read) {
    if (error_) return *this;
    if (const auto* v = record_.get(key)) {
      FieldResets* resets = FieldResets::current();
      if (resets) resets->enter(key);
      auto r = std::forward<F>(read)(*v);
      if (resets) resets->leave();
      if (!r) {
        if (resets) {
          resets->add(key);
        } else {
          error_ = r.error();
        }
      }
    }
    return *this;
  }

  // A field with its own reader: `read(value)` gives Result<U>, stored in `out`.
  template <class T, class F>
  FieldReader& custom(std::string_view key, T& out, F&& read) {
    return with(key, [&](const orvel_core::json::Value& v) -> orvel_core::json::Result<void> {
      auto r = read(v);
      if (!r) return std::unexpected(r.error());
      out = std::move(*r);
      return {};
    });
  }

  // The record, or the first error met.
  template <class T>
  orvel_core::json::Result<T> finish(T value) const {
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  const orvel_core::json::RecordReader& record_;
  std::optional<orvel_core::json::Error> error_;  // the first failure; later fields are not read
};

// Value writers by field type, in the settings file's forms.
template <class T>
requires std::same_as<T, bool>
void write_value(orvel_core::json::Writer& w, T b) { w.boolean(b); }
inline void write_value(orvel_core::json::Writer& w, uint8_t u) { w.u64(u); }
inline void write_value(orvel_core::json::Writer& w, uint16_t u) { w.u64(u); }
inline void write_value(orvel_core::json::Writer& w, uint32_t u) { w.u64(u); }
inline void write_value(orvel_core::json::Writer& w, uint64_t u) { w.u64(u); }
inline void write_value(orvel_core::json::Writer& w, int32_t i) { w.i64(i); }
inline void write_value(orvel_core::json::Writer& w, float f) { write_f32_field(w, f); }
inline void write_value(orvel_core::json::Writer& w, const std::string& s) { w.string(s); }
// Paths are checked for UTF-8 before any text is built (Settings::save).
inline void write_value(orvel_core::json::Writer& w, const std::filesystem::path& p) { w.string(p.native()); }
void write_value(orvel_core::json::Writer& w, const std::vector<std::string>& list);

template <orvel_core::WordEnum E>
void write_value(orvel_core::json::Writer& w, E e) {
  w.string(word(e));
}

// None, and a value that is no finite number, as null.
void write_value(orvel_core::json::Writer& w, const std::optional<float>& o);

template <class T>
void write_value(orvel_core::json::Writer& w, const std::optional<T>& o) {
  if (o) {
    write_value(w, *o);
  } else {
    w.null();
  }
}

// One "key": value entry of an object.
template <class T>
void put(orvel_core::json::Writer& w, std::string_view key, const T& value) {
  w.key(key);
  write_value(w, value);
}

}  // namespace orvel_app::settings
