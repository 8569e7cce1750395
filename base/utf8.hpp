// Well-formed UTF-8 as every stored file and path of Glimara requires it: no
// overlong forms, no surrogates, nothing past U+10FFFF, no cut-off sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvel_base::utf8 {

struct CodePoint {
  char32_t value = 0;
  size_t length = 0;  // bytes of its sequence, 1 to 4
};

// The code point whose sequence starts `s`; none when `s` is empty or its
// first bytes are not well-formed.
std::optional<CodePoint> decode_front(std::string_view s);

// Whether all of `s` is well-formed.
bool is_valid(std::string_view s);

}  // namespace orvel_base::utf8
