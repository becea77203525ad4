/*
 * Turns a picture into one raster command in the ticket buffer. The file is decoded once to
 * four-channel pixels, its columns are scanned for the dark extent, that extent sets the padding,
 * and the rows are then packed eight dots to a byte. Every step that can fail comes before the
 * first append. The calibration bar shares the command header but builds its single row directly.
 */
#include "backend/print_pdf/raster.h"

#include <stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "backend/core/error.h"
#include "backend/core/log.h"
#include "backend/print_pdf/esepos.h"
#include "backend/utils/content_type.h"
#include "backend/utils/files.h"

namespace qd::print_pdf {

namespace {

constexpr int kMaxCommandSize = 0xFFFF;  // xL/xH and yL/yH are 16-bit

void AppendRasterHeader(std::string& buf, int row_bytes, int rows) {
  // The explicit length keeps the trailing NUL, which a plain C string append would drop, shifting
  // every size byte after it.
  buf.append("\x1D\x76\x30\x00", 4);
  // Low byte first: 72 bytes by 300 rows is sent as 48 00 2C 01.
  buf.push_back(static_cast<char>(row_bytes & 0xFF));
  buf.push_back(static_cast<char>((row_bytes >> 8) & 0xFF));
  buf.push_back(static_cast<char>(rows & 0xFF));
  buf.push_back(static_cast<char>((rows >> 8) & 0xFF));
}

// The decoded pixels with the darkness test of the raster.
class Pixels {
 public:
  static Result<Pixels> Decode(std::string_view data) {
    const std::string type = utils::DetectContentType(data);
    if (type != "image/png" && type != "image/jpeg" && type != "image/gif") {
      return Error("image: unknown format");
    }
    const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
    const int size = static_cast<int>(data.size());
    Pixels p;
    int comp = 0;
    // Reads only the dimensions, so an oversized picture is refused before its pixels are
    // allocated.
    if (!stbi_info_from_memory(bytes, size, &p.w_, &p.h_, &comp)) return Error(stbi_failure_reason());
    if (p.h_ > kMaxCommandSize || (p.w_ + 7) / 8 > kMaxCommandSize) {
      return Error("image too large: " + std::to_string(p.w_) + "x" + std::to_string(p.h_) + " pixels");
    }
    p.wide_ = stbi_is_16_bit_from_memory(bytes, size) != 0;
    // Four channels are forced whatever the file holds, which Dark relies on when it steps by 4;
    // comp only receives the file's own count.
    void* raw = p.wide_ ? static_cast<void*>(stbi_load_16_from_memory(bytes, size, &p.w_, &p.h_, &comp, 4))
                        : static_cast<void*>(stbi_load_from_memory(bytes, size, &p.w_, &p.h_, &comp, 4));
    if (raw == nullptr) return Error(stbi_failure_reason());
    p.data_.reset(raw);
    return p;
  }

  int width() const { return w_; }
  int height() const { return h_; }

  // The coordinates are not checked: x must be below width and y below height.
  bool Dark(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)) * 4;
    uint32_t c[4];
    if (wide_) {
      const auto* px = static_cast<const uint16_t*>(data_.get()) + i;
      for (int k = 0; k < 4; ++k) c[k] = px[k];
    } else {
      const auto* px = static_cast<const uint8_t*>(data_.get()) + i;
      // Stretches 8 bits to 16 so both depths share one threshold: 255 becomes 65535. Opaque grey
      // 127 sums to 97917 and is dark, 128 sums to 98688 and is not.
      for (int k = 0; k < 4; ++k) c[k] = px[k] * 0x101u;
    }
    // Alpha multiplied in, as a premultiplied 16-bit colour.
    const uint32_t sum = c[0] * c[3] / 0xFFFF + c[1] * c[3] / 0xFFFF + c[2] * c[3] / 0xFFFF;
    return sum < 3 * 0x8000u;
  }

 private:
  struct Free {
    void operator()(void* p) const { stbi_image_free(p); }
  };
  int w_ = 0;
  int h_ = 0;
  bool wide_ = false;
  std::unique_ptr<void, Free> data_;
};

}  // namespace

void printESCImage(std::string& buf, const std::string& path, int align, int dots) {
  auto data = utils::ReadWholeFile(path);
  if (!data.ok()) {
    console::Printf("printESCImage: unable to open file: {}\n", data.error().Text());
    return;
  }
  auto decoded = Pixels::Decode(*data);
  if (!decoded.ok()) {
    console::Printf("printESCImage: unable to decode image: {}\n", decoded.error().Text());
    return;
  }
  const Pixels& img = *decoded;
  const int w = img.width();
  const int h = img.height();

  // The horizontal extent of the dark content; rows are not trimmed.
  int first = -1;
  int last = -1;
  // One dark pixel settles a column, so the inner loop stops there; first is set once and last
  // moves right.
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      if (img.Dark(x, y)) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  int content = w;
  // With nothing dark, the full width counts as the content.
  if (first < 0) {
    first = 0;
  } else {
    content = last - first + 1;
  }

  int pad = 0;
  if (align == 1) {
    const int target = (dots - content) / 2;
    // Adding 4 rounds to the nearest byte. For 576 dots and dark columns 20 to 179, content is
    // 160, target 208 and pad 24 bytes, so the content starts at dot 212.
    pad = (target - first + 4) / 8;
    if (pad < 0) pad = 0;
  }
  const int image_bytes = (w + 7) / 8;
  const int row_bytes = image_bytes + pad;
  // Checked again because padding can push a row that fitted past the limit.
  if (row_bytes > kMaxCommandSize) {
    console::Printf("printESCImage: unable to decode image: image too large: {} bytes per row\n", row_bytes);
    return;
  }

  buf.reserve(buf.size() + 8 + static_cast<size_t>(row_bytes) * static_cast<size_t>(h) + kLineEnd.size());
  AppendRasterHeader(buf, row_bytes, h);
  for (int y = 0; y < h; ++y) {
    buf.append(static_cast<size_t>(pad), '\0');
    for (int group = 0; group < image_bytes; ++group) {
      unsigned char byte = 0;
      for (int k = 0; k < 8; ++k) {
        const int x = group * 8 + k;
        // The leftmost pixel is the highest bit; columns past the width stay white, as the last
        // six bits do for a width of 10.
        if (x < w && img.Dark(x, y)) byte |= static_cast<unsigned char>(0x80u >> k);
      }
      buf.push_back(static_cast<char>(byte));
    }
  }
  buf.append(kLineEnd);
}

void printDotWidthTestBar(std::string& buf, int dots) {
  const int d = dots < 1 ? 576 : dots;
  const int row_bytes = (d + 7) / 8;
  std::string row(static_cast<size_t>(row_bytes), '\xFF');
  const int middle = d / 2;
  // For 576 dots the middle is 288, so byte 36 becomes 7F.
  row[static_cast<size_t>(middle / 8)] = static_cast<char>(0xFFu & ~(0x80u >> (middle % 8)));
  constexpr int kRows = 20;
  AppendRasterHeader(buf, row_bytes, kRows);
  for (int i = 0; i < kRows; ++i) buf.append(row);
  buf.append(kLineEnd);
}

}  // namespace qd::print_pdf
