// The report of an applet that crashed or hung: the signal or the hang, what
// the simulator had called, and the module's frames by file, offset and name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/guard.h"

namespace sim {

// Where the module loaded lies in memory: its file, its load bias (an offset
// in the report is the address less this), and the span of its code.
struct ModuleMap {
  std::string path;  // as the user named it (not the copy --watch loads)
  std::string loadedFile;
  uintptr_t bias = 0;
  uintptr_t begin = 0, end = 0;
  bool contains(uintptr_t a) const { return a >= begin && a < end; }
};

// The map of the module dlopen gave handle for; path names it in reports.
ModuleMap moduleMap(void* handle, const std::string& path);

struct CrashReport {
  bool hang = false;     // the watchdog, the run's time-out or a stop signal
  int stopSignal = 0;    // SIGINT or SIGTERM when one stopped it
  std::string during;    // "HandleEvent(EVT_KEY, select)", "a web response callback to F"
  std::string headline;  // "SIGSEGV (address not mapped) at address 0x0 in HandleEvent(...)"
  std::vector<std::string> frames;  // "#0 testapplet.so+0x1139 TestApp_Crash(TestApp*)"

  // "crashed: HEADLINE" or "hung: HEADLINE", then one indented line a frame.
  std::string text() const;
  // The report as the args of a trace record.
  std::string json() const;
};

// Made after the fault, back out of the handler, while the module is still mapped.
CrashReport crashReport(const GuardFault& fault, const ModuleMap& module, double watchdogSeconds);

}  // namespace sim
