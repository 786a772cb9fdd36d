// Golden frames: a frame compared with a PNG pixel by pixel, and the PNGs a
// mismatch leaves beside the golden (what was drawn, and where it differs).
#pragma once

#include <cstdint>
#include <string>

#include "display/png.h"

namespace sim {

struct Frame;

struct GoldenResult {
  bool matched = false;
  int64_t differing = 0;  // pixels that differ (all of them when the sizes differ)
  std::string message;    // on a mismatch or an error: one line, without file and line
};

// Compares frame with the PNG at path; at most tolerance pixels may differ.
// On a mismatch writes PATH.actual.png (the frame) and PATH.diff.png (the
// frame faded, differing pixels in red) beside it, PATH with .png cut off.
GoldenResult compareGolden(const Frame& frame, const std::string& path, int64_t tolerance);
// Writes the frame as the golden PNG.
bool writeGolden(const Frame& frame, const std::string& path, std::string* error);

// PATH without its .png: where the .actual.png and .diff.png go.
std::string goldenStem(const std::string& path);

}  // namespace sim
