#include "ui/translate/translate_client.hpp"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "app/translation/api.hpp"
#include "codecs/codecs.hpp"
#include "codecs/png_decode.hpp"
#include "core/json.hpp"
#include "ui/dlog.hpp"
#include "ui/shell/http.hpp"

namespace orvel_ui::translate_client {
namespace {

namespace json = orvel_core::json;
using Kind = TranslateError::Kind;

constexpr uint64_t kRequestTimeoutSecs = 45;

std::unexpected<TranslateError> fail(Kind kind, std::optional<std::string> message = std::nullopt) {
  return std::unexpected(TranslateError{kind, std::move(message)});
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with_bytes(std::string_view s, std::initializer_list<unsigned char> prefix) {
  if (s.size() < prefix.size()) return false;
  size_t i = 0;
  for (unsigned char b : prefix)
    if (static_cast<unsigned char>(s[i++]) != b) return false;
  return true;
}

bool is_png(std::string_view b) {
  return starts_with_bytes(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
}
bool is_jpeg(std::string_view b) { return starts_with_bytes(b, {0xFF, 0xD8, 0xFF}); }
bool is_webp(std::string_view b) {
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

// The keys of a JSON reply that matter; `root` owns what `error` points into.
struct ImageJsonBody {
  json::Value root;
  std::optional<bool> ok;
  std::optional<std::string> image;
  std::optional<std::string> png;
  std::optional<std::string> data;
  const json::Value* error = nullptr;
  std::optional<std::string> message;
};

// A body that does not parse, repeats a key or gives a key the wrong type is
// unreadable: nothing.
std::optional<ImageJsonBody> read_json_body(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  ImageJsonBody body;
  body.root = std::move(*parsed);
  const auto& members = body.root.members();
  // One pass with a hash set: a reply of a million keys costs a million
  // look-ups, not a million squared comparisons.
  std::unordered_set<std::string_view> keys;
  keys.reserve(members.size());
  for (const auto& m : members)
    if (!keys.insert(m.key).second) return std::nullopt;
  const auto text_of = [](const json::Value& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.as_string();
    return true;
  };
  for (const auto& m : members) {
    const json::Value& v = m.value;
    bool fine = true;
    if (m.key == "ok") {
      if (v.is_bool())
        body.ok = v.as_bool();
      else
        fine = v.is_null();
    } else if (m.key == "image") {
      fine = text_of(v, body.image);
    } else if (m.key == "png") {
      fine = text_of(v, body.png);
    } else if (m.key == "data") {
      fine = text_of(v, body.data);
    } else if (m.key == "message") {
      fine = text_of(v, body.message);
    } else if (m.key == "error") {
      if (!v.is_null()) body.error = &v;
    }
    if (!fine) return std::nullopt;
  }
  return body;
}

std::optional<std::string> reply_message(const ImageJsonBody& body) {
  if (body.message && !trim(*body.message).empty()) return body.message;
  return api_error_text(body.error);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A header value is sent only as plain visible ASCII.
std::string visible_ascii_or_empty(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return {};
  return s;
}

}  // namespace

std::string_view wire_code(TranslateTargetLang lang) {
  switch (lang) {
    case TranslateTargetLang::ZhHans:
      return "zh-Hans";
    case TranslateTargetLang::En:
      return "en";
    case TranslateTargetLang::Ja:
      return "ja";
    case TranslateTargetLang::Ko:
      return "ko";
    case TranslateTargetLang::ZhHant:
      return "zh-Hant";
  }
  return "en";
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t n =
        (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // Canonical padding: the bits the padding leaves over must be zero.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::optional<std::string> api_error_text(const json::Value* error) {
  if (error == nullptr) return std::nullopt;
  if (error->is_string()) {
    if (trim(error->as_string()).empty()) return std::nullopt;
    return error->as_string();
  }
  if (error->is_object()) {
    const json::Value* v = error->find("message");
    if (v == nullptr) v = error->find("code");
    if (v != nullptr && v->is_string() && !v->as_string().empty()) return v->as_string();
  }
  return std::nullopt;
}

std::optional<std::string> image_error_message(std::string_view body) {
  const auto parsed = read_json_body(body);
  if (!parsed) return std::nullopt;
  return reply_message(*parsed);
}

Headers with_auth_headers(std::string_view account_token, std::string_view installation_id) {
  Headers headers;
  if (const auto token = trim(account_token); !token.empty())
    headers.emplace_back("Authorization", "Bearer " + std::string(token));
  if (const auto id = trim(installation_id); !id.empty())
    headers.emplace_back("X-Installation-Id", std::string(id));
  return headers;
}

Result decode_image(std::string_view bytes) {
  QByteArray format;
  if (is_png(bytes))
    format = "png";
  else if (is_jpeg(bytes))
    format = "jpeg";
  else if (is_webp(bytes))
    format = "webp";
  else
    return fail(Kind::Transport);

  if (format == "png") {
    // The project's PNG reader: limits set before the first chunk, metadata
    // chunks skipped unread (Qt's reader lets libpng allocate whatever a text
    // chunk after the pixels claims).
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto png = orvel_codecs::png_decode::decode_png(
        data, {.max_side = kMaxReplySide, .max_pixels = kMaxReplyPixels});
    if (!png) return fail(Kind::Transport);
    return TranslatedImage{std::move(png->pixels), png->width, png->height};
  }
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setAutoTransform(false);
  // The header's size is checked before a single pixel is allocated.
  const QSize size = reader.size();
  if (!size.isValid()) return fail(Kind::Transport);
  if (size.width() == 0 || size.height() == 0) return fail(Kind::Empty);
  if (uint32_t(size.width()) > kMaxReplySide || uint32_t(size.height()) > kMaxReplySide ||
      uint64_t(size.width()) * uint64_t(size.height()) > kMaxReplyPixels)
    return fail(Kind::Transport);
  reader.setAllocationLimit(static_cast<int>(kMaxReplyPixels * 4 / (1024 * 1024)) + 1);
  QImage image = reader.read();
  if (image.isNull()) return fail(Kind::Transport);
  if (image.width() == 0 || image.height() == 0) return fail(Kind::Empty);
  // ARGB32 is B, G, R, A in memory here, unpremultiplied.
  image = image.convertToFormat(QImage::Format_ARGB32);
  TranslatedImage out;
  out.width = static_cast<uint32_t>(image.width());
  out.height = static_cast<uint32_t>(image.height());
  const size_t row = size_t{out.width} * 4;
  out.bgra.resize(row * out.height);
  for (uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.bgra.data() + y * row, image.constScanLine(static_cast<int>(y)), row);
  return out;
}

Result decode_image_reply(std::string_view body, std::string_view content_type) {
  if (body.size() > kMaxReplyBytes) return fail(Kind::Transport);
  const bool signature = body.size() == 3 ? is_jpeg(body)
                                          : (starts_with_bytes(body, {0x89, 'P', 'N', 'G'}) ||
                                             is_jpeg(body) || body.substr(0, 4) == "RIFF");
  const bool json_type = content_type.find("json") != std::string_view::npos;
  if (signature || (!json_type && (body.empty() || body.front() != '{'))) return decode_image(body);

  const auto parsed = read_json_body(body);
  if (!parsed) return fail(Kind::Empty);
  const bool succeeded = parsed->ok.value_or(true) && parsed->error == nullptr;
  if (!succeeded) return fail(Kind::Rejected, reply_message(*parsed));

  const std::optional<std::string>& picture =
      parsed->image ? parsed->image : (parsed->png ? parsed->png : parsed->data);
  if (!picture || picture->empty()) return fail(Kind::Empty);
  std::string_view text = trim(*picture);
  constexpr std::string_view kPngPrefix = "data:image/png;base64,";
  constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64,";
  if (text.starts_with(kPngPrefix))
    text.remove_prefix(kPngPrefix.size());
  else if (text.starts_with(kJpegPrefix))
    text.remove_prefix(kJpegPrefix.size());
  const auto bytes = base64_decode(text);
  if (!bytes) return fail(Kind::Transport);
  return decode_image(*bytes);
}

std::optional<std::string> encode_png(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  const uint64_t needed = uint64_t{width} * height * 4;  // cannot overflow from two 32-bit sides
  if (bgra.size() < needed || width > uint32_t(INT32_MAX / 4) || height > uint32_t(INT32_MAX))
    return std::nullopt;

  QImage image(bgra.data(), static_cast<int>(width), static_cast<int>(height),
               static_cast<qsizetype>(width) * 4, QImage::Format_ARGB32);
  const uint32_t longer = std::max(width, height);
  if (longer > kMaxUploadSide) {
    const double scale = double(kMaxUploadSide) / double(longer);
    const auto side = [&](uint32_t s) { return std::max(1, static_cast<int>(std::round(scale * s))); };
    image = image.scaled(side(width), side(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
  } else {
    image = image.copy();  // QImage over foreign bytes: keep the encoder off the caller's buffer lifetime
  }
  orvel_codecs::Image view{image.constBits(), static_cast<uint32_t>(image.width()),
                           static_cast<uint32_t>(image.height())};
  auto encoded = orvel_codecs::encode_png(view, {.force_alpha = true});
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

Result translate_pixels(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                        TranslateTargetLang lang, std::string_view account_token,
                        std::string_view installation_id) {
  return translate_pixels_at(orvel_app::translation::api_base(), bgra, width, height, lang, account_token,
                             installation_id);
}

Result translate_pixels_at(std::string_view base_url, std::span<const uint8_t> bgra, uint32_t width,
                           uint32_t height, TranslateTargetLang lang, std::string_view account_token,
                           std::string_view installation_id) {
  auto png = encode_png(bgra, width, height);
  if (!png || png->empty()) return fail(Kind::Transport);
  if (base_url.empty()) return fail(Kind::Transport);  // this build names no service
  const std::string url = orvel_app::translation::api_url_at(base_url, kImageEndpoint);

  http::RequestOptions options;
  options.headers.emplace_back("Accept", "image/png, application/json");
  for (auto& header : with_auth_headers(account_token, installation_id))
    options.headers.push_back(std::move(header));
  options.max_body = kMaxReplyBytes;
  // The request carries the account token: it goes to the service and nowhere else.
  options.follow_redirects = false;
  const std::vector<http::FilePart> parts = {
      {"file", "shot.png", "image/png", std::move(*png)},
      {"app", "", "", "orvel"},
      {"target_lang", "", "", std::string(wire_code(lang))},
  };

  dlog::log("translate: contacting shot image translate server");
  const auto reply = http::agent(kRequestTimeoutSecs, false).post_multipart(url, parts, options);
  if (!reply) return fail(Kind::Transport);

  std::string content_type;
  if (const auto it = reply->headers.find("content-type"); it != reply->headers.end())
    content_type = visible_ascii_or_empty(it->second);
  const long status = reply->status;
  if (status == 401 || status == 403) return fail(Kind::Unauthorized);
  if (status >= 400 && status <= 499) return fail(Kind::Rejected, image_error_message(reply->body));
  if (status >= 200 && status <= 299) return decode_image_reply(reply->body, content_type);
  return fail(Kind::Transport);
}

}  // namespace orvel_ui::translate_client
