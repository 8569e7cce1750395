#include "render/export_errors.hpp"

#include <algorithm>
#include <cstring>

#include "capture/mov_encoder.hpp"

namespace orvel_render::native {

void copy_message(char* buffer, size_t capacity, std::string_view message) {
  if (buffer == nullptr || capacity < 1) return;
  const size_t n = std::min(message.size(), capacity - 1);
  std::memcpy(buffer, message.data(), n);
  buffer[n] = '\0';
}

}  // namespace orvel_render::native

namespace orvel_render::export_ {

std::string native_error_text(std::span<const char> buffer) {
  buffer = buffer.first(std::min(buffer.size(), native::kErrorBufferSize));
  // The capture layer reads its native messages the same way: up to the NUL,
  // a character cut by the buffer's end replaced rather than passed on.
  std::string text =
      orvel_capture::encoder::read_error_buffer(std::string_view(buffer.data(), buffer.size()));
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return "Metal export failed";
  const size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace orvel_render::export_
