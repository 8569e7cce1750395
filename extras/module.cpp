#include "extras/module_api.hpp"

extern "C" __attribute__((visibility("default"))) const orvel_extras::Api* glimara_extras_api() {
  namespace ocr = orvel_app::vision_ocr;
  namespace codecs = orvel_codecs;
  static const orvel_extras::Api api{
      .text = &ocr::run_text_request,
      .qr = &ocr::run_qr_request,
      .tiff = &codecs::encode_tiff,
      .exr = &codecs::encode_exr,
      .avif = &codecs::encode_avif,
      .words = &ocr::run_word_request,
  };
  return &api;
}
