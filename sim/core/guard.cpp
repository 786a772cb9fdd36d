// The module call guard: fault handlers on their own stack that jump back to
// the outermost guarded call, and a one-shot timer (the watchdog) that stops a
// call still running after its time. One thread: the handlers only act on the
// thread that installed them, which is the one that runs module code.
#include "core/guard.h"

#include <execinfo.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <ctime>

#include "core/trace.h"

namespace sim {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// Once the module's own code runs again, a hang is stopped there; meanwhile
// (the module is inside a platform call) the watchdog looks again this soon.
constexpr int64_t kRetryNs = 10 * 1000 * 1000;
// The handlers unwind and may be reached by a stack overflow: their own stack,
// roomy enough for the unwinder (and the sanitizers' larger frames).
constexpr size_t kAltStackSize = 256 * 1024;

struct GuardState {
  bool installed = false;
  struct sigaction previous[NSIG];
  int watchdogSignal = 0;
  timer_t timer{};
  bool haveTimer = false;
  pid_t mainTid = 0;
  // Read by the handlers: plain values written by the one thread they run on.
  sigjmp_buf* outer = nullptr;      // the outermost guarded call's, while one runs
  const GuardSite* site = nullptr;  // the innermost one's
  size_t traceDepth = 0;
  int64_t enteredNs = 0;
  int64_t watchdogNs = 5'000'000'000;
  int64_t deadlineNs = INT64_MAX;
  uintptr_t moduleBegin = 0, moduleEnd = 0;
  volatile sig_atomic_t stopSignal = 0;
  volatile sig_atomic_t armed = 0;
  bool refused = false;
  GuardFault fault;
  std::function<void(const GuardFault&)> handler;
};

GuardState g_guard;
alignas(16) char g_altStack[kAltStackSize];

int64_t nowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// When a call began, for the watchdog's seconds: the clock's last tick (a few
// milliseconds at most behind, never ahead), which costs a read of memory
// where the exact clock costs a few dozen nanoseconds a call. Near the run's
// end the exact clock says whether the call began before it.
int64_t enteredAtNs() {
#ifdef CLOCK_MONOTONIC_COARSE
  constexpr int64_t kNearEndNs = 100'000'000;
  timespec ts{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0) {
    const int64_t coarse = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    const int64_t end = g_guard.deadlineNs;
    if (end == INT64_MAX || coarse < end - kNearEndNs) return coarse;
  }
#endif
  return nowNs();
}

pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

int64_t toNs(Guard::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void armAt(int64_t ns) {
  GuardState& s = g_guard;
  if (!s.haveTimer) return;
  itimerspec its{};
  if (ns <= 0) ns = 1;
  its.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  its.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  s.armed = 1;
  ::timer_settime(s.timer, TIMER_ABSTIME, &its, nullptr);
}

// The run's end, for a call begun before it; one begun after it (the stop
// at the end of the run) has its watchdog alone.
int64_t deadlineForCall() {
  const GuardState& s = g_guard;
  return s.enteredNs < s.deadlineNs ? s.deadlineNs : INT64_MAX;
}

// The time the running call's limit falls due: its watchdog or the run's end.
int64_t dueNs() {
  const GuardState& s = g_guard;
  int64_t due = deadlineForCall();
  if (s.watchdogNs > 0 && s.enteredNs <= INT64_MAX - s.watchdogNs)
    due = std::min(due, s.enteredNs + s.watchdogNs);
  return due;
}

uintptr_t contextPc(void* ctx) {
  if (ctx == nullptr) return 0;
  const auto* uc = static_cast<const ucontext_t*>(ctx);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#elif defined(__arm__)
  return static_cast<uintptr_t>(uc->uc_mcontext.arm_pc);
#else
  (void)uc;
  return 0;
#endif
}

// Fills the fault in and leaves for the outermost guarded call. Only
// async-signal-safe work here, but for the unwinder, which was made ready at
// install and reads only the loaded code's tables.
[[noreturn]] void leave(GuardFault::Kind kind, int sig, const siginfo_t* si, void* ctx) {
  GuardState& s = g_guard;
  GuardFault& f = s.fault;
  f.kind = kind;
  f.signal = sig;
  f.code = si != nullptr ? si->si_code : 0;
  f.address = si != nullptr ? reinterpret_cast<uintptr_t>(si->si_addr) : 0;
  f.pc = contextPc(ctx);
  f.seconds = static_cast<double>(nowNs() - s.enteredNs) / 1e9;
  f.site = s.site != nullptr ? *s.site : GuardSite{"module code", nullptr};
  f.frameCount = ::backtrace(f.frames, GuardFault::kMaxFrames);
  ::siglongjmp(*s.outer, 1);
}

void onFaultSignal(int sig, siginfo_t* si, void* ctx) {
  GuardState& s = g_guard;
  if (s.outer == nullptr || currentTid() != s.mainTid) {
    // The simulator's own fault: not hidden. The handler there before (the
    // default, or a sanitizer's) gets it: a sent signal is sent again, a
    // fault recurs at the same instruction once this returns.
    ::sigaction(sig, &s.previous[sig], nullptr);
    if (si == nullptr || si->si_code <= 0) ::raise(sig);
    return;
  }
  leave(GuardFault::Kind::kSignal, sig, si, ctx);
}

void onWatchdogSignal(int, siginfo_t*, void* ctx) {
  GuardState& s = g_guard;
  s.armed = 0;
  if (s.outer == nullptr || currentTid() != s.mainTid) {
    // Between calls: the next call arms it again, and a stop asked for now
    // is the loop's to see.
    if (s.outer == nullptr) s.stopSignal = 0;
    return;
  }
  const int64_t now = nowNs();
  GuardFault::Kind kind;
  if (s.stopSignal != 0) {
    kind = GuardFault::Kind::kInterrupt;
  } else if (now >= deadlineForCall()) {
    kind = GuardFault::Kind::kTimeout;
  } else if (s.watchdogNs > 0 && now - s.enteredNs >= s.watchdogNs) {
    kind = GuardFault::Kind::kHang;
  } else {
    if (dueNs() != INT64_MAX) armAt(dueNs());
    return;
  }
  const uintptr_t pc = contextPc(ctx);
  if (s.moduleEnd != 0 && pc != 0 && (pc < s.moduleBegin || pc >= s.moduleEnd)) {
    // Inside the simulator on the module's behalf: leaving now could leave
    // the simulator's own state half changed.
    armAt(now + kRetryNs);
    return;
  }
  leave(kind, kind == GuardFault::Kind::kInterrupt ? static_cast<int>(s.stopSignal) : 0, nullptr,
        ctx);
}

}  // namespace

void Guard::install() {
  GuardState& s = g_guard;
  if (s.installed) return;
  s.installed = true;
  s.mainTid = currentTid();
  // The unwinder loads what it needs on first use: not inside a handler.
  void* warm[2];
  ::backtrace(warm, 2);

  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof g_altStack;
  ::sigaltstack(&ss, nullptr);

  s.watchdogSignal = SIGRTMIN + 2;
  struct sigaction sa {};
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFaultSignals) sigaddset(&sa.sa_mask, sig);
  sigaddset(&sa.sa_mask, s.watchdogSignal);
  sa.sa_sigaction = onFaultSignal;
  for (int sig : kFaultSignals) ::sigaction(sig, &sa, &s.previous[sig]);
  sa.sa_sigaction = onWatchdogSignal;
  ::sigaction(s.watchdogSignal, &sa, &s.previous[s.watchdogSignal]);

  sigevent sev{};
  sev.sigev_notify = SIGEV_THREAD_ID;
  sev.sigev_signo = s.watchdogSignal;
#ifdef sigev_notify_thread_id
  sev.sigev_notify_thread_id = s.mainTid;
#else
  sev._sigev_un._tid = s.mainTid;
#endif
  s.haveTimer = ::timer_create(CLOCK_MONOTONIC, &sev, &s.timer) == 0;
}

void Guard::setWatchdog(double seconds) {
  g_guard.watchdogNs = seconds <= 0 ? 0 : static_cast<int64_t>(seconds * 1e9);
}

double Guard::watchdog() { return static_cast<double>(g_guard.watchdogNs) / 1e9; }

void Guard::setDeadline(Clock::time_point deadline) {
  g_guard.deadlineNs = deadline == Clock::time_point::max() ? INT64_MAX : toNs(deadline);
}

void Guard::setModule(uintptr_t begin, uintptr_t end) {
  g_guard.moduleBegin = begin;
  g_guard.moduleEnd = end;
}

void Guard::requestStop(int sig) {
  GuardState& s = g_guard;
  if (!s.installed) return;
  s.stopSignal = sig;
  ::syscall(SYS_tgkill, ::getpid(), s.mainTid, s.watchdogSignal);
}

bool Guard::call(const GuardSite& site, void (*fn)(void*), void* arg) {
  GuardState& s = g_guard;
  if (s.refused) return false;
  if (!s.installed) install();
  if (s.outer != nullptr) {
    // Inside a call already (the module called the platform, which calls the
    // module again): a fault leaves for the outermost call.
    const GuardSite* outerSite = s.site;
    s.site = &site;
    fn(arg);
    s.site = outerSite;
    return true;
  }
  sigjmp_buf jump;
  // The mask is not saved (that is a system call on every call into the
  // module); the handler's blocked signals are unblocked on the way back.
  if (sigsetjmp(jump, 0) != 0) {
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : kFaultSignals) sigaddset(&handled, sig);
    sigaddset(&handled, s.watchdogSignal);
    ::sigprocmask(SIG_UNBLOCK, &handled, nullptr);
    s.outer = nullptr;
    s.site = nullptr;
    s.refused = true;
    const GuardFault fault = s.fault;
    if (fault.kind == GuardFault::Kind::kInterrupt) s.stopSignal = 0;
    // The calls the fault cut short never reach their end: their lines are
    // written as unfinished, and the file is flushed.
    Trace::cutOpen(s.traceDepth);
    if (s.handler) s.handler(fault);
    return false;
  }
  s.traceDepth = Trace::depth();
  s.enteredNs = enteredAtNs();
  s.site = &site;
  s.outer = &jump;
  if (s.armed == 0 && dueNs() != INT64_MAX) armAt(dueNs());
  fn(arg);
  s.outer = nullptr;
  s.site = nullptr;
  return true;
}

void Guard::onFault(std::function<void(const GuardFault&)> handler) {
  g_guard.handler = std::move(handler);
}

void Guard::allow() {
  g_guard.refused = false;
  g_guard.stopSignal = 0;
}

bool Guard::refused() { return g_guard.refused; }

bool Guard::inModule() { return g_guard.outer != nullptr; }

}  // namespace sim
