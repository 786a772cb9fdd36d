// handset run, mode by mode. A run is a Session: what the options opened
// (trace, printers, watcher, recorder, the exerciser's scenario), the app and
// its launcher; the modes run between its open and its finish.
#include "cli/run.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "app/app.h"
#include "app/appfiles.h"
#include "app/devices.h"
#include "app/launcher.h"
#include "app/watcher.h"
#include "cli/options.h"
#include "cli/status.h"
#include "core/guard.h"
#include "core/heap.h"
#include "core/numbers.h"
#include "core/output.h"
#include "core/trace.h"
#include "script/exerciser.h"
#include "script/recorder.h"
#include "script/script.h"
#include "window/loader.h"

namespace sim::cli {

namespace {

// The longest a window sleeps with nothing to do: an idle window wakes at
// most twice a second (for Ctrl+C, which sets a flag and sends no event).
constexpr std::chrono::milliseconds kWindowWait{500};

// The signal that asked the run to end (SIGINT or SIGTERM), 0 for none.
volatile std::sig_atomic_t g_interrupted = 0;
void onSignal(int sig) {
  g_interrupted = sig;
  // A call into the module that never returns is cut short too.
  Guard::requestStop(sig);
}

// What a run that SIGINT or SIGTERM ended gives: 130 for Ctrl+C, as a shell
// reports a program it interrupted, in every mode; 1 for SIGTERM.
int interruptStatus() { return g_interrupted == SIGINT ? kInterruptedBySigint : kFailed; }

std::string timedOutText(const RunOptions& o) {
  return "timed out after " + secondsText(*o.timeout) + " s (--timeout)";
}

// The run's bound holds from the moment it is made, before anything is read or opened.
RunLimits limitsOf(const RunOptions& o) {
  RunLimits limits;
  if (o.timeout)
    limits.deadline = Loop::Clock::now() + std::chrono::duration_cast<Loop::Clock::duration>(
                                               std::chrono::duration<double>(*o.timeout));
  limits.interrupted = [] { return g_interrupted != 0; };
  return limits;
}

// The screen is --screen's, else the device's, else the app file's; the font
// and its size are the options', else the device's.
Config configOf(const RunOptions& o, const AppInfo& info, const DeviceInfo* device) {
  Config config = o.config;
  if (info.screenWidth > 0 && !o.screenGiven) {
    config.screenWidth = info.screenWidth;
    config.screenHeight = info.screenHeight;
  }
  if (device != nullptr) {
    if (!o.screenGiven) {
      config.screenWidth = device->screenWidth;
      config.screenHeight = device->screenHeight;
    }
    if (!o.fontGiven && !device->fontFile.empty()) config.fontFile = device->fontFile;
    if (!o.fontSizeGiven) config.fontSize = device->fontSize;
    config.device = device->name;
    config.softKey1 = device->soft1;
    config.softKey2 = device->soft2;
    config.keypad = device->keypad;
  }
  config.moduleCopy = o.watch;
  return config;
}

// Reads and parses --script; kOk, or the status after saying what is wrong.
int loadScript(const RunOptions& o, const RunLimits& limits, Script* script) {
  std::string text, why;
  switch (readScript(*o.script, limits, &text, &why)) {
    case ReadEnd::kRead:
      break;
    case ReadEnd::kFailed:
      say("--script: " + why);
      return kBadArgs;
    case ReadEnd::kDeadline:
      say(timedOutText(o) + " reading the script");
      return kFailed;
    case ReadEnd::kInterrupted:
      say("interrupted reading the script");
      return interruptStatus();
  }
  if (!parseScript(*o.script, text, script, &why)) {
    std::cerr << why << "\n";
    return kBadArgs;
  }
  if (o.watch && *o.script == "-") {
    say("--watch: the scenario is run again at each reload, so it cannot be standard input");
    return kBadArgs;
  }
  return kOk;
}

// The app's output on standard error as it comes, between the simulator's own
// lines: the module's debug prints (always), or the console's other lines
// (--console), until the printer goes.
class Printer {
 public:
  Printer(bool debug, bool on) : id_(on ? listen(debug) : 0) {}
  ~Printer() {
    if (id_ != 0) AppOutput::unlisten(id_);
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

 private:
  static uint64_t listen(bool debug) {
    return AppOutput::listen([debug](const OutputLine& line) {
      if ((line.kind == OutputKind::kDebug) != debug) return;
      std::cout.flush();
      std::cerr << AppOutput::format(line) << "\n";
    });
  }
  uint64_t id_;
};

// What a launch that did not start says, and the status it gives.
int sayNotStarted(const Launcher& launcher) {
  if (launcher.outcome() == Launcher::Outcome::kDeclined) {
    say(launcher.path() + ": " + launcher.why());
    return kFailed;
  }
  if (launcher.outcome() == Launcher::Outcome::kCrashed) return kCrashed;
  // A module that fails only because an allocation was made to fail is
  // behaving, not broken: that run failed, the module is not a bad argument.
  say(launcher.why());
  return launcher.allocationFailed() ? kFailed : kBadArgs;
}

// A crash or hang ends the run with 4; a hang cut short by Ctrl+C with 130.
int crashStatus(const CrashReport& crash) {
  return crash.stopSignal == SIGINT ? kInterruptedBySigint : kCrashed;
}

// The report on standard error (the console has it already with --console).
void reportCrash(const CrashReport& crash, bool console) {
  std::cout.flush();
  if (!console) std::cerr << "handset: " << crash.text() << "\n";
}

// With --watch and no window: until the module file changes again (true), or
// the run is interrupted or its deadline passes (false).
bool waitForChange(ModuleWatcher& watcher, const RunLimits& limits) {
  for (;;) {
    if (watcher.changed()) return true;
    if (limits.interrupted && limits.interrupted()) return false;
    if (Loop::Clock::now() >= limits.deadline) return false;
    ::usleep(20 * 1000);
  }
}

class Session {
 public:
  Session(const RunOptions& o, const AppInfo& info, App& app)
      : o_(o), info_(info), app_(app), launcher_(app, info.module, info.cls) {}
  int open();
  std::unique_ptr<WindowFrontEnd> openWindow();
  bool windowMode(WindowFrontEnd& window, const RunLimits& limits, int* status);
  int headless(const Script& script, const RunLimits& limits);
  int finish(int status);

 private:
  Launcher::Outcome launch() {
    const Launcher::Outcome outcome = launcher_.launch();
    everLoaded_ = everLoaded_ || outcome != Launcher::Outcome::kLoadFailed;
    return outcome;
  }
  ModeEnd headlessPass(const Script& script, const RunLimits& limits);

  const RunOptions& o_;
  const AppInfo& info_;
  App& app_;
  Launcher launcher_;
  std::unique_ptr<ModuleWatcher> watcher_;
  std::unique_ptr<Recorder> recorder_;
  OutputStream exerciseOut_;
  uint64_t seed_ = 0;
  bool everLoaded_ = false;  // the screenshot at exit needs a module that was there
};

// The watcher, the recorder and the exerciser's scenario, before anything
// runs; kOk, or the status after saying what could not be opened.
int Session::open() {
  std::string why;
  if (o_.watch) {
    watcher_ = std::make_unique<ModuleWatcher>();
    if (!watcher_->open(info_.module, &why)) {
      say("--watch: " + why);
      return kBadArgs;
    }
    watcher_->onNote = [](const std::string& line) { say(line); };
  }
  if (!o_.record.empty()) {
    recorder_ = std::make_unique<Recorder>();
    if (!recorder_->open(
            o_.record,
            "recorded in the window: handset run " + o_.app + "\nreplay: " + replayCommand(o_),
            Recorder::Clock::now(), &why)) {
      say("--record: " + why);
      return kBadArgs;
    }
  }
  if (!o_.exercise) return kOk;
  seed_ = o_.seed ? *o_.seed
                  : (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  // Opened before anything runs: a crash leaves the events that led to it.
  if (!o_.exerciseOut.empty()) {
    if (!exerciseOut_.open(o_.exerciseOut, &why)) {
      say("--exercise-out: cannot write '" + o_.exerciseOut + "': " + why);
      return kBadArgs;
    }
    exerciseOut_ << "# handset run " << o_.app << " --exercise " << *o_.exercise << " --seed "
                 << seed_ << ": the events sent; replay them with --script FILE\n"
                 << "# and the run's other options\n";
    exerciseOut_.flush();
  }
  say("exercise: " + std::to_string(*o_.exercise) + " events, --seed " + std::to_string(seed_));
  return kOk;
}

// Without a script or --headless the app runs in a window. It is opened
// before the module is loaded, so that without a display nothing is loaded.
std::unique_ptr<WindowFrontEnd> Session::openWindow() {
  WindowOptions wo;
  wo.appName = info_.title.empty() ? info_.name : info_.title;
  wo.scale = o_.scale;
  // The app's font (a device profile's, when one is given), as the keypad shares it.
  wo.fontFile = app_.shell().config().fontFile;
  wo.fontSize = app_.shell().config().fontSize;
  wo.launcher = &launcher_;
  wo.watcher = watcher_.get();
  wo.recorder = recorder_.get();
  std::string why;
  std::unique_ptr<WindowFrontEnd> window = sim::openWindow(app_, wo, &why);
  if (!window) say(why);
  return window;
}

// Runs the window until the user closes it or the limits end it; either way
// the window stops and unloads the app. The window shows why an app is not
// running and starts it again, so it stays open after a decline; a module
// that cannot be loaded ends the run at once (false) unless a new build of it
// is awaited.
bool Session::windowMode(WindowFrontEnd& window, const RunLimits& limits, int* status) {
  *status = kOk;
  if (launch() != Launcher::Outcome::kStarted) {
    *status = sayNotStarted(launcher_);
    if (launcher_.outcome() == Launcher::Outcome::kLoadFailed && !o_.watch) {
      window.close();
      return false;
    }
  }
  bool timedOut = false, stopped = false;
  // The window sleeps until there is something to do; it looks at the
  // bounds at least twice a second, and wakes for the deadline itself.
  auto wait = [&] {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(limits.deadline - Loop::Clock::now());
    return std::max(std::min(left, kWindowWait), std::chrono::milliseconds(0));
  };
  while (window.step(wait())) {
    if ((stopped = limits.interrupted && limits.interrupted())) break;
    if ((timedOut = Loop::Clock::now() >= limits.deadline)) break;
  }
  window.close();
  if (const CrashReport* crash = app_.crash()) {
    *status = worse(*status, crashStatus(*crash));
    reportCrash(*crash, o_.console);
  } else if (timedOut) {
    say(timedOutText(o_) + "; stopping the app");
    *status = worse(*status, kFailed);
  } else if (stopped) {
    say("interrupted; stopping the app");
    *status = worse(*status, interruptStatus());
  }
  if (recorder_) {
    recorder_->finish(Recorder::Clock::now(), app_.screen().lastFrame());
    if (!recorder_->error().empty()) {
      say("--record: " + recorder_->error());
      *status = worse(*status, kFailed);
    }
  }
  return true;
}

// One start of the app, in the mode the options chose.
ModeEnd Session::headlessPass(const Script& script, const RunLimits& limits) {
  if (o_.script)
    return scenarioMode(app_, script, limits, o_.updateGolden, std::cout, std::cerr, o_.realTime);
  if (o_.exercise)
    return exerciserMode(app_, exercisePlan(seed_, *o_.exercise), limits,
                         exerciseOut_.is_open() ? &exerciseOut_ : nullptr);
  return untilIdleMode(app_, limits);
}

// Headless: one pass, or with --watch one pass per build of the module until
// interrupted or out of time; the status is the last pass's.
int Session::headless(const Script& script, const RunLimits& limits) {
  bool reloadDue = false;
  RunLimits passLimits = limits;
  passLimits.interrupted = [&] {
    if (g_interrupted != 0 || app_.crash() != nullptr) return true;
    if (watcher_ && watcher_->changed()) reloadDue = true;
    return reloadDue;
  };
  int status = kOk;
  for (;;) {
    status = kOk;
    reloadDue = false;
    if (launch() != Launcher::Outcome::kStarted) {
      status = sayNotStarted(launcher_);
      if (const CrashReport* crash = app_.crash()) {
        status = crashStatus(*crash);
        reportCrash(*crash, o_.console);
      }
    } else {
      const ModeEnd end = headlessPass(script, passLimits);
      status = worse(status, end.status);
      const bool stopped = end.interrupted && !reloadDue && app_.crash() == nullptr;
      if (const CrashReport* crash = app_.crash()) {
        status = worse(status, crashStatus(*crash));
        reportCrash(*crash, o_.console);
      } else if (end.timedOut) {
        say(timedOutText(o_) + "; stopping the app");
        status = worse(status, kFailed);
      } else if (stopped) {
        say("interrupted; stopping the app");
        status = worse(status, interruptStatus());
      }
      std::cout.flush();
      if (!reloadDue) app_.stop();
      if (!watcher_ || end.timedOut || stopped) break;
    }
    if (!watcher_) break;
    if (!reloadDue && !waitForChange(*watcher_, limits)) break;
    say("reloading " + info_.module + " (the file changed)");
    app_.console().add("reload: " + info_.module + " changed");
  }
  return status;
}

// What is said and written once the app has stopped: the screenshot, the
// heap report, the exerciser's scenario closed, the trace closed and standard
// output flushed, each able to make the status worse.
int Session::finish(int status) {
  std::cout.flush();
  std::string why;
  if (everLoaded_ && !o_.screenshot.empty() && !app_.screen().writePng(o_.screenshot, &why)) {
    say("--screenshot: " + why);
    status = worse(status, kBadArgs);
  }
  if (o_.heapReport || o_.exercise) {
    // The exerciser checks the heap whether or not a report was asked for.
    HeapReport report = app_.report();
    if (o_.heapReport || !report.clean()) std::cerr << report.text();
    if (!report.clean()) status = worse(status, kLeaks);
  }
  if (exerciseOut_.is_open()) {
    exerciseOut_.close();
    if (!exerciseOut_) {
      say("--exercise-out: cannot write '" + o_.exerciseOut + "'");
      status = worse(status, kBadArgs);
    }
  }
  if (o_.exercise && status != kOk)
    say("exercise failed with --seed " + std::to_string(seed_) +
        (o_.exerciseOut.empty() ? "; --exercise-out FILE writes its events as a scenario"
                                : "; " + o_.exerciseOut + " replays it with --script"));
  if (!o_.trace.empty() && !Trace::close(&why)) {
    say("--trace: " + why);
    status = worse(status, kBadArgs);
  }
  // What the script printed is the run's result: losing it fails the run.
  errno = 0;
  if (!std::cout.flush()) {
    say(std::string("cannot write to standard output: ") +
        (errno != 0 ? std::strerror(errno) : "write error"));
    status = worse(status, kFailed);
  }
  return status;
}

}  // namespace

void catchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  // A second signal ends the program at once, even inside an applet call.
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

bool resolveApp(const RunOptions& o, AppInfo* app) {
  std::string why;
  const bool named =
      o.app.find('/') == std::string::npos && std::filesystem::path(o.app).extension() != ".so";
  const AppLookup lookup = named ? findApp(o.app, app, &why) : AppLookup::kMissing;
  if (lookup == AppLookup::kFound) {
    if (::access(app->module.c_str(), R_OK) != 0) {
      say(app->file + ": its module " + app->module + " is missing");
      return false;
    }
  } else if (lookup == AppLookup::kBad || (named && !std::filesystem::is_regular_file(o.app))) {
    say(why);
    return false;
  } else {
    // A module path: the file itself comes first, before what it lacks. With
    // --watch a module not built yet is awaited (the watcher says when its
    // folder cannot be watched).
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(o.app, ec);
    if (!std::filesystem::exists(st) && !o.watch) {
      say(o.app + ": no such file");
      return false;
    }
    if (std::filesystem::is_directory(st)) {
      say(o.app + ": a folder, not a module file");
      return false;
    }
    std::filesystem::path beside = std::filesystem::path(o.app).replace_extension(".app");
    if (std::filesystem::exists(beside)) {
      if (!readAppFile(beside.string(), app, &why)) {
        say(why);
        return false;
      }
    } else if (!o.cls) {
      say("--class: needed for " + o.app + ", a module without an app file (" + beside.string() +
          ")");
      return false;
    }
    app->name = std::filesystem::path(o.app).stem().string();
    app->module = o.app;
  }
  if (o.cls) app->cls = *o.cls;
  return true;
}

ModeEnd scenarioMode(App& app, const Script& script, const RunLimits& limits, bool updateGolden,
                     std::ostream& out, std::ostream& err, bool realTime) {
  PlayOptions play;
  play.updateGolden = updateGolden;
  play.realTime = realTime;
  const ScriptResult result = runScript(app, script, limits, out, err, play);
  return {result.failures > 0 ? kFailed : kOk, result.timedOut, result.interrupted};
}

ModeEnd exerciserMode(App& app, const std::vector<ExerciseStep>& plan, const RunLimits& limits,
                      std::ostream* replay) {
  const ExerciseResult ex = runExercise(app, plan, limits, replay);
  if (!ex.failure.empty()) say("exercise: " + ex.failure);
  // Left behind by a stop before a fresh start: the report at the end covers
  // only the module loaded last.
  const int status = ex.declined ? kFailed : ex.leaked ? kLeaks : kOk;
  return {status, ex.timedOut, ex.interrupted};
}

ModeEnd untilIdleMode(App& app, const RunLimits& limits) {
  const LoopEnd end = runLoopUntil(
      app.loop(), [&] { return app.loop().idle(); }, limits);
  return {kOk, end == LoopEnd::kDeadline, end == LoopEnd::kInterrupted};
}

namespace {

int runUntilDone(const RunOptions& o) {
  const RunLimits limits = limitsOf(o);
  catchInterrupts();
  Guard::setWatchdog(o.watchdog);
  Guard::setDeadline(limits.deadline);
  AppInfo info;
  if (!resolveApp(o, &info)) return kBadArgs;
  std::optional<DeviceInfo> device;
  if (!o.device.empty()) {
    device.emplace();
    std::string why;
    if (!findDevice(o.device, &*device, &why)) {
      say(why);
      return kBadArgs;
    }
  }
  const bool windowed = !o.script && !o.exercise && !o.headless;
  if (!o.record.empty() && !windowed) {
    say("--record: records what is done in the window; not with --script or --headless");
    return kBadArgs;
  }
  Script script;
  if (o.script)
    if (const int status = loadScript(o, limits, &script); status != kOk) return status;

  std::string why;
  if (!o.trace.empty() && !Trace::open(o.trace, &why)) {
    say("--trace: " + why);
    return kBadArgs;
  }
  // Closed before the status is settled (finish), so that a trace that could
  // not be written fails the run; this only closes it on the early returns.
  struct TraceCloser {
    ~TraceCloser() { Trace::close(); }
  } traceCloser;
  const Printer debugPrints(true, true);
  Heap& heap = Heap::instance();
  heap.failAt(o.failAlloc);
  heap.limit(o.heapLimit);
  App app(configOf(o, info, device ? &*device : nullptr));
  if (!app.ready(&why)) {
    say((o.config.fontFile.empty() ? "font: " : "--font: ") + why);
    return kBadArgs;
  }
  const Printer consoleLines(false, o.console);

  Session session(o, info, app);
  if (const int status = session.open(); status != kOk) return status;
  if (!windowed) return session.finish(session.headless(script, limits));
  std::unique_ptr<WindowFrontEnd> window = session.openWindow();
  if (!window) return kBadArgs;
  int status;
  if (!session.windowMode(*window, limits, &status)) return status;
  return session.finish(status);
}

}  // namespace

// Whatever the mode, and wherever the signal found the run (the app running,
// the scenario being read, --watch waiting for a build), a run that Ctrl+C
// ended ends with 130.
int run(const RunOptions& o) {
  const int status = runUntilDone(o);
  return g_interrupted == SIGINT ? worse(status, kInterruptedBySigint) : status;
}

}  // namespace sim::cli
