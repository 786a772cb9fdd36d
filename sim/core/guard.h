// The guard around every call into module code: a fault there (a signal, or a
// call that does not return in time) comes back to the guarded call site as a
// failed call, with what is needed to report it, instead of ending the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <type_traits>

namespace sim {

// What the simulator was doing when it called the module: read after a fault
// to say where it happened. Cheap to make: nothing is formatted before a fault.
struct GuardSite {
  const char* what;      // "HandleEvent", "a callback", "the web response callback", ...
  const void* function;  // the module function called, when known
  int64_t evt = -1;      // HandleEvent's arguments; -1 for no event
  uint32_t wParam = 0;
  uint32_t dwParam = 0;
};

struct GuardFault {
  enum class Kind { kSignal, kHang, kTimeout, kInterrupt };
  Kind kind = Kind::kSignal;
  int signal = 0;         // the fault's signal; for kInterrupt the one that asked to stop
  int code = 0;           // si_code
  uintptr_t address = 0;  // si_addr
  uintptr_t pc = 0;       // where the module was when it was stopped
  double seconds = 0;     // time spent in the call (hangs, interrupts)
  static constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];  // from the handler outwards, as the unwinder found them
  int frameCount = 0;
  GuardSite site{};
#ifdef __EMSCRIPTEN__
  char trap[96] = {};  // the web form's fault: the WebAssembly trap's message (kind kSignal)
#endif
};

class Guard {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes over the fault signals (on a stack of their own) and the watchdog's
  // signal. Once per process; later calls do nothing.
  static void install();
  // A call not returned after this much real time is a hang; 0 turns it off.
  static void setWatchdog(double seconds);
  static double watchdog();
  // The run's --timeout: a call still running then is stopped as a hang.
  static void setDeadline(Clock::time_point deadline);
  // The code of the module loaded, so that a hang is stopped only while the
  // module's own instructions run, never halfway through the simulator's.
  static void setModule(uintptr_t begin, uintptr_t end);
  // From a SIGINT or SIGTERM handler (async-signal-safe, any thread): a call
  // into the module running now is stopped as interrupted by sig.
  static void requestStop(int sig);

  // Runs fn(arg) as a call into module code. False when it faulted, hung or
  // was interrupted (the handler set by onFault has run then), or when module
  // code is refused since an earlier fault (until allow()).
  static bool call(const GuardSite& site, void (*fn)(void*), void* arg);
  template <class F>
  static bool run(const GuardSite& site, F&& f) {
    using Fn = std::remove_reference_t<F>;
    return call(
        site, [](void* p) { (*static_cast<Fn*>(p))(); }, &f);
  }

  // Called once after each fault, back on the call site's stack and out of
  // any signal handler, before call() returns false.
  static void onFault(std::function<void(const GuardFault&)> handler);
  // Module code runs again (a new load); after a fault every call is refused.
  static void allow();
  static bool refused();
  // Inside a guarded call now.
  static bool inModule();
};

}  // namespace sim
