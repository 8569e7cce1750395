// One JPEG file from JPEGs of a picture's bands, encoded apart on several
// cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel_codecs {

// Joins baseline JPEGs of consecutive bands of one picture (one scan each,
// every block its own MCU, headers alike but for the height, as TurboJPEG
// writes them at 4:4:4 or in grey) into one file of `height` rows. With
// more than one band each is a restart interval of `interval` MCUs, so
// every band's height but the last must be a whole number of MCU rows
// making exactly that many MCUs.
//
// The bands' entropy-coded data is coded again with Huffman tables fitted
// to the symbols of the whole picture: the standard tables the bands were
// written with cost a screenshot a quarter more bytes. The coefficients
// stay as they are, so the file decodes to exactly the bands' pixels.
// Nothing when a band is laid out otherwise or its data does not decode.
std::optional<std::string> join_jpeg_bands(const std::vector<std::string>& bands, uint32_t height,
                                           uint32_t interval, size_t threads);

}  // namespace orvel_codecs
