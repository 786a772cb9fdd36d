// PNG reading and writing through libpng's simplified API: errors come back
// in image.message, with no longjmp to survive.
#include "display/png.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/files.h"

namespace sim {

bool readPngImage(const std::string& path, Image* image, std::string* error) {
  if (std::string why = notRegularFile(path); !why.empty()) {
    *error = "cannot read " + path + ": " + why;
    return false;
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    *error = "cannot read " + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  // The header alone says the size: a PNG of a few bytes can claim gigabytes.
  if (png.width > static_cast<png_uint_32>(kMaxScreenSide) ||
      png.height > static_cast<png_uint_32>(kMaxScreenSide)) {
    *error = path + " is " + std::to_string(png.width) + "x" + std::to_string(png.height) +
             ", larger than any screen (" + std::to_string(kMaxScreenSide) + " a side)";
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
  std::string why;
  OutFile out = openOutput(path, &why);
  if (!out) {
    *error = "cannot open " + path + " for writing: " + why;
    return false;
  }
  FILE* file = out.release();
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  const bool written = png_image_write_to_stdio(&png, file, 0, rgb.data(), 0, nullptr) != 0;
  if (!written) why = png.message;
  png_image_free(&png);
  const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !flushed || !closed) {
    *error = "cannot write " + path + ": " + (written ? std::strerror(errno) : why);
    // A partial PNG is worse than none; a FIFO or device stays.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace sim
