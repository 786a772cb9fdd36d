// The module call guard of the web form. WebAssembly has no signals and no
// timers that interrupt running code: a call into the module runs directly,
// and a trap in it (an out-of-bounds access, an unreachable) ends the program
// with the runtime's own report. A hang is not stopped. What stays is the
// bookkeeping the rest of the simulator reads: the refusal after a fault,
// the site of the running call, the settings.
#include <cstdint>

#include "core/guard.h"

namespace sim {

namespace {

struct GuardState {
  double watchdog = 5;
  const GuardSite* site = nullptr;
  int depth = 0;
  bool refused = false;
  std::function<void(const GuardFault&)> handler;
};

GuardState g_guard;

}  // namespace

void Guard::install() {}

void Guard::setWatchdog(double seconds) { g_guard.watchdog = seconds <= 0 ? 0 : seconds; }

double Guard::watchdog() { return g_guard.watchdog; }

void Guard::setDeadline(Clock::time_point) {}

void Guard::setModule(uintptr_t, uintptr_t) {}

void Guard::requestStop(int) {}

bool Guard::call(const GuardSite& site, void (*fn)(void*), void* arg) {
  GuardState& s = g_guard;
  if (s.refused) return false;
  const GuardSite* outerSite = s.site;
  s.site = &site;
  ++s.depth;
  fn(arg);
  --s.depth;
  s.site = outerSite;
  return true;
}

void Guard::onFault(std::function<void(const GuardFault&)> handler) {
  g_guard.handler = std::move(handler);
}

void Guard::allow() { g_guard.refused = false; }

bool Guard::refused() { return g_guard.refused; }

bool Guard::inModule() { return g_guard.depth > 0; }

}  // namespace sim
