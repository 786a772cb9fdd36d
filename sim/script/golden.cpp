// The pixel compare behind expect frame, and the PNGs a mismatch leaves.
#include "script/golden.h"

#include <algorithm>

#include "display/screen.h"

namespace sim {

std::string goldenStem(const std::string& path) {
  const std::string ext = ".png";
  // The size must be greater, not equal, so a file named just .png keeps its name instead of
  // giving an empty stem. The match is by case: menu.png gives menu, menu.PNG stays whole.
  if (path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
    return path.substr(0, path.size() - ext.size());
  return path;
}

namespace {

Image frameImage(const Frame& frame) { return Image{frame.width, frame.height, frame.pixels}; }

// A quarter of the colour, over white: what matched, faded, so the red of
// what differs stands out.
uint32_t faded(uint32_t p) {
  // Each channel lands between 0xC0 and 0xFF: 0 gives 192 and 255 gives 192 + 63 = 255, so no
  // carry reaches the next channel.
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
      // Tested before the golden's pixel is read: the golden has its own row length, and outside
      // it the index would hit another row or run past the end.
      const bool inside = x < golden.width && y < golden.height;
      const bool same =
          inside && golden.pixels[static_cast<size_t>(y) * golden.width + x] == frame.pixels[i];
      diff.pixels[i] = same ? faded(frame.pixels[i]) : 0x00FF0000;
      if (!same) ++r.differing;
    }
  // The loop sees only the frame's area, so a larger golden could agree with all of it and count
  // 0. For a 176x200 frame the count is then raised to 35200.
  if (!sameSize) r.differing = std::max<int64_t>(r.differing, int64_t{w} * h);
  if (sameSize && r.differing <= tolerance) {
    r.matched = true;
    return r;
  }
  const std::string stem = goldenStem(path);
  // Success is assumed in this text; if a write fails, its reason replaces it, and after a failed
  // first write the second is not tried.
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
