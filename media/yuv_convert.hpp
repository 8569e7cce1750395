// BGRA to BT.709 studio-range 4:2:0, the movie's picture format: full-range
// RGB in, Y in 16..235 and chroma in 16..240 out, each chroma sample the
// average of its 2x2 block of pixels. The alpha byte is ignored.
//
// The vector path and the plain one give the same bytes; the vector one is
// chosen at run time where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel_media {

struct Planes420 {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  ptrdiff_t y_stride;
  ptrdiff_t u_stride;
  ptrdiff_t v_stride;
};

// Converts the pairs of rows [first_pair, end_pair) of an image `width` wide
// (even, at least 2): source rows 2 * first_pair .. 2 * end_pair - 1, chroma
// rows first_pair .. end_pair - 1. Bands of pairs may run on threads at once.
void bgra_to_i420_rows(const uint8_t* bgra, ptrdiff_t bgra_stride, int width, int first_pair, int end_pair,
                       const Planes420& out);

// The same with plain integer code only: the reference the vector code is
// held to.
void bgra_to_i420_rows_plain(const uint8_t* bgra, ptrdiff_t bgra_stride, int width, int first_pair,
                             int end_pair, const Planes420& out);

// Whether bgra_to_i420_rows uses the processor's 256-bit vectors here.
bool i420_conversion_is_vectorised();

}  // namespace orvel_media
