// Small image files for bill tests, written with stb_image_write (PNG,
// JPEG) or by hand (GIF), so that every expected raster is known exactly.
#pragma once

#include <stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qd::test {

// An RGBA picture, all pixels `fill` until changed.
struct Rgba {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Rgba(int width, int height, uint32_t fill = 0xFFFFFFFF) : w(width), h(height), px(size_t(width) * height * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, fill);
  }
  // 0xRRGGBBAA
  void Set(int x, int y, uint32_t rgba) {
    uint8_t* p = &px[(size_t(y) * w + x) * 4];
    p[0] = uint8_t(rgba >> 24);
    p[1] = uint8_t(rgba >> 16);
    p[2] = uint8_t(rgba >> 8);
    p[3] = uint8_t(rgba);
  }
  void Fill(int x0, int y0, int x1, int y1, uint32_t rgba) {  // inclusive
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Set(x, y, rgba);
  }
};

inline constexpr uint32_t kBlack = 0x000000FF;
inline constexpr uint32_t kWhite = 0xFFFFFFFF;

inline std::string WritePng(const std::filesystem::path& path, const Rgba& img) {
  if (!stbi_write_png(path.c_str(), img.w, img.h, 4, img.px.data(), img.w * 4)) throw std::runtime_error("png");
  return path.string();
}

inline std::string WriteJpg(const std::filesystem::path& path, const Rgba& img) {
  if (!stbi_write_jpg(path.c_str(), img.w, img.h, 4, img.px.data(), 100)) throw std::runtime_error("jpg");
  return path.string();
}

// A GIF of 2 x 1 pixels: black, then white.
inline std::string WriteGifBlackWhite(const std::filesystem::path& path) {
  const unsigned char gif[] = {'G',  'I',  'F',  '8',  '9',  'a',  0x02, 0x00, 0x01, 0x00,
                               0x80, 0x00, 0x00,                                            // screen, 2-colour table
                               0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,                          // black, white
                               0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00,  // image 2 x 1
                               0x02, 0x02, 0x44, 0x0A, 0x00,                                // LZW: clear, 0, 1, end
                               0x3B};
  WriteFile(path, std::string(reinterpret_cast<const char*>(gif), sizeof gif));
  return path.string();
}

}  // namespace qd::test
