// Pictures on ESC/POS tickets as raster bit images (GS v 0): an image file
// (the restaurant logo, the payment QR) in black and white, centred on the
// paper by its dark content, and the calibration bar of a preset's dot width.
//
// A pixel is dark when the sum of its 16-bit colour components, with alpha
// multiplied in, is below 98304 (so a fully transparent pixel is dark). An
// image is sent at its own size, never scaled. Both routines append to a
// ticket buffer and end with the line-end sequence; an image that cannot be
// read, decoded or fitted into the command's 16-bit sizes appends nothing
// (the reason goes to the console) and the ticket goes on without it.
//
// Stateless: safe on any number of threads, each with its own buffer.
#pragma once

#include <string>

namespace qd::print_pdf {

// Appends the raster of the PNG, JPEG or GIF (first frame) file at `path`.
// `align` 1 centres the dark content within `dots` dots (whole bytes of
// white padding in front); any other value leaves the image at the left.
void printESCImage(std::string& buf, const std::string& path, int align, int dots);

// Appends a black bar `dots` dots wide (576 when below 1) and 20 rows high,
// with its middle dot column white.
void printDotWidthTestBar(std::string& buf, int dots);

}  // namespace qd::print_pdf
