// The recognisers and encoders of app/ whose libraries live in the extras
// module, reached through the program's one module loader
// (interfaces/modules.hpp): a module that cannot be loaded fails each with
// a text that says so.
#include "codecs/codecs.hpp"
#include "interfaces/modules.hpp"
#include "interfaces/ocr/engines.hpp"

namespace orvel_app::vision_ocr {

EngineResult run_text_request(const PreparedImage& image, bool automatic, uint32_t bands, uint32_t engines) {
  const orvel_modules::extras::Held m = orvel_modules::extras::hold();
  if (m.api == nullptr)
    return std::unexpected(orvel_modules::extras::unavailable("text recognition", m.error));
  return m.api->text(image, automatic, bands, engines);
}

EngineResult run_word_request(const PreparedImage& image) {
  const orvel_modules::extras::Held m = orvel_modules::extras::hold();
  if (m.api == nullptr)
    return std::unexpected(orvel_modules::extras::unavailable("text recognition", m.error));
  return m.api->words(image);
}

EngineResult run_qr_request(const PreparedImage& image) {
  const orvel_modules::extras::Held m = orvel_modules::extras::hold();
  if (m.api == nullptr)
    return std::unexpected(orvel_modules::extras::unavailable("QR code reading", m.error));
  return m.api->qr(image);
}

}  // namespace orvel_app::vision_ocr

namespace orvel_codecs {

namespace {

Encoded encode_with(Encoded (*orvel_extras::Api::*codec)(const Image&), std::string_view format,
                    const Image& image) {
  const orvel_modules::extras::Held m = orvel_modules::extras::hold();
  if (m.api == nullptr) return std::unexpected(orvel_modules::extras::unavailable(format, m.error));
  return (m.api->*codec)(image);
}

}  // namespace

Encoded encode_tiff(const Image& image) {
  return encode_with(&orvel_extras::Api::tiff, "TIFF saving", image);
}
Encoded encode_exr(const Image& image) {
  return encode_with(&orvel_extras::Api::exr, "OpenEXR saving", image);
}
Encoded encode_avif(const Image& image) {
  return encode_with(&orvel_extras::Api::avif, "AVIF saving", image);
}

}  // namespace orvel_codecs
