// tests/browser/png.hpp: how much of a PNG image is drawn on. Pure function.
#pragma once

#include <cstddef>
#include <string>

namespace kuota::browser {

struct Ink {
  int width = 0, height = 0;
  size_t inked = 0;    // pixels with a channel below 235 (not white or near it)
  size_t colours = 0;  // distinct colours, counted up to 4096
};

// Decodes `png` (the file's bytes); throws std::runtime_error when it is not a PNG image.
Ink measure_png(const std::string& png);

}  // namespace kuota::browser
