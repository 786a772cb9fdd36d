// The module heap behind the helper table: zero-filled tagged blocks in an
// arena apart from the simulator's memory, guarded and checked, counts,
// fault injection, and a report of what is still live. One per process, since
// the helper functions carry no context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "aee_helpers.h"

namespace sim {

class Heap {
 public:
  static Heap& instance();

  // The table handed to AEEMod_Load; its functions use instance().
  const AEEHelperFuncs* helpers() const;

  void* alloc(
      uint32_t size);  // zero-filled block, or nullptr when fault injection or the limit says so
  void* tag(void* block, const char* file, int line);
  // nullptr releases nothing. A pointer the heap never gave, or gave and took
  // back, is not released: it is said on stderr and kept as a bad free, with
  // the call site when the module named it (file nullptr: not named); false then.
  bool free(void* block, const char* file = nullptr, int line = 0);

  // Called with each block's range just before it goes back to the C heap,
  // while its memory is still the module's (the app withdraws callback records
  // that wait inside it). Every observer added is called, newest first;
  // the id returned removes it.
  uint64_t onRelease(std::function<void(const void* block, size_t size)> observer);
  void noRelease(uint64_t id);

  struct Block {
    const void* address;
    size_t size;
    std::string file;  // empty until tagged
    int line;
    uint64_t serial;  // 1 for the first allocation
  };
  struct Stats {
    uint64_t allocations;  // attempts, failed ones included
    uint64_t failed;
    size_t liveBlocks;
    size_t liveBytes;
    size_t peakBytes;
    size_t limitBytes = 0;  // the heap limit, 0 when none is set
  };
  struct BadFree {
    const void* address;
    std::string file;  // the call site; empty when the module did not name it
    int line;
    // Where the same address was freed before, when the heap still knows
    // (a double free); empty for a pointer the heap never gave.
    std::string freedAtFile;
    int freedAtLine;
    bool freedBefore;
  };
  Stats stats() const;
  std::vector<Block> live() const;        // oldest first
  std::vector<BadFree> badFrees() const;  // in the order they were made
  // Whether p lies inside a live block; then *bytes is the room from p to the block's end.
  bool room(const void* p, size_t* bytes) const;

  // Says each block written past its end and each freed block written after
  // its free (the module's faults: status 3), and gives the held-back freed
  // blocks their room again. At unload and before a report.
  void check();

  // Memory a platform object holds for the module (a line reader's buffer)
  // counts toward the limit with the module's blocks: false, and nothing
  // counted, when it would go past the limit (the object is refused as a
  // block is). Given back when the object goes.
  bool chargeObject(size_t bytes);
  void releaseObject(size_t bytes);
  size_t objectBytes() const;

  void failAt(uint64_t n);   // the nth allocation (from 1) fails; 0 turns it off
  void limit(size_t bytes);  // allocations beyond this many live bytes fail; 0 turns it off
  void reset();        // forgets counts, bad frees and fault settings; live blocks must be none
  void restartPeak();  // the peak counts from now (from the bytes live now): one per load

 private:
  Heap() = default;
};

}  // namespace sim
