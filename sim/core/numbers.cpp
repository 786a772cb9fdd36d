// Reading and writing numbers by hand rather than with strtoul: no sign, no
// blanks and no locale can slip through, and an overflow is seen per digit.
#include "core/numbers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

bool parseNumber(const std::string& s, uint64_t max, uint64_t* value) {
  if (s.empty()) return false;
  int base = 10;
  size_t i = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * base + d;
    if (v > max) return false;
  }
  *value = v;
  return true;
}

bool parseSeconds(const std::string& s, double* seconds) {
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return false;
  if (std::count(s.begin(), s.end(), '.') > 1 || s.front() == '.' || s.back() == '.') return false;
  double v = std::strtod(s.c_str(), nullptr);
  if (v > 1e6) return false;
  *seconds = v;
  return true;
}

std::string secondsText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

}  // namespace sim
