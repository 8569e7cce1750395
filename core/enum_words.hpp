// Stored enumerations: one byte in memory (the index of its word), one word on
// disk. Every enumeration that a stored file holds specialises `EnumWords`
// once, and the same table serves reading and writing everywhere:
//
//   template <> struct orvel_core::EnumWords<ThemeMode> {
//     static constexpr std::array<std::string_view, 3> words{"dark", "light", "system"};
//   };
//
// An enumeration that also accepts other spellings when reading adds
// `accepted`, a list of (word, index) pairs in the order its unknown-word
// error names them; the first word of each index in `words` is the one
// written. Words are compared exactly: case, underscores and hyphens count.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/json.hpp"

namespace orvel_core {

template <class E>
struct EnumWords;

template <class E>
concept WordEnum = requires {
  EnumWords<E>::words;
};

template <class E>
concept HasExtraWords = WordEnum<E> && requires {
  EnumWords<E>::accepted;
};

// The words of `E`, index 0 first.
template <WordEnum E>
constexpr std::span<const std::string_view> words() {
  return EnumWords<E>::words;
}

// The stored word of a value. A byte outside the table (only possible through
// a cast) gives the first word, so a written file always reads back.
template <WordEnum E>
constexpr std::string_view word(E value) {
  const auto list = words<E>();
  const auto index = static_cast<size_t>(value);
  return index < list.size() ? list[index] : list[0];
}

// Reads a value from its JSON form: the word as a string, or the unit-variant
// object {"word": null}. Other values and unknown words are errors with the
// stored-file texts.
template <WordEnum E>
json::Result<E> read_enum(const json::Value& v) {
  json::Result<uint8_t> index = [&] {
    if constexpr (HasExtraWords<E>) {
      return json::read_word(v, std::span<const json::WordIndex>(EnumWords<E>::accepted));
    } else {
      return json::read_word(v, words<E>());
    }
  }();
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// The value of an exact word (extra spellings included); any other word is
// the unknown-variant error.
template <WordEnum E>
json::Result<E> parse_word(std::string_view text) {
  return read_enum<E>(json::Value::string(std::string(text)));
}

// Writes the word as a JSON string at the writer's current position.
template <WordEnum E>
void write_enum(json::Writer& w, E value) {
  w.string(word(value));
}

}  // namespace orvel_core
