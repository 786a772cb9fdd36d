// The fetch transport test's guard: the calls the loop makes run as they
// are. The test runs no module code, and the web form's own guard is the
// port's (guard.cpp's is signals and a stack of their own).
#include "core/guard.h"

namespace sim {

bool Guard::call(const GuardSite&, void (*fn)(void*), void* arg) {
  fn(arg);
  return true;
}

}  // namespace sim
