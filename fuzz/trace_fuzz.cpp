// The trace reader behind handset trace --summary on any bytes: a summary, or
// an error naming the trace and a line within it, and no summary at all then.
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "tracetool/summary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t lineCount = 1;
  for (char c : text) lineCount += c == '\n';
  std::istringstream in(text);
  std::ostringstream out;
  std::string error;
  if (sim::traceSummary(in, "t.trace", out, &error)) return 0;
  FUZZ_CHECK(out.str().empty(), "a summary written before the error: " + error);
  const std::string where = "t.trace:";
  FUZZ_CHECK(error.rfind(where, 0) == 0, "an error without the trace: " + error);
  const size_t digits = error.find_first_not_of("0123456789", where.size());
  if (digits != where.size()) {
    FUZZ_CHECK(digits != std::string::npos && error.compare(digits, 2, ": ") == 0,
               "a line number without its text: " + error);
    FUZZ_CHECK(std::stoul(error.substr(where.size(), digits - where.size())) <= lineCount,
               "a line past the end: " + error);
  }
  return 0;
}
