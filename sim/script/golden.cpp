// PNG reading and writing through libpng's simplified API (errors come back
// in image.message, no longjmp), and the pixel compare behind expect frame.
#include "script/golden.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "display/screen.h"

namespace sim {

bool readPngImage(const std::string& path, Image* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    *error = "cannot read " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) == 0) {
    *error = "cannot read " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->pixels.resize(static_cast<size_t>(png.width) * png.height);
  for (size_t i = 0; i < image->pixels.size(); ++i)
    image->pixels[i] =
        (uint32_t{rgb[i * 3]} << 16) | (uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
  png_image_free(&png);
  return true;
}

bool writePngImage(const std::string& path, const Image& image, std::string* error) {
  if (image.width < 1 || image.height < 1) {
    *error = "no frame to write to " + path;
    return false;
  }
  std::vector<uint8_t> rgb(image.pixels.size() * 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    rgb[i * 3] = static_cast<uint8_t>(image.pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(image.pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(image.pixels[i]);
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot open " + path + " for writing: " + std::strerror(errno);
    return false;
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  const bool written = png_image_write_to_stdio(&png, file, 0, rgb.data(), 0, nullptr) != 0;
  const std::string why = written ? std::string() : std::string(png.message);
  png_image_free(&png);
  const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !flushed || !closed) {
    std::remove(path.c_str());
    *error = "cannot write " + path + ": " + (written ? std::strerror(errno) : why);
    return false;
  }
  return true;
}

std::string goldenStem(const std::string& path) {
  const std::string ext = ".png";
  if (path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
    return path.substr(0, path.size() - ext.size());
  return path;
}

namespace {

Image frameImage(const Frame& frame) { return Image{frame.width, frame.height, frame.pixels}; }

// A quarter of the colour, over white: what matched, faded, so the red of
// what differs stands out.
uint32_t faded(uint32_t p) {
  auto fade = [](uint32_t c) { return 0xC0 + c / 4; };
  return (fade((p >> 16) & 0xFF) << 16) | (fade((p >> 8) & 0xFF) << 8) | fade(p & 0xFF);
}

}  // namespace

bool writeGolden(const Frame& frame, const std::string& path, std::string* error) {
  if (frame.serial == 0) {
    *error = "nothing has been drawn yet";
    return false;
  }
  return writePngImage(path, frameImage(frame), error);
}

GoldenResult compareGolden(const Frame& frame, const std::string& path, int64_t tolerance) {
  GoldenResult r;
  if (frame.serial == 0) {
    r.message = "nothing has been drawn yet";
    return r;
  }
  Image golden;
  std::string why;
  if (!readPngImage(path, &golden, &why)) {
    r.message = why + " (--update-golden writes it)";
    return r;
  }
  const int w = frame.width, h = frame.height;
  const bool sameSize = golden.width == w && golden.height == h;
  Image diff{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const bool inside = x < golden.width && y < golden.height;
      const bool same =
          inside && golden.pixels[static_cast<size_t>(y) * golden.width + x] == frame.pixels[i];
      diff.pixels[i] = same ? faded(frame.pixels[i]) : 0x00FF0000;
      if (!same) ++r.differing;
    }
  if (!sameSize) r.differing = std::max<int64_t>(r.differing, int64_t{w} * h);
  if (sameSize && r.differing <= tolerance) {
    r.matched = true;
    return r;
  }
  const std::string stem = goldenStem(path);
  std::string written = "; wrote " + stem + ".actual.png and " + stem + ".diff.png";
  if (!writePngImage(stem + ".actual.png", frameImage(frame), &why) ||
      !writePngImage(stem + ".diff.png", diff, &why))
    written = "; " + why;
  if (!sameSize) {
    r.message = "the frame is " + std::to_string(w) + "x" + std::to_string(h) + ", " + path +
                " is " + std::to_string(golden.width) + "x" + std::to_string(golden.height) +
                written;
  } else {
    r.message = std::to_string(r.differing) + " pixels differ from " + path + " (tolerance " +
                std::to_string(tolerance) + ")" + written;
  }
  return r;
}

}  // namespace sim
