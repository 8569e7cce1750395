// A value that is one of a few kinds: made from any one of them, and asked
// which it is. The input monitor's events (capture_event.hpp) and a take's
// source (capture/contract.hpp) are this, each with kinds of its own.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvel_base {

template <class... Kinds>
struct OneOf {
  std::variant<Kinds...> value;

  template <class T>
  requires(std::same_as<std::remove_cvref_t<T>, Kinds> || ...) OneOf(T&& kind)
      : value(std::forward<T>(kind)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const OneOf&, const OneOf&) = default;
};

}  // namespace orvel_base
