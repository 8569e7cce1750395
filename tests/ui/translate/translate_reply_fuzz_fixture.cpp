// Fuzz entry for what the translation service and the proxy settings hand
// the application: the reply (its content type and body) and a proxy address
// built from the settings' fields. The unit tests feed it committed inputs; a
// compiler with libFuzzer builds it as its own fuzzer too
// (tests/CMakeLists.txt, where GLIMARA_FUZZER names the libFuzzer entry). Any
// broken promise traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings/advanced.hpp"
#include "ui/shell/http.hpp"
#include "ui/translate/translate_client.hpp"

namespace translate_reply_fuzz {

namespace {

namespace tc = orvel_ui::translate_client;
namespace http = orvel_ui::http;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::string_view kContentTypes[] = {"application/json", "image/png", "",
                                              "text/plain; charset=utf-8", "application/problem+json"};

// The reply: the first byte picks the content type, the rest is the body.
void reply(std::string_view input) {
  const std::string_view type = kContentTypes[static_cast<uint8_t>(input[0]) % std::size(kContentTypes)];
  const std::string_view body = input.substr(1);
  const tc::Result r = tc::decode_image_reply(body, type);
  if (r) {
    require(r->width >= 1 && r->height >= 1);
    require(r->width <= tc::kMaxReplySide && r->height <= tc::kMaxReplySide);
    require(r->bgra.size() == size_t{r->width} * r->height * 4);
  }
  (void)tc::image_error_message(body);
  if (auto decoded = tc::base64_decode(body)) require(decoded->size() <= body.size());
}

// A proxy from the settings' fields: kind and port from the first three
// bytes, then host, user name and password separated by NUL bytes.
void proxy(std::string_view input) {
  if (input.size() < 3) return;
  orvel_app::settings::ProxySettings settings;
  settings.kind = static_cast<orvel_app::settings::ProxyKind>(static_cast<uint8_t>(input[0]) % 3);
  settings.port = static_cast<uint16_t>(static_cast<uint8_t>(input[1]) << 8 | static_cast<uint8_t>(input[2]));
  std::string_view rest = input.substr(3);
  std::string* fields[] = {&settings.host, &settings.username, &settings.password};
  for (std::string* field : fields) {
    const size_t end = rest.find('\0');
    *field = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  const auto uri = settings.uri();
  const auto shown = settings.redacted_uri();
  require(uri.has_value() == shown.has_value());
  if (!uri) return;
  const std::string redacted = http::redact_uri(*uri);
  // A password never reaches the text meant for logs: with another password
  // the log texts are the same.
  if (!settings.password.empty()) {
    orvel_app::settings::ProxySettings other = settings;
    other.password += "z";
    require(other.redacted_uri() == shown);
    const auto other_uri = other.uri();
    require(other_uri.has_value() && http::redact_uri(*other_uri) == redacted);
  }
  (void)http::parse_proxy(*uri);
  (void)http::parse_proxy(redacted);
  (void)http::parse_proxy(std::string_view(input).substr(3));
}

}  // namespace

int one_input(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    proxy(input);
  } else {
    reply(input);
  }
  return 0;
}

}  // namespace translate_reply_fuzz

#ifdef GLIMARA_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return translate_reply_fuzz::one_input(data, size);
}
#endif
