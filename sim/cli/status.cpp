// The ranking of exit statuses, kept apart from the numbers so that a new
// status (a crash) is one row here and no caller changes.
#include "cli/status.h"

#include <iostream>

namespace sim::cli {

namespace {

int rank(int status) {
  switch (status) {
    case kBadArgs:
      return 5;
    case kInterruptedBySigint:
      return 4;
    case kCrashed:
      return 3;
    case kFailed:
      return 2;
    case kLeaks:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int worse(int a, int b) { return rank(a) >= rank(b) ? a : b; }

void say(const std::string& line) { std::cerr << "handset: " << line << "\n"; }

}  // namespace sim::cli
