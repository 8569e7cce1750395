// Text and QR recognition on the device.
//
// A captured picture (8-bit BGRA, rows packed) is recognised as lines of text
// with their boxes, or as QR payloads laid out in lines over their codes.
// Boxes are in pixels of the input picture, origin top-left, y downwards.
//
// Text goes through Tesseract at text-line level with Simplified Chinese,
// Traditional Chinese and English data; QR codes through ZXing. Both engines
// see the same prepared picture: padded with its mean colour and enlarged
// when small, because both miss text and codes that touch the picture's edge
// or are only a few pixels tall. What an engine finds is carried as
// observations in normalised bottom-left space (0..1, y upwards) and then
// ordered, grouped and mapped back to input pixels by the steps below, which
// keeps the layout rules independent of the engine.
//
// Every recogniser blocks until done and may be called from any thread, and
// several calls may run at once; the UI runs them on background tasks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/contract.hpp"
#include "interfaces/ocr/engine_types.hpp"

namespace orvel_app::vision_ocr {

using orvel_capture::CaptureError;
using orvel_capture::CaptureResult;

// One recognised line, or one line of a QR payload laid over its code.
struct OcrLine {
  std::string text;  // UTF-8; never blank for recognised text
  float x = 0;       // left edge, input pixels
  float y = 0;       // top edge, input pixels
  float width = 1;   // at least 1
  float height = 1;  // at least 1
  // The next line continues this one's text: a QR payload wrapped for
  // display only, so the text runs on without a break.
  bool wraps = false;

  friend bool operator==(const OcrLine&, const OcrLine&) = default;
};

// Recognised lines, top to bottom. Empty when nothing was found.
struct OcrLayout {
  std::vector<OcrLine> lines;

  // The lines' texts joined with "\n" (nothing after a line that wraps),
  // without a trailing newline: a QR payload comes back as it was decoded.
  std::string text() const;
  // True when every line is empty or white space only (Unicode white space),
  // and for an empty layout.
  bool is_blank() const;
};

// How many text engines read a picture at once: 0 for one per core (the
// fastest), fewer to hold memory down. Each engine holds about 100 MB of
// language models with the three languages, so a recognition on eight cores
// takes the better part of a gigabyte; pictures from outside are read with
// fewer.
struct TextEngines {
  uint32_t count = 0;
};

// Memory a recognition of a width x height picture takes besides its input,
// with `engines` engines (at least 1): the prepared copy and, for each
// engine, the pictures it makes of the band it reads. The engines' models
// are not counted: they stay loaded for the next call.
uint64_t recognition_bytes(uint32_t width, uint32_t height, uint32_t engines);

// Printed text as lines with their boxes. Errors: TargetUnavailable "ocr
// image buffer is empty or too small" when a side is below 2 or `bgra` holds
// fewer than width x height x 4 bytes (a longer buffer's tail is ignored);
// Encoder "Vision OCR failed: ..." when the engine cannot run, e.g. without
// any of its language data.
CaptureResult<OcrLayout> recognize_layout(std::span<const uint8_t> bgra, uint32_t width, uint32_t height);
CaptureResult<OcrLayout> recognize_layout(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                          TextEngines engines);

// QR codes, their payloads wrapped into lines laid over each code, codes top
// to bottom and left to right. Errors: TargetUnavailable "qr image buffer is
// empty or too small" for the same checks as above; Encoder "Vision QR
// failed: ..." when the reader fails.
CaptureResult<OcrLayout> recognize_qr_layout(std::span<const uint8_t> bgra, uint32_t width, uint32_t height);

// `recognize_layout` as one text (`OcrLayout::text`).
CaptureResult<std::string> recognize_text(std::span<const uint8_t> bgra, uint32_t width, uint32_t height);
CaptureResult<std::string> recognize_text(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                          TextEngines engines);

// Printed words with their boxes, one `OcrLine` each, in no set order: what
// a hiding layer grows to. Errors as for `recognize_layout`.
CaptureResult<std::vector<OcrLine>> recognize_words(std::span<const uint8_t> bgra, uint32_t width,
                                                    uint32_t height);

// ---------------------------------------------------------------------------
// The steps the recognisers are made of, each usable on its own.

// The picture as the engines see it (`PreparedImage`, padded by `kPad`) and
// what they find in it (`TextObservation`): interfaces/ocr/engine_types.hpp.

// Copies the first width x height pixels of a checked input (sides at least
// 2, buffer long enough) with opaque alpha, pads them by `kPad` on every side
// with the picture's mean colour and, when the larger padded side is under
// 320, enlarges the whole by the factor ceil(320 / side) (nearest neighbour).
PreparedImage prepare_buffer(std::span<const uint8_t> bgra, uint32_t width, uint32_t height);

// A box in input pixels.
struct PixelBox {
  float x = 0;
  float y = 0;
  float width = 1;
  float height = 1;
};

// A normalised box mapped back to input pixels: enlargement and padding
// removed, the corner clamped into the picture and the size into what is
// left of it, each side at least 1.
PixelBox map_box(const TextObservation& observation, const PreparedImage& image);

// Text observations ordered top to bottom, grouped into lines (lower edges
// within half the taller height of the line's first observation), joined
// left to right with one space, each line boxed by the union of its mapped
// boxes.
OcrLayout layout_text(std::vector<TextObservation> observations, const PreparedImage& image);

// QR observations ordered top to bottom then left to right, each payload
// wrapped (`wrap_payload`) into 22-pixel lines that start at the code's top
// left and stay inside the picture.
OcrLayout layout_qr(std::vector<TextObservation> codes, const PreparedImage& image);

// A payload cut into lines of at most `per_line` characters (Unicode scalar
// values): at each "\n" (empty pieces dropped), then after the last space,
// "&", "-", "/", "=", "?" or "_" of a full line when it stands past a third
// of the line, else at exactly `per_line` characters.
std::vector<std::string> wrap_payload(std::string_view payload, size_t per_line);

}  // namespace orvel_app::vision_ocr
