// tests/browser/png.cpp: decoding through libpng's simplified interface.
#include "png.hpp"

#include <png.h>

#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace kuota::browser {

// Decodes the image to three bytes per pixel and walks it once, counting the pixels with a channel
// below 235 and gathering the colours in a set.
Ink measure_png(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    throw std::runtime_error(std::string("not a PNG image: ") + image.message);
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    throw std::runtime_error(std::string("cannot decode the PNG image: ") + image.message);
  }
  Ink ink;
  ink.width = static_cast<int>(image.width);
  ink.height = static_cast<int>(image.height);
  std::unordered_set<uint32_t> colours;
  for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const unsigned char r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
    if (r < 235 || g < 235 || b < 235) ++ink.inked;
    // The three channels pack into one key: 1, 2, 3 gives 65536 + 512 + 3 = 66051. Once the set
    // holds 4096 it stops growing, while `inked` is still counted.
    if (colours.size() < 4096) colours.insert(uint32_t{r} << 16 | uint32_t{g} << 8 | b);
  }
  ink.colours = colours.size();
  return ink;
}

}  // namespace kuota::browser
