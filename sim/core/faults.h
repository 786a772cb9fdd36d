// Misuses of the platform by module code that the simulator survives but must
// not let pass: calls on released objects, sizes larger than the block given,
// writes past a block or after its free. Each is said on stderr when it
// happens and listed for the unload report, which then exits 3.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

class ModuleFaults {
 public:
  // Says line on stderr and keeps it for the report; each is one line.
  static void note(const std::string& line);
  static std::vector<std::string> all();
  static void clear();
};

// The bytes an operation may write at dst when the module says stated: when
// dst lies in a module heap block with less room, the room, and the
// overstated size is a fault naming op ("helpers: STRTOWSTR"). Any other buffer is trusted.
size_t roomForWrite(const void* dst, size_t stated, const char* op);

}  // namespace sim
