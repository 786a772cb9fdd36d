// Images as the screen holds them, read from and written to PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Pixels 0x00RRGGBB, row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// A regular file only, and no larger a side than a screen can have.
bool readPngImage(const std::string& path, Image* image, std::string* error);
// Writes whole or not at all: a partial file is removed.
bool writePngImage(const std::string& path, const Image& image, std::string* error);

}  // namespace sim
