// Numbers and seconds as the command line and scenarios write them, and
// seconds as messages print them: one reading for both, so an option and a
// script line accept the same text.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Decimal, or hex with 0x; no sign, no blanks; at most max.
bool parseNumber(const std::string& text, uint64_t max, uint64_t* value);
// Plain decimals with an optional fraction ("10", "0.5"), at most 1e6.
bool parseSeconds(const std::string& text, double* seconds);
// Seconds in the shortest form ("10", "0.5"), as messages say them.
std::string secondsText(double seconds);

}  // namespace sim
