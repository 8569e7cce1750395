// The client of the cloud translation service: the picture of a selection
// goes up as a PNG, the translated picture comes back.
//
// Every call is one blocking exchange on a fresh HTTP agent, made from a
// background thread; nothing is kept between calls. Nothing here shows a
// message: the caller turns a `TranslateError` into its notice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/enums.hpp"

namespace orvel_core::json {
class Value;
}

namespace orvel_ui::translate_client {

using orvel_app::settings::TranslateTargetLang;

// The endpoint of picture translation, below the service's base URL.
inline constexpr std::string_view kImageEndpoint = "shot/translate/image";
// Replies are read up to this size; a longer one is a transport failure.
inline constexpr size_t kMaxReplyBytes = 10 * 1024 * 1024;
// The longer side of an uploaded picture at most.
inline constexpr uint32_t kMaxUploadSide = 2048;
// A translated picture larger than this is refused before it is decoded.
inline constexpr uint32_t kMaxReplySide = 16384;
inline constexpr uint64_t kMaxReplyPixels = uint64_t{1} << 27;

struct TranslatedImage {
  std::vector<uint8_t> bgra;  // rows top to bottom, stride width * 4
  uint32_t width = 0;
  uint32_t height = 0;
};

struct TranslateError {
  enum class Kind : uint8_t {
    Rejected,      // the service declined; `message` is its reason when it gave one
    Transport,     // no usable exchange
    Unauthorized,  // status 401 or 403
    Empty,         // nothing came back
  };
  Kind kind = Kind::Transport;
  std::optional<std::string> message;
  friend bool operator==(const TranslateError&, const TranslateError&) = default;
};

using Result = std::expected<TranslatedImage, TranslateError>;

// The language's code on the wire ("zh-Hans", "en", "ja", "ko", "zh-Hant").
std::string_view wire_code(TranslateTargetLang lang);

// Translates a BGRA picture (stride width * 4) through the service of this
// build. Without a configured service it fails with `Transport` and sends
// nothing.
Result translate_pixels(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                        TranslateTargetLang lang, std::string_view account_token,
                        std::string_view installation_id);

// The same against another base URL (tests' local server).
Result translate_pixels_at(std::string_view base_url, std::span<const uint8_t> bgra, uint32_t width,
                           uint32_t height, TranslateTargetLang lang, std::string_view account_token,
                           std::string_view installation_id);

// The picture as uploaded: sides below 1 taken as 1, the longer side brought
// down to 2048 (bilinear), 8-bit RGBA PNG. Nothing when the buffer is too
// small or the encoder fails.
std::optional<std::string> encode_png(std::span<const uint8_t> bgra, uint32_t width, uint32_t height);

// The steps of an exchange, for tests.
using Headers = std::vector<std::pair<std::string, std::string>>;
Headers with_auth_headers(std::string_view account_token, std::string_view installation_id);
Result decode_image_reply(std::string_view body, std::string_view content_type);
Result decode_image(std::string_view bytes);
std::optional<std::string> image_error_message(std::string_view body);
std::optional<std::string> api_error_text(const orvel_core::json::Value* error);
// Standard Base64 with canonical padding; nothing on any deviation.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace orvel_ui::translate_client
