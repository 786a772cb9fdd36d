// The failure path shared by the fuzz targets.
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void fail(const char* file, int line, const char* cond, const std::string& why) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, cond, why.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
