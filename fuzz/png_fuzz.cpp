// Golden PNG reading on any bytes: an image no larger a side than a screen,
// its pixels all there and 0x00RRGGBB, or an error saying which file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/png.h"
#include "fuzz_input.h"

namespace {

// One file for every input, removed at exit.
const std::string& scratch() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string p = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                    "/handset-png-fuzz-" + std::to_string(::getpid()) + ".png";
    std::atexit([] { std::remove(scratch().c_str()); });
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratch();
  FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write " + path);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size, "cannot write " + path);
  std::fclose(f);
  sim::Image image;
  std::string error;
  if (!sim::readPngImage(path, &image, &error)) {
    FUZZ_CHECK(error.find(path) != std::string::npos, "an error without the file: " + error);
    return 0;
  }
  FUZZ_CHECK(image.width >= 1 && image.width <= 4096 && image.height >= 1 && image.height <= 4096,
             "a size no screen has");
  FUZZ_CHECK(image.pixels.size() == static_cast<size_t>(image.width) * image.height,
             "pixels missing");
  for (uint32_t p : image.pixels) FUZZ_CHECK((p >> 24) == 0, "a pixel with a top byte");
  return 0;
}
