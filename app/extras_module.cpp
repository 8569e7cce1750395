#include "app/extras_module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <system_error>
#include <vector>

namespace orvel_app::extras {

namespace {

orvel_base::ModuleInfo module_info() {
  return {.file = "libglimara_extras.so",
          .entry = "glimara_extras_table",
          .abi = orvel_extras::kAbi,
          .size = sizeof(orvel_extras::Api),
          .built_at = GLIMARA_EXTRAS_MODULE,
          .features = "text recognition and TIFF/OpenEXR/AVIF saving are"};
}

// Never destroyed: a recogniser may still be running on another thread as
// the process exits.
orvel_base::ModuleLoader& loader() {
  static auto* l = new orvel_base::ModuleLoader(module_info());
  return *l;
}

}  // namespace

Loaded load(const std::filesystem::path& path) {
  orvel_base::LoadedModule l = orvel_base::load_module(path, module_info());
  Loaded r{static_cast<const orvel_extras::Api*>(l.table), std::move(l.error)};
  // Only checked: the module this process uses is the loader's.
  if (l.handle != nullptr) dlclose(l.handle);
  return r;
}

Held hold() {
  Held h;
  h.hold = loader().hold();
  h.api = static_cast<const orvel_extras::Api*>(h.hold.table());
  if (h.api == nullptr) h.error = loader().error();
  return h;
}

std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable) {
  return orvel_base::module_candidates(executable, module_info());
}

bool available() { return loader().available(); }

void use_module_for_tests(const std::filesystem::path& path) { loader().use_for_tests(path); }

std::string unavailable(std::string_view feature, std::string_view why) {
  return std::string(feature) + " is unavailable: its module " + module_info().file +
         " could not be loaded (" + std::string(why) + ")";
}

}  // namespace orvel_app::extras

// The recognisers and encoders whose libraries live in the module.
namespace orvel_app::vision_ocr {

EngineResult run_text_request(const PreparedImage& image, bool automatic, uint32_t bands, uint32_t engines) {
  const extras::Held m = extras::hold();
  if (m.api == nullptr) return std::unexpected(extras::unavailable("text recognition", m.error));
  return m.api->text(image, automatic, bands, engines);
}

EngineResult run_word_request(const PreparedImage& image) {
  const extras::Held m = extras::hold();
  if (m.api == nullptr) return std::unexpected(extras::unavailable("text recognition", m.error));
  return m.api->words(image);
}

EngineResult run_qr_request(const PreparedImage& image) {
  const extras::Held m = extras::hold();
  if (m.api == nullptr) return std::unexpected(extras::unavailable("QR code reading", m.error));
  return m.api->qr(image);
}

}  // namespace orvel_app::vision_ocr

namespace orvel_codecs {

namespace {

Encoded encode_with(Encoded (*orvel_extras::Api::*codec)(const Image&), std::string_view format,
                    const Image& image) {
  const orvel_app::extras::Held m = orvel_app::extras::hold();
  if (m.api == nullptr) return std::unexpected(orvel_app::extras::unavailable(format, m.error));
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
