// Messages across the flat engine interface: the engine copies its message
// into a caller buffer, the export side reads it back as text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace orvel_render::native {

// The size of the message buffer every engine call gets.
inline constexpr size_t kErrorBufferSize = 512;

// Copies `message` into `buffer`, cut to capacity - 1 bytes and ended with a
// NUL. A null buffer or a capacity below 1 gets nothing.
void copy_message(char* buffer, size_t capacity, std::string_view message);

}  // namespace orvel_render::native

namespace orvel_render::export_ {

// The text of a message buffer: the bytes before the first NUL (at most
// `kErrorBufferSize`), invalid UTF-8 replaced, white space trimmed; an
// empty text becomes "Metal export failed", the message shown when the
// engine failed without saying why.
std::string native_error_text(std::span<const char> buffer);

}  // namespace orvel_render::export_
