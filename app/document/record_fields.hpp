// Reading the fields of one stored record in a few lines per record.
//
//   auto record = json::RecordReader::open(value, kFields, "struct Foo");
//   RecordFields f(*record);
//   f.require("width", out.width, json::read_u32);
//   f.read("scale", out.scale, json::read_f32);
//   f.read_optional("label", out.label, json::read_string);
//   if (!f.ok()) return std::unexpected(f.error());
//
// The first failure is kept and later reads do nothing, so a record reports
// one error and yields no partial value.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace orvel_app {

class RecordFields {
 public:
  explicit RecordFields(const orvel_core::json::RecordReader& record) : record_(record) {}

  // An absent key leaves `field` at its default.
  template <class T, class Read>
  void read(std::string_view key, T& field, Read&& read_value) {
    const orvel_core::json::Value* value = present(key);
    if (value != nullptr) store(read_value(*value), field);
  }

  // Null and an absent key both give none.
  template <class T, class Read>
  void read_optional(std::string_view key, std::optional<T>& field, Read&& read_value) {
    const orvel_core::json::Value* value = present(key);
    if (value == nullptr) return;
    if (value->is_null()) {
      field.reset();
      return;
    }
    T inner{};
    if (store(read_value(*value), inner)) field = std::move(inner);
  }

  // An absent key is the missing-field error.
  template <class T, class Read>
  void require(std::string_view key, T& field, Read&& read_value) {
    if (error_) return;
    const orvel_core::json::Value* value = record_.get(key);
    if (value == nullptr) {
      error_ = record_.missing(key);
      return;
    }
    store(read_value(*value), field);
  }

  bool ok() const { return !error_; }
  const orvel_core::json::Error& error() const { return *error_; }

 private:
  const orvel_core::json::Value* present(std::string_view key) const {
    return error_ ? nullptr : record_.get(key);
  }

  template <class R, class T>
  bool store(R&& result, T& field) {
    if (!result) {
      error_ = std::move(result.error());
      return false;
    }
    field = std::move(*result);
    return true;
  }

  const orvel_core::json::RecordReader& record_;
  std::optional<orvel_core::json::Error> error_;  // the first failure
};

}  // namespace orvel_app
