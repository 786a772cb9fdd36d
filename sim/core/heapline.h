// The heap's lines as every report says them: the console at a stop,
// --heap-report at exit and the trace summary print the same summary line, so
// one reading of it (by eye or by script) serves all three.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// "heap: allocations N, failed F, peak P bytes, live L blocks (B bytes)"
inline std::string heapSummaryLine(uint64_t allocations, uint64_t failed, uint64_t peakBytes,
                                   uint64_t liveBlocks, uint64_t liveBytes) {
  return "heap: allocations " + std::to_string(allocations) + ", failed " + std::to_string(failed) +
         ", peak " + std::to_string(peakBytes) + " bytes, live " + std::to_string(liveBlocks) +
         " blocks (" + std::to_string(liveBytes) + " bytes)";
}

// "heap: live B bytes at FILE:LINE (allocation S)", "untagged" for a block
// never tagged: one a block still live.
inline std::string heapLiveBlockLine(uint64_t size, const std::string& file, int line,
                                     uint64_t serial) {
  return "heap: live " + std::to_string(size) + " bytes at " +
         (file.empty() ? std::string("untagged") : file + ":" + std::to_string(line)) +
         " (allocation " + std::to_string(serial) + ")";
}

// "objects: live IFACE (R references)": one a platform object still live.
inline std::string liveObjectLine(const std::string& iface, uint64_t refs) {
  return "objects: live " + iface + " (" + std::to_string(refs) + " references)";
}

}  // namespace sim
