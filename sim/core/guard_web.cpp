// The module call guard of the web form. WebAssembly has no signals and no
// timers that interrupt running code: the outermost call into the module
// runs through handset_guarded_call (guard.js), which catches a trap in it
// (an access out of the memory, an unreachable) and fails the call, as a
// signal does on the desktop: the handler reports the fault and module code
// is refused from then on. A hang is not stopped: the watchdog's setting is
// kept, and nothing enforces it.
#include <cstdint>

#include "core/guard.h"
#include "core/trace.h"

extern "C" int handset_guarded_call(void (*fn)(void*), void* arg, char* why, int size);

namespace sim {

namespace {

struct GuardState {
  double watchdog = 5;
  const GuardSite* site = nullptr;
  bool inside = false;
  bool refused = false;
  GuardFault fault;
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
  if (s.inside) {
    // Inside a call already (the module called the platform, which calls the
    // module again): a trap leaves for the outermost call.
    const GuardSite* outerSite = s.site;
    s.site = &site;
    fn(arg);
    s.site = outerSite;
    return true;
  }
  const size_t traceDepth = Trace::depth();
  s.site = &site;
  s.inside = true;
  GuardFault& f = s.fault;
  f = GuardFault{};
  const int trapped = handset_guarded_call(fn, arg, f.trap, sizeof f.trap);
  s.inside = false;
  if (trapped == 0) {
    s.site = nullptr;
    return true;
  }
  f.kind = GuardFault::Kind::kSignal;
  f.site = s.site != nullptr ? *s.site : GuardSite{"module code", nullptr};
  s.site = nullptr;
  s.refused = true;
  // The calls the trap cut short never reach their end: their lines are
  // written as unfinished, and the file is flushed.
  Trace::cutOpen(traceDepth);
  const GuardFault fault = f;
  if (s.handler) s.handler(fault);
  return false;
}

void Guard::onFault(std::function<void(const GuardFault&)> handler) {
  g_guard.handler = std::move(handler);
}

void Guard::allow() { g_guard.refused = false; }

bool Guard::refused() { return g_guard.refused; }

bool Guard::inModule() { return g_guard.inside; }

}  // namespace sim
