// Settings of one simulator run, from the handset command line.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "aee_types.h"

namespace sim {

// The largest screen side, in pixels.
constexpr int kMaxScreenSide = 4096;

// The network as the app's requests meet it: set from the command line and
// changed while the app runs by a scenario's net commands. A request takes
// them as it starts; one under way keeps the ones it started with.
struct NetConditions {
  long rate = 0;         // receive cap in bytes per second, 0 for none
  int latencyMs = 0;     // added before each request goes out
  bool offline = false;  // every request fails as it does without a network
  int failNext = 0;      // the next request fails with this code; 0 for none
};

// The codes `net fail-next` and --net-fail-next take: a WEBCODE_ failure
// (-1 to -6) or an HTTP status from 100 to 599, which comes without a body.
inline bool netFailCodeValid(int64_t code) {
  return (code >= -6 && code <= -1) || (code >= 100 && code <= 599);
}

struct Config {
  int screenWidth = 176;
  int screenHeight = 220;
  std::string fontFile;                // empty: a Japanese-capable font found through fontconfig
  int fontSize = 12;                   // pixels
  std::set<AEECLSID> denied;           // CreateInstance of these yields nothing
  std::vector<std::string> connectTo;  // HOST:PORT:ADDR:PORT, as curl takes it
  NetConditions net;                   // --net-rate, --net-latency, --net-offline, --net-fail-next
  // The device profile the run stands for (--device): its name, soft-key
  // labels and keypad rows (key codes), for a front end to show; its screen
  // and font are the ones above. Empty without a profile.
  std::string device;
  std::string softKey1, softKey2;
  std::vector<std::vector<uint16_t>> keypad;
  // Load each module from a copy of its file taken at the load, so that the
  // file may be written over in place while the module runs (--watch).
  bool moduleCopy = false;
};

}  // namespace sim
