// PNG reading through libpng's own reader (the simplified one takes 16-bit
// and gAMA files through a gamma conversion), writing through its simplified
// API, whose errors come back in image.message.
#include "display/png.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/config.h"
#include "core/files.h"

namespace sim {

namespace {

struct PngFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// libpng's reader, freed however the read ends.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

[[noreturn]] void pngFailed(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}
void pngWarned(png_structp, png_const_charp) {}

// The rows of the file as 8-bit RGB, into *rgb. Every C++ object it touches
// lives in the caller: libpng's errors come back here by longjmp. -1 when
// the header claims a size no screen has (then *width, *height say it).
int pngReadRows(png_structp png, png_infop info, FILE* file, std::vector<uint8_t>* rgb,
                std::vector<png_bytep>* rows, png_uint_32* width, png_uint_32* height) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_init_io(png, file);
  png_read_info(png, info);
  int depth = 0, colour = 0;
  png_get_IHDR(png, info, width, height, &depth, &colour, nullptr, nullptr, nullptr);
  // The header alone says the size: a PNG of a few bytes can claim gigabytes.
  if (*width > static_cast<png_uint_32>(kMaxScreenSide) ||
      *height > static_cast<png_uint_32>(kMaxScreenSide))
    return -1;
  // The file's own sample values, whatever its gAMA, sRGB or iCCP chunk says
  // (a golden is a frame of the screen's values, not a photograph): 16-bit
  // samples scaled to 8 bits (an 8-bit value v stored as v * 257 is v again),
  // a palette or grey made RGB, an alpha channel dropped.
  png_set_scale_16(png);
  png_set_packing(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(*width) * 3)
    png_error(png, "unexpected row size after conversion to RGB");
  rgb->resize(static_cast<size_t>(*width) * *height * 3);
  rows->resize(*height);
  for (png_uint_32 y = 0; y < *height; ++y)
    (*rows)[y] = rgb->data() + static_cast<size_t>(y) * *width * 3;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return 1;
}

}  // namespace

bool readPngImage(const std::string& path, Image* image, std::string* error) {
  if (std::string why = notRegularFile(path); !why.empty()) {
    *error = "cannot read " + path + ": " + why;
    return false;
  }
  std::unique_ptr<FILE, PngFileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  png_byte signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    *error = "cannot read " + path + ": not a PNG file";
    return false;
  }
  std::string why;
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &why, pngFailed, pngWarned);
  if (reader.png != nullptr) reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) {
    *error = "cannot read " + path + ": out of memory";
    return false;
  }
  png_set_sig_bytes(reader.png, sizeof signature);
  std::vector<uint8_t> rgb;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  const int got = pngReadRows(reader.png, reader.info, file.get(), &rgb, &rows, &width, &height);
  if (got < 0) {
    *error = path + " is " + std::to_string(width) + "x" + std::to_string(height) +
             ", larger than any screen (" + std::to_string(kMaxScreenSide) + " a side)";
    return false;
  }
  if (got == 0) {
    *error = "cannot read " + path + ": " + why;
    return false;
  }
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->pixels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < image->pixels.size(); ++i)
    image->pixels[i] =
        (uint32_t{rgb[i * 3]} << 16) | (uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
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
