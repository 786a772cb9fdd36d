// PNG reading for goldens: a frame saved in any of PNG's forms reads back as
// the same screen values, whatever gamma the file declares.
#include "display/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// A frame with every level of each channel somewhere in it.
sim::Image frame() {
  sim::Image image;
  image.width = 64;
  image.height = 12;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // 64 * 12 = 768 pixels, so v runs through 0 to 255 three times. Red is v, green 255 - v, and
      // blue v * 7 modulo 256, which reaches each level once per run because 7 is odd. For v = 40
      // the pixel is 0x28D718.
      const uint32_t v = static_cast<uint32_t>((y * image.width + x) % 256);
      image.pixels.push_back(v << 16 | (255 - v) << 8 | ((v * 7) & 0xFF));
    }
  return image;
}

struct Form {
  const char* name;
  int depth;     // 8 or 16
  double gamma;  // a gAMA chunk's, 0 for none
  bool alpha;    // RGBA, opaque
};

// Writes image in a form through libpng's own writer; false when it fails.
bool writeForm(const std::string& path, const sim::Image& image, const Form& form) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // With null error callbacks libpng uses its default handler, which jumps back to the setjmp
  // below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = form.alpha ? 4 : 3;
  const size_t sampleBytes = form.depth / 8;
  // Both buffers are built before setjmp, so an error jump doesn't skip their destructors.
  std::vector<png_byte> data(image.pixels.size() * channels * sampleBytes);
  std::vector<png_bytep> rows(image.height);
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, image.width, image.height, form.depth,
                 form.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Must come before png_write_info, which writes the chunks that precede the image data.
    if (form.gamma > 0) png_set_gAMA(png, info, form.gamma);
    size_t at = 0;
    for (uint32_t p : image.pixels) {
      const uint32_t samples[4] = {p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF, 0xFF};
      for (int c = 0; c < channels; ++c) {
        if (form.depth == 16) {
          // 257 is 0x101, so the 8-bit level is repeated in both bytes: 0x28 becomes 0x2828 and
          // 0xFF becomes 0xFFFF. PNG stores the high byte first.
          const uint32_t wide = samples[c] * 257;
          data[at++] = static_cast<png_byte>(wide >> 8);
          data[at++] = static_cast<png_byte>(wide);
        } else {
          data[at++] = static_cast<png_byte>(samples[c]);
        }
      }
    }
    for (int y = 0; y < image.height; ++y)
      rows[y] = data.data() + static_cast<size_t>(y) * image.width * channels * sampleBytes;
    // libpng needs this order: header chunks, rows, then the end chunk.
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    // Set after the last libpng call that can jump, so on the error path ok still has its initial
    // false.
    ok = true;
  }
  // Reached on success and after an error jump alike, so the structs and the file are released
  // either way.
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}

TEST(PngGolden, AFrameInAnyFormReadsBackAsTheSameValues) {
  const Form forms[] = {
      {"8-bit", 8, 0, false},       {"8-bit with gAMA 1.0", 8, 1.0, false},
      {"16-bit", 16, 0, false},     {"16-bit with gAMA 1/2.2", 16, 1 / 2.2, false},
      {"16-bit RGBA", 16, 0, true},
  };
  const sim::Image image = frame();
  e2e::TempDir dir;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const std::string path = dir.file("frame.png");
    // Opening with "wb" truncates the previous form's file, so one path serves the whole loop.
    ASSERT_TRUE(writeForm(path, image, form));
    sim::Image read;
    std::string why;
    ASSERT_TRUE(sim::readPngImage(path, &read, &why)) << why;
    ASSERT_EQ(read.width, image.width);
    ASSERT_EQ(read.height, image.height);
    size_t differ = 0;
    // Counting gives one failure message with a total instead of up to 768 separate ones.
    for (size_t i = 0; i < image.pixels.size(); ++i) differ += read.pixels[i] != image.pixels[i];
    EXPECT_EQ(differ, 0u) << "pixels that differ";
  }
}

TEST(PngGolden, AFileCutShortOrNotAPngIsAnError) {
  e2e::TempDir dir;
  const std::string path = dir.file("frame.png");
  ASSERT_TRUE(writeForm(path, frame(), {"8-bit", 8, 0, false}));
  // Half of these bytes still begins with the PNG signature, so that case gets past the file type
  // check and fails while reading. The other two cases fail the type check.
  const std::string whole = e2e::readFile(path);
  const struct {
    std::string bytes;
    const char* says;
  } cases[] = {
      {whole.substr(0, whole.size() / 2), "cannot read "},
      {"GIF89a not a png at all", "not a PNG file"},
      {"", "not a PNG file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    // Replaces the good file at the same path, so the contents are what makes the read fail.
    e2e::writeFile(path, c.bytes);
    sim::Image read;
    std::string why;
    EXPECT_FALSE(sim::readPngImage(path, &read, &why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

}  // namespace
