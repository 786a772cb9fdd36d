// Settings of one simulator run, from the handset command line.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "aee_types.h"

namespace sim {

// The largest screen side, in pixels.
constexpr int kMaxScreenSide = 4096;

struct Config {
  int screenWidth = 176;
  int screenHeight = 220;
  std::string fontFile;                // empty: a Japanese-capable font found through fontconfig
  int fontSize = 12;                   // pixels
  std::set<AEECLSID> denied;           // CreateInstance of these yields nothing
  std::vector<std::string> connectTo;  // HOST:PORT:ADDR:PORT, as curl takes it
  long netRate = 0;                    // receive cap in bytes per second, 0 for none
  // Load each module from a copy of its file taken at the load, so that the
  // file may be written over in place while the module runs (--watch).
  bool moduleCopy = false;
};

}  // namespace sim
