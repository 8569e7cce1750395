// The on-demand module: text and QR recognition and the TIFF, OpenEXR and
// AVIF encoders, built as a shared object that the application loads the
// first time one of them is used (interfaces/modules.cpp). Linked into the
// program, their libraries (the recognition engines, the AV1 encoders and
// decoders, OpenEXR, libtiff and what they pull in) would be loaded and
// relocated at every start, for features most starts never use.
//
// The module and the program are built together from the same headers by
// the same compiler, so the table passes C++ values as they are; `abi`
// guards against a module left from another build.
#pragma once

#include <cstdint>

#include "base/module_loader.hpp"
#include "codecs/codecs.hpp"
#include "interfaces/ocr/engines.hpp"

namespace orvel_extras {

// Changes whenever the table below changes.
inline constexpr uint32_t kAbi = 2;

struct Api {
  orvel_base::ModuleTableHead head{kAbi, sizeof(Api)};
  orvel_app::vision_ocr::EngineResult (*text)(const orvel_app::vision_ocr::PreparedImage& image,
                                              bool automatic, uint32_t bands, uint32_t engines);
  orvel_app::vision_ocr::EngineResult (*qr)(const orvel_app::vision_ocr::PreparedImage& image);
  orvel_codecs::Encoded (*tiff)(const orvel_codecs::Image& image);
  orvel_codecs::Encoded (*exr)(const orvel_codecs::Image& image);
  orvel_codecs::Encoded (*avif)(const orvel_codecs::Image& image);
  orvel_app::vision_ocr::EngineResult (*words)(const orvel_app::vision_ocr::PreparedImage& image);
};

}  // namespace orvel_extras

// The module's one exported symbol: its table, as data.
extern "C" const orvel_extras::Api glimara_extras_table;
