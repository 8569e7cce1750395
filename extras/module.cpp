#include "interfaces/extras/module_api.hpp"

extern "C" __attribute__((visibility("default"))) constinit const orvel_extras::Api glimara_extras_table{
    .text = &orvel_app::vision_ocr::run_text_request,
    .qr = &orvel_app::vision_ocr::run_qr_request,
    .tiff = &orvel_codecs::encode_tiff,
    .exr = &orvel_codecs::encode_exr,
    .avif = &orvel_codecs::encode_avif,
    .words = &orvel_app::vision_ocr::run_word_request,
};
