// Crash reports. Frames are named from the modules' own symbol tables (static
// functions too, when the module keeps them) by elfutils' libdwfl; a build
// without it names only exported symbols. Runs once a crash, never in a handler.
#include "app/crash.h"

#include <cxxabi.h>
#include <dlfcn.h>
#ifndef __EMSCRIPTEN__
#include <link.h>
#endif
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/names.h"
#include "core/trace.h"

#ifdef HANDSET_HAVE_LIBDW
#include <elfutils/libdwfl.h>
#endif

namespace sim {

namespace {

// Turns a recorded fault into a headline, a description of the call and a list of frames, given
// out as text or as trace JSON. moduleMap takes the module's load bias and address span from the
// dynamic linker; crashReport uses them to tell the module's frames from the simulator's and to
// print offsets that do not depend on where the module was loaded. One CrashNamer serves a whole
// report. The map needs an open handle, and the report must be made before the module is unmapped,
// because names are looked up in what the process has loaded.
std::string crashHex(uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Keeps three significant digits: 2.5 gives "2.5" and 12.345 gives "12.3".
std::string crashSeconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", s);
  return buf;
}

std::string crashDemangle(const char* name) {
  if (name == nullptr) return {};
  int status = 0;
  // The demangler allocates its result, so it is freed below once copied. A name it rejects, such
  // as main, gives a nonzero status and is returned as it stands.
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && plain != nullptr ? plain : name;
  std::free(plain);
  return out;
}

const char* crashSignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

// What si_code says, for the codes a module's fault gives.
const char* crashCodeText(int sig, int code) {
  if (sig == SIGSEGV && code == SEGV_MAPERR) return "address not mapped";
  if (sig == SIGSEGV && code == SEGV_ACCERR) return "no access to the address";
  if (sig == SIGBUS && code == BUS_ADRALN) return "misaligned address";
  if (sig == SIGBUS && code == BUS_ADRERR) return "no such physical address";
  if (sig == SIGFPE && code == FPE_INTDIV) return "integer divide by zero";
  if (sig == SIGFPE && code == FPE_INTOVF) return "integer overflow";
  if (sig == SIGILL && code == ILL_ILLOPN) return "illegal operand: a trap";
  if (sig == SIGILL && code == ILL_ILLOPC) return "illegal opcode: a trap";
  // Takes the SIGILL codes left over, so the two tests for particular codes must stay above it.
  if (sig == SIGILL) return "illegal instruction";
  if (sig == SIGABRT) return "abort";
  if (sig == SIGTRAP) return "trap";
  // Null makes crashReport leave out the bracketed reason, so the headline goes straight from the
  // signal's name to the address or the call.
  return nullptr;
}

// Names addresses by the symbol tables of what is loaded in the process.
class CrashNamer {
 public:
  CrashNamer() {
#ifdef HANDSET_HAVE_LIBDW
    // The session keeps a pointer to the callback table, and the table holds the address of
    // debuginfoPath, so both must outlive this constructor; hence static.
    static char* debuginfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo,
                                             nullptr, &debuginfoPath};
    dwfl_ = dwfl_begin(&callbacks);
    if (dwfl_ != nullptr) {
      dwfl_report_begin(dwfl_);
      // Reports the files mapped in this process at their real addresses, so function() can pass
      // run-time addresses unchanged. If either step fails the session is dropped, and the null
      // dwfl_ sends function() to dladdr instead.
      if (dwfl_linux_proc_report(dwfl_, ::getpid()) != 0 ||
          dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
        dwfl_end(dwfl_);
        dwfl_ = nullptr;
      }
    }
#endif
  }
  ~CrashNamer() {
#ifdef HANDSET_HAVE_LIBDW
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
#endif
  }
  CrashNamer(const CrashNamer&) = delete;
  CrashNamer& operator=(const CrashNamer&) = delete;

  // The function holding addr, demangled; empty when no symbol covers it.
  std::string function(uintptr_t addr) const {
#ifdef HANDSET_HAVE_LIBDW
    if (dwfl_ != nullptr) {
      Dwfl_Module* m = dwfl_addrmodule(dwfl_, addr);
      GElf_Off off = 0;
      GElf_Sym sym{};
      const char* name = m != nullptr
                             ? dwfl_module_addrinfo(m, addr, &off, &sym, nullptr, nullptr, nullptr)
                             : nullptr;
      // A null name, from an address in no known file or under no symbol, becomes an empty string;
      // dladdr is not tried while a session is open.
      return crashDemangle(name);
    }
#endif
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(addr), &info) != 0 && info.dli_sname != nullptr)
      return crashDemangle(info.dli_sname);
    return {};
  }

  // The file an address outside the module lies in (its name only).
  static std::string file(uintptr_t addr) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(addr), &info) != 0 && info.dli_fname != nullptr &&
        *info.dli_fname != '\0')
      return std::filesystem::path(info.dli_fname).filename().string();
    return "?";
  }

 private:
#ifdef HANDSET_HAVE_LIBDW
  Dwfl* dwfl_ = nullptr;
#endif
};

// "testapplet.so+0x1139 TestApp_Crash(TestApp*)"; lookup is the address to
// name (a return address less one, so a call at a function's end is its own).
std::string crashPlace(const CrashNamer& namer, const ModuleMap& module, uintptr_t addr,
                       uintptr_t lookup) {
  std::string out;
  // With a bias of 0x7f0000000000, address 0x7f0000001139 prints as +0x1139, the same in each run
  // and usable with the module's own symbol table. An address outside the span has no such base
  // and is printed whole.
  if (module.contains(addr)) {
    out =
        std::filesystem::path(module.path).filename().string() + "+" + crashHex(addr - module.bias);
  } else {
    out = CrashNamer::file(addr) + " " + crashHex(addr) + " (the simulator)";
  }
  std::string fn = namer.function(lookup);
  if (!fn.empty()) out += " " + fn;
  return out;
}

// An evt of 0 or more means an event was being delivered; a negative one means some other call,
// described by its label and, when recorded, the function called.
std::string crashDuring(const GuardSite& site, const CrashNamer& namer, const ModuleMap& module) {
  if (site.evt >= 0) {
    const auto evt = static_cast<uint32_t>(site.evt);
    const char* name = eventName(evt);
    std::string w = std::to_string(site.wParam);
    if (evt == EVT_KEY) {
      // Only for EVT_KEY is wParam read as a key code: AVK_SELECT becomes "select". A code without
      // a name, or whose name lacks the prefix, stays a decimal number.
      if (const char* k = keyName(site.wParam); k != nullptr && std::strncmp(k, "AVK_", 4) == 0) {
        w = k + 4;
        for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    return std::string(site.what) + "(" + (name != nullptr ? name : crashHex(evt)) + ", " + w + ")";
  }
  std::string out = site.what;
  if (site.function != nullptr) {
    // This is a function's entry and not a return address, so the same value serves for place and
    // lookup.
    const auto fn = reinterpret_cast<uintptr_t>(site.function);
    out += " to " + crashPlace(namer, module, fn, fn);
  }
  return out;
}

}  // namespace

// When the lookup fails, begin and end both stay 0; contains() is then false for every address,
// and the report treats all frames as outside the module.
ModuleMap moduleMap(void* handle, const std::string& path) {
  ModuleMap map;
  map.path = path;
#ifdef __EMSCRIPTEN__
  // A WebAssembly module's code is not in the address space: no range to
  // name frames by, and a trap ends the program before a report (guard_web).
  (void)handle;
  return map;
#else
  link_map* lm = nullptr;
  if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr) return map;
  map.loadedFile = lm->l_name != nullptr ? lm->l_name : "";
  map.bias = lm->l_addr;
  struct Find {
    ModuleMap* map;
    bool found;
  } find{&map, false};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* f = static_cast<Find*>(data);
        // The link map gives no size, so the loaded objects are walked to find the one with the
        // same bias and name. Returning 0 moves on to the next object, 1 ends the walk.
        if (info->dlpi_addr != f->map->bias || info->dlpi_name == nullptr ||
            f->map->loadedFile != info->dlpi_name)
          return 0;
        // The span runs from the lowest segment start to the highest end: segments at 0x0 and
        // 0x1000, the second 0x500 long, give bias to bias+0x1500, gaps included. The inverted
        // start values keep lo above hi when there is no PT_LOAD, and the span then stays empty.
        uintptr_t lo = UINTPTR_MAX, hi = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          lo = std::min<uintptr_t>(lo, info->dlpi_addr + ph.p_vaddr);
          hi = std::max<uintptr_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
        }
        if (lo < hi) {
          f->map->begin = lo;
          f->map->end = hi;
          f->found = true;
        }
        return 1;
      },
      &find);
  return map;
#endif
}

CrashReport crashReport(const GuardFault& fault, const ModuleMap& module, double watchdogSeconds) {
  CrashNamer namer;
  CrashReport r;
  // Comes first because each headline below quotes it.
  r.during = crashDuring(fault.site, namer, module);
  switch (fault.kind) {
    case GuardFault::Kind::kSignal: {
      r.headline = crashSignalName(fault.signal);
      if (const char* why = crashCodeText(fault.signal, fault.code))
        r.headline += std::string(" (") + why + ")";
      if (fault.signal == SIGSEGV || fault.signal == SIGBUS)
        r.headline += " at address " + crashHex(fault.address);
      r.headline += " in " + r.during;
      break;
    }
    case GuardFault::Kind::kHang:
      r.hang = true;
      // Quotes the watchdog's limit, while the two cases below quote the time the call had really
      // taken.
      r.headline = "has not returned from " + r.during + " in " + crashSeconds(watchdogSeconds) +
                   " s (--watchdog)";
      break;
    case GuardFault::Kind::kTimeout:
      r.hang = true;
      r.headline = "still in " + r.during + " when the run's time ran out (--timeout), after " +
                   crashSeconds(fault.seconds) + " s in the call";
      break;
    case GuardFault::Kind::kInterrupt:
      r.hang = true;
      r.stopSignal = fault.signal;
      r.headline = std::string("stopped by ") + crashSignalName(fault.signal) + " in " + r.during +
                   ", after " + crashSeconds(fault.seconds) + " s in the call";
      break;
  }

  // From the interrupted instruction outwards (the handler's own frames come
  // first), to the module's outermost frame: the simulator's frames that
  // called the module stay out, those the module called (a helper) are shown.
  int first = -1, last = -1;
  // For frames handler, pc, helper, module, simulator this gives first = 1 and last = 3, so three
  // frames are printed. last keeps moving to later matches, so frames lying between two module
  // frames are kept too.
  for (int i = 0; i < fault.frameCount; ++i) {
    const auto a = reinterpret_cast<uintptr_t>(fault.frames[i]);
    if (first < 0 && fault.pc != 0 && a == fault.pc) first = i;
    if (module.contains(a)) last = i;
  }
  // The pc is unknown (0) or not among the frames, so the list starts at the first module frame,
  // which still skips the handler's.
  if (first < 0) {
    for (int i = 0; i < fault.frameCount && first < 0; ++i)
      if (module.contains(reinterpret_cast<uintptr_t>(fault.frames[i]))) first = i;
  }
  if (fault.pc != 0 &&
      (first < 0 || reinterpret_cast<uintptr_t>(fault.frames[first]) != fault.pc)) {
    // The unwinder could not start at the instruction (a jump to nowhere).
    r.frames.push_back("#0 " + crashPlace(namer, module, fault.pc, fault.pc));
  }
  if (first >= 0 && last >= first) {
    for (int i = first; i <= last; ++i) {
      const auto a = reinterpret_cast<uintptr_t>(fault.frames[i]);
      // Only the name lookup is shifted; the printed offset remains the return address itself.
      const uintptr_t lookup = a == fault.pc ? a : a - 1;
      // Numbering by the list's size lets these frames follow on from a #0 pushed above, starting
      // then at #1.
      r.frames.push_back("#" + std::to_string(r.frames.size()) + " " +
                         crashPlace(namer, module, a, lookup));
    }
  }
  // Reached when no frame from first onwards lies in the module and the pc was not pushed on its
  // own, so a report has at least one line.
  if (r.frames.empty()) r.frames.push_back("(no frame of the module was found)");
  return r;
}

std::string CrashReport::text() const {
  std::string out = (hang ? "hung: " : "crashed: ") + headline;
  for (const std::string& f : frames) out += "\n  " + f;
  return out;
}

// traceQuote has to supply the quotation marks, as none are added around the values here.
// stopSignal is not written as a field; a stop by signal shows as kind "hang" with the signal
// named in "what".
std::string CrashReport::json() const {
  std::string out = "{\"kind\":" + traceQuote(hang ? "hang" : "crash") +
                    ",\"what\":" + traceQuote(headline.c_str()) +
                    ",\"during\":" + traceQuote(during.c_str()) + ",\"frames\":[";
  for (size_t i = 0; i < frames.size(); ++i)
    out += (i == 0 ? "" : ",") + traceQuote(frames[i].c_str());
  return out + "]}";
}

}  // namespace sim
