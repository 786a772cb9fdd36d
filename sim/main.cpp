// The handset program: loads an applet module into the simulator and runs it
// from a scenario script (headless), then reports what it left behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/app.h"
#include "app/appfiles.h"
#include "app/launcher.h"
#include "app/watcher.h"
#include "core/files.h"
#include "core/heap.h"
#include "core/output.h"
#include "core/trace.h"
#include "script/exerciser.h"
#include "script/recorder.h"
#include "script/script.h"
#include "tracetool/summary.h"
#include "window/loader.h"

// version.cpp
const char* handsetVersionText();

namespace {

// Exit statuses, and which one wins when several apply.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBadArgs = 2;
constexpr int kLeaks = 3;

int worse(int a, int b) {
  auto rank = [](int s) { return s == kBadArgs ? 3 : s == kFailed ? 2 : s == kLeaks ? 1 : 0; };
  return rank(a) >= rank(b) ? a : b;
}

struct Options {
  std::string app;
  std::optional<AEECLSID> cls;
  sim::Config config;
  bool screenGiven = false;  // --screen, over an app file's screen
  std::optional<std::string> script;
  bool headless = false;
  int scale = 2;  // window pixels per screen pixel
  std::string screenshot;
  std::string trace;
  bool heapReport = false;
  uint64_t failAlloc = 0;
  uint64_t heapLimit = 0;
  std::optional<double> timeout;
  bool watch = false;
  std::string record;
  bool console = false;
  bool updateGolden = false;
  std::optional<uint64_t> exercise;  // random events to send
  std::optional<uint64_t> seed;
  std::string exerciseOut;
};

// What run's help says after the options: the scenario commands and the exit
// statuses.
constexpr const char* kRunFooter =
    "APP is an app name (see handset apps) or the path of a module file. An app is\n"
    "an app file NAME.app beside its module NAME.so, looked for in the folders of\n"
    "HANDSET_APP_PATH (colon-separated), the build's module folders and the\n"
    "install prefix's lib/handset/apps.\n"
    "\n"
    "scenario scripts, one command a line, '#' outside quotes starts a comment:\n"
    "  key NAME|CODE          select up down left right clr 0-9 star pound soft1 soft2, or a code\n"
    "  type TEXT              one EVT_CHAR per UTF-16 unit of TEXT (UTF-8; beyond U+FFFF two)\n"
    "  event CODE [W [DW]]    any event, raw (numbers decimal or 0x hex), but 0-3:\n"
    "                         the lifecycle is the simulator's (stop, suspend, resume)\n"
    "  suspend | resume       EVT_APP_SUSPEND / EVT_APP_RESUME\n"
    "  stop                   EVT_APP_STOP, then release and unload\n"
    "  start                  after stop: the same module loaded again and started afresh\n"
    "  wait idle [SECONDS]    run the loop until nothing is pending (default 10 s)\n"
    "  wait drawn TEXT [S]    run the loop until the last frame shows TEXT (default 10 s)\n"
    "  expect drawn TEXT      the last frame shows TEXT, else the run fails\n"
    "  expect not drawn TEXT\n"
    "  print frame            the last frame's strings, one a line: \"x,y: text\"\n"
    "  echo TEXT              TEXT on standard output, to label what follows\n"
    "  screenshot FILE        PNG of the last frame (relative: to the script's folder)\n"
    "  sleep MS               run the loop for that long\n"
    "  expect frame FILE.png [TOLERANCE]  the last frame against a PNG, at most TOLERANCE\n"
    "                         pixels differing (default 0); on a mismatch FILE.actual.png\n"
    "                         and FILE.diff.png are written beside it\n"
    "Relative paths of expect frame are taken from the scenario file's folder.\n"
    "TEXT is a \"quoted string\" (escapes \\\" \\\\ \\n) or the rest of the line, trimmed.\n"
    "After wait drawn, a last word that is a number is the seconds: quote TEXT\n"
    "to wait for text that ends in a number. A command runs once the event of\n"
    "the one before was handled and what that queued has run; wait idle and wait\n"
    "drawn wait for what comes from outside. A script is at most 1 MiB.\n"
    "\n"
    "exit status: 0 every expectation held; 1 an expectation failed, a wait ran out,\n"
    "the applet declined to start, the run timed out or standard output could not\n"
    "be written; 2 bad arguments (a trace that cannot be written among them) or a\n"
    "module that cannot be loaded; 3 leaks or faults reported by --heap-report.\n";

void say(const std::string& line) { std::cerr << "handset: " << line << "\n"; }

bool validPort(const std::string& s) {
  uint64_t v;
  return sim::parseNumber(s, 65535, &v) && v >= 1 && s.rfind("0x", 0) != 0;
}

// HOST:PORT:ADDR:PORT; HOST and ADDR may be bracketed IPv6 addresses.
bool validConnectTo(const std::string& s, std::string* why) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i <= s.size()) {
    size_t end;
    if (i < s.size() && s[i] == '[') {
      size_t close = s.find(']', i);
      if (close == std::string::npos) {
        *why = "unclosed '[' in an address";
        return false;
      }
      end = close + 1;
      if (end < s.size() && s[end] != ':') {
        *why = "':' expected after ']'";
        return false;
      }
    } else {
      end = s.find(':', i);
      if (end == std::string::npos) end = s.size();
    }
    fields.push_back(s.substr(i, end - i));
    i = end + 1;
  }
  if (fields.size() != 4) {
    *why = "expected four fields HOST:PORT:ADDR:PORT, got " + std::to_string(fields.size());
    return false;
  }
  if (fields[0].empty() || fields[2].empty()) {
    *why = fields[0].empty() ? "HOST is empty" : "ADDR is empty";
    return false;
  }
  for (int k : {1, 3})
    if (!validPort(fields[k])) {
      *why = "port '" + fields[k] + "' is not a number from 1 to 65535";
      return false;
    }
  return true;
}

// The options of run, each checked where it is given: a bad value throws
// CLI::ValidationError("--option", what is wrong), which main prints as one line.
class RunOptions {
 public:
  RunOptions(CLI::App& run, Options& o) : run_(run), o_(o) {
    run.add_option("APP", o.app, "an app name (see handset apps) or the path of a module file")
        ->type_name("");
    value("--class", "ID", "class identifier (hex 0x... or decimal); default from the app file",
          [this](const std::string& v) { o_.cls = classId("--class", v); });
    value("--screen", "WxH", "screen size, default 176x220",
          [this](const std::string& v) { screen(v); });
    value("--font", "FILE", "font file; default a Japanese-capable font from fontconfig",
          [this](const std::string& v) {
            if (::access(v.c_str(), R_OK) != 0) bad("--font", "cannot read '" + v + "'");
            o_.config.fontFile = v;
          });
    value("--font-size", "PX", "font size in pixels, default 12", [this](const std::string& v) {
      o_.config.fontSize = static_cast<int>(number("--font-size", v, 1, 256));
    });
    value("--script", "FILE", "run a scenario headless ('-' reads standard input)",
          [this](const std::string& v) { o_.script = nonEmpty("--script", v, "a file name or '-'"); });
    flag("--headless", "no window: run until the script ends, the loop is idle, or --timeout",
         &o.headless);
    value("--scale", "N", "window pixels per screen pixel (1 to 8), default 2",
          [this](const std::string& v) { o_.scale = static_cast<int>(number("--scale", v, 1, 8)); });
    value("--screenshot", "FILE", "PNG of the last frame, at exit",
          [this](const std::string& v) { o_.screenshot = nonEmpty("--screenshot", v, "a file name"); });
    value("--trace", "FILE", "one JSON object per line for every platform call",
          [this](const std::string& v) { o_.trace = nonEmpty("--trace", v, "a file name"); });
    flag("--heap-report", "live blocks with their tags at unload; exit 3 if any", &o.heapReport);
    value("--fail-alloc", "N", "the Nth allocation (from 1) returns no block",
          [this](const std::string& v) { o_.failAlloc = number("--fail-alloc", v, 1, UINT32_MAX); });
    value("--heap-limit", "BYTES", "allocations beyond this many live bytes fail",
          [this](const std::string& v) { o_.heapLimit = number("--heap-limit", v, 1, UINT32_MAX); });
    value("--deny-class", "ID", "CreateInstance of that class yields nothing (repeatable)",
          [this](const std::string& v) { o_.config.denied.insert(classId("--deny-class", v)); });
    value("--connect-to", "HOST:PORT:ADDR:PORT", "route a host to another address (repeatable)",
          [this](const std::string& v) {
            std::string why;
            if (!validConnectTo(v, &why)) bad("--connect-to", "'" + v + "': " + why);
            o_.config.connectTo.push_back(v);
          });
    value("--net-rate", "BYTES", "cap the receive speed, bytes per second",
          [this](const std::string& v) {
            o_.config.netRate = static_cast<long>(number("--net-rate", v, 1, UINT32_MAX));
          });
    value("--exercise", "N",
          "send N random events (keys, text, suspend, resume, restarts) headless",
          [this](const std::string& v) { o_.exercise = number("--exercise", v, 1, 1000000); });
    value("--seed", "S", "the exerciser's seed (default: a new one, printed)",
          [this](const std::string& v) { o_.seed = number("--seed", v, 0, UINT64_MAX); });
    value("--exercise-out", "FILE", "the exerciser's events as a scenario that replays them",
          [this](const std::string& v) {
            o_.exerciseOut = nonEmpty("--exercise-out", v, "a file name");
          });
    value("--timeout", "SECONDS", "bound on the whole run", [this](const std::string& v) {
      double s;
      if (!sim::parseSeconds(v, &s) || s <= 0)
        bad("--timeout", "'" + v + "' is not a positive number of seconds");
      o_.timeout = s;
    });
    flag("--watch", "load and start the module again whenever its file changes", &o.watch);
    value("--record", "FILE", "write what is done in the window as a scenario",
          [this](const std::string& v) { o_.record = nonEmpty("--record", v, "a file name"); });
    flag("--console",
         "the console's lines (lifecycle, fetches, heap) on standard error, beside the debug "
         "prints",
         &o.console);
    flag("--update-golden", "'expect frame' writes its PNGs instead of comparing", &o.updateGolden);
  }

  // After parsing: what CLI11 left over is an unknown option or a second APP.
  void finish() {
    for (const std::string& extra : run_.remaining()) {
      if (extra.rfind("--", 0) == 0 && extra != "--")
        throw CLI::ExtrasError("unknown option '" + extra.substr(0, extra.find('=')) +
                                   "' (see handset --help)",
                               CLI::ExitCodes::ExtrasError);
      throw CLI::ExtrasError("unexpected argument '" + extra + "' (one APP only)",
                             CLI::ExitCodes::ExtrasError);
    }
    if (o_.app.empty())
      throw CLI::RequiredError("run: missing APP (an app name from 'handset apps', or a module path)",
                               CLI::ExitCodes::RequiredError);
    if (o_.exercise && o_.script) bad("--exercise", "cannot be combined with --script");
    if (!o_.exercise && o_.seed) bad("--seed", "needs --exercise");
    if (!o_.exercise && !o_.exerciseOut.empty()) bad("--exercise-out", "needs --exercise");
  }

 private:
  [[noreturn]] static void bad(const std::string& option, const std::string& what) {
    throw CLI::ValidationError(option, what);
  }

  void value(const std::string& name, const std::string& what, const std::string& help,
             std::function<void(const std::string&)> take) {
    run_.add_option_function<std::string>(name, std::move(take), help)
        ->type_name(what)
        ->trigger_on_parse();
  }
  void flag(const std::string& name, const std::string& help, bool* f) {
    run_.add_flag(name, *f, help)->disable_flag_override();
  }

  static std::string nonEmpty(const std::string& option, const std::string& v,
                              const std::string& what) {
    if (v.empty()) bad(option, "needs " + what);
    return v;
  }
  static uint64_t number(const std::string& option, const std::string& v, uint64_t min,
                         uint64_t max) {
    uint64_t n;
    if (!sim::parseNumber(v, max, &n) || n < min)
      bad(option, "'" + v + "' is not a number from " + std::to_string(min) + " to " +
                      std::to_string(max));
    return n;
  }
  static AEECLSID classId(const std::string& option, const std::string& v) {
    uint64_t n;
    if (!sim::parseNumber(v, 0xFFFFFFFFu, &n) || n == 0)
      bad(option, "'" + v + "' is not a class identifier (hex 0x... or decimal, not 0)");
    return static_cast<AEECLSID>(n);
  }
  void screen(const std::string& v) {
    size_t x = v.find('x');
    uint64_t w = 0, h = 0;
    auto decimal = [](const std::string& part, uint64_t* n) {
      return part.find_first_not_of("0123456789") == std::string::npos &&
             sim::parseNumber(part, 4096, n) && *n > 0;
    };
    if (x == std::string::npos || !decimal(v.substr(0, x), &w) || !decimal(v.substr(x + 1), &h))
      bad("--screen", "'" + v + "' is not WxH with sizes from 1 to 4096 (for example 176x220)");
    o_.config.screenWidth = static_cast<int>(w);
    o_.config.screenHeight = static_cast<int>(h);
    o_.screenGiven = true;
  }

  CLI::App& run_;
  Options& o_;
};

// CLI11 says "--class: 1 required ID missing" for an option at the end of the
// line; say what the option needs instead, as for every other bad value.
std::string parseErrorText(const CLI::ParseError& e) {
  static const std::regex missing(R"(^(--[a-z-]+): 1 required (.+) missing$)");
  std::smatch m;
  std::string what = e.what();
  if (std::regex_match(what, m, missing)) return m[1].str() + ": needs a value (" + m[2].str() + ")";
  if (size_t at = what.find(" was given a disallowed flag override"); at != std::string::npos)
    return (what.rfind("--", 0) == 0 ? "" : "--") + what.substr(0, at) + ": takes no value";
  return what;
}

// The module file, class and app file settings for APP: an app name, or a
// module path (its class from --class or the app file beside it); false after
// saying what is wrong.
bool resolveApp(const Options& o, sim::AppInfo* app) {
  std::string why;
  const bool named =
      o.app.find('/') == std::string::npos && std::filesystem::path(o.app).extension() != ".so";
  const sim::AppLookup lookup = named ? sim::findApp(o.app, app, &why) : sim::AppLookup::kMissing;
  if (lookup == sim::AppLookup::kFound) {
    if (::access(app->module.c_str(), R_OK) != 0) {
      say(app->file + ": its module " + app->module + " is missing");
      return false;
    }
  } else if (lookup == sim::AppLookup::kBad ||
             (named && !std::filesystem::is_regular_file(o.app))) {
    say(why);
    return false;
  } else {
    std::filesystem::path beside = std::filesystem::path(o.app).replace_extension(".app");
    if (std::filesystem::exists(beside)) {
      if (!sim::readAppFile(beside.string(), app, &why)) {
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

// Scripts are a few hundred lines; anything near this size is a mistake
// (--script /dev/zero), and would otherwise be read until memory runs out.
constexpr size_t kScriptLimit = 1 << 20;

enum class ReadEnd { kRead, kFailed, kDeadline, kInterrupted };

// Reads the whole script, without blocking past the run's deadline: a script
// on a pipe or terminal that never ends, or a FIFO nobody writes, ends the run
// when --timeout says. On kFailed, *why says what is wrong.
ReadEnd readScript(const std::string& file, const sim::RunLimits& limits, std::string* text,
                   std::string* why) {
  // O_NONBLOCK: opening a FIFO without a writer does not wait.
  const int fd =
      file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot read '" + file + "': " + std::strerror(errno);
    return ReadEnd::kFailed;
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *why = "cannot read '" + file +
           "': " + (S_ISDIR(st.st_mode) ? std::string("it is a directory") : std::strerror(errno));
    return ReadEnd::kFailed;
  }
  auto tooLarge = [&] {
    *why = "'" + file + "' is larger than " + std::to_string(kScriptLimit >> 20) +
           " MiB, the limit for a script";
    return ReadEnd::kFailed;
  };
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kScriptLimit) return tooLarge();
  text->clear();
  char buf[65536];
  for (;;) {
    if (limits.interrupted && limits.interrupted()) return ReadEnd::kInterrupted;
    const auto now = sim::Loop::Clock::now();
    if (now >= limits.deadline) return ReadEnd::kDeadline;
    // Short slices, so the interruption flag is looked at while waiting.
    int waitMs = 100;
    if (limits.deadline != sim::Loop::Clock::time_point::max())
      waitMs = static_cast<int>(std::min<int64_t>(
          waitMs, std::chrono::ceil<std::chrono::milliseconds>(limits.deadline - now).count()));
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno != EINTR) {
      *why = "cannot read '" + file + "': " + std::strerror(errno);
      return ReadEnd::kFailed;
    }
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A FIFO no writer has opened yet polls as not ready (not as ended), so
    // the script is whatever a writer sends until it closes.
    if (n == 0) return ReadEnd::kRead;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      *why = "cannot read '" + file + "': " + std::strerror(errno);
      return ReadEnd::kFailed;
    }
    if (text->size() + static_cast<size_t>(n) > kScriptLimit) return tooLarge();
    text->append(buf, static_cast<size_t>(n));
  }
}

// Without a script or --headless the app runs in a window. It is opened before
// the module is loaded, so that without a display nothing is loaded at all.
std::unique_ptr<sim::WindowFrontEnd> openWindow(const Options& o, const sim::AppInfo& info,
                                                sim::App& app, sim::Launcher& launcher,
                                                sim::ModuleWatcher* watcher,
                                                sim::Recorder* recorder) {
  sim::WindowOptions wo;
  wo.appName = info.title.empty() ? info.name : info.title;
  wo.scale = o.scale;
  wo.fontFile = o.config.fontFile;
  wo.fontSize = o.config.fontSize;
  wo.launcher = &launcher;
  wo.watcher = watcher;
  wo.recorder = recorder;
  std::string why;
  std::unique_ptr<sim::WindowFrontEnd> window = sim::openWindow(app, wo, &why);
  if (!window) say(why);
  return window;
}

// Runs the window until the user closes it, or the run's limits end it first;
// either way the app is stopped and unloaded by the window when this returns.
sim::ScriptResult runInWindow(sim::WindowFrontEnd& window, const sim::RunLimits& limits) {
  sim::ScriptResult result;
  while (window.step(std::chrono::milliseconds(10))) {
    if (limits.interrupted && limits.interrupted()) {
      result.interrupted = true;
      break;
    }
    if (sim::Loop::Clock::now() >= limits.deadline) {
      result.timedOut = true;
      break;
    }
  }
  window.close();
  return result;
}

volatile std::sig_atomic_t g_interrupted = 0;
void onSignal(int) { g_interrupted = 1; }

void catchSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  // A second signal ends the program at once, even inside an applet call.
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

std::string secondsText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

// What a launch that did not start says, and the status it gives.
int sayNotStarted(const sim::Launcher& launcher) {
  if (launcher.outcome() == sim::Launcher::Outcome::kDeclined) {
    say(launcher.path() + ": " + launcher.why());
    return kFailed;
  }
  // A module that fails only because an allocation was made to fail is
  // behaving, not broken: that run failed, the module is not a bad argument.
  say(launcher.why());
  return launcher.allocationFailed() ? kFailed : kBadArgs;
}

// With --watch and no window: until the module file changes again (true), or
// the run is interrupted or its deadline passes (false).
bool waitForChange(sim::ModuleWatcher& watcher, const sim::RunLimits& limits) {
  for (;;) {
    if (watcher.changed()) return true;
    if (limits.interrupted && limits.interrupted()) return false;
    if (sim::Loop::Clock::now() >= limits.deadline) return false;
    ::usleep(20 * 1000);
  }
}

int run(const Options& o) {
  // The run's bound holds from here, before anything is read or opened.
  const auto started = sim::Loop::Clock::now();
  sim::RunLimits limits;
  if (o.timeout)
    limits.deadline = started + std::chrono::duration_cast<sim::Loop::Clock::duration>(
                                    std::chrono::duration<double>(*o.timeout));
  limits.interrupted = [] { return g_interrupted != 0; };
  catchSignals();

  sim::AppInfo info;
  if (!resolveApp(o, &info)) return kBadArgs;
  const std::string& path = info.module;
  const AEECLSID cls = info.cls;
  sim::Config config = o.config;
  if (info.screenWidth > 0 && !o.screenGiven) {
    config.screenWidth = info.screenWidth;
    config.screenHeight = info.screenHeight;
  }
  config.moduleCopy = o.watch;
  const bool windowed = !o.script && !o.exercise && !o.headless;
  if (!o.record.empty() && !windowed) {
    say("--record: records what is done in the window; not with --script or --headless");
    return kBadArgs;
  }

  sim::Script script;
  if (o.script) {
    std::string text, why;
    switch (readScript(*o.script, limits, &text, &why)) {
      case ReadEnd::kRead:
        break;
      case ReadEnd::kFailed:
        say("--script: " + why);
        return kBadArgs;
      case ReadEnd::kDeadline:
        say("timed out after " + secondsText(*o.timeout) + " s (--timeout) reading the script");
        return kFailed;
      case ReadEnd::kInterrupted:
        say("interrupted reading the script");
        return kFailed;
    }
    if (!sim::parseScript(*o.script, text, &script, &why)) {
      std::cerr << why << "\n";
      return kBadArgs;
    }
    if (o.watch && *o.script == "-") {
      say("--watch: the scenario is run again at each reload, so it cannot be standard input");
      return kBadArgs;
    }
  }

  if (!o.trace.empty()) {
    std::string why;
    if (!sim::Trace::open(o.trace, &why)) {
      say("--trace: " + why);
      return kBadArgs;
    }
  }
  // Closed before the status is settled, so that a trace that could not be
  // written fails the run; this only closes it on the early returns.
  struct TraceCloser {
    ~TraceCloser() { sim::Trace::close(); }
  } traceCloser;

  // The module's debug prints, as they come, between the simulator's own lines.
  const uint64_t printer = sim::AppOutput::listen([](const sim::OutputLine& line) {
    if (line.kind != sim::OutputKind::kDebug) return;
    std::cout.flush();
    std::cerr << sim::AppOutput::format(line) << "\n";
  });
  struct PrinterEnd {
    uint64_t id;
    ~PrinterEnd() { sim::AppOutput::unlisten(id); }
  } printerEnd{printer};

  sim::Heap& heap = sim::Heap::instance();
  heap.failAt(o.failAlloc);
  heap.limit(o.heapLimit);

  int status = kOk;
  sim::App app(config);
  {
    std::string why;
    if (!app.ready(&why)) {
      say((o.config.fontFile.empty() ? "font: " : "--font: ") + why);
      return kBadArgs;
    }
  }
  // --console: the console's other lines too (debug prints go there always).
  const uint64_t consolePrinter =
      !o.console ? 0 : sim::AppOutput::listen([](const sim::OutputLine& line) {
        if (line.kind == sim::OutputKind::kDebug) return;
        std::cout.flush();
        std::cerr << sim::AppOutput::format(line) << "\n";
      });
  struct ConsolePrinterEnd {
    uint64_t id;
    ~ConsolePrinterEnd() {
      if (id != 0) sim::AppOutput::unlisten(id);
    }
  } consolePrinterEnd{consolePrinter};

  std::unique_ptr<sim::ModuleWatcher> watcher;
  if (o.watch) {
    watcher = std::make_unique<sim::ModuleWatcher>();
    std::string why;
    if (!watcher->open(path, &why)) {
      say("--watch: " + why);
      return kBadArgs;
    }
  }
  std::unique_ptr<sim::Recorder> recorder;
  if (!o.record.empty()) {
    recorder = std::make_unique<sim::Recorder>();
    std::string why;
    if (!recorder->open(o.record,
                        "recorded in the window: handset run " + o.app + "\nreplay: handset run " +
                            o.app + " --script " + o.record,
                        sim::Recorder::Clock::now(), &why)) {
      say("--record: " + why);
      return kBadArgs;
    }
  }

  // Opened before anything runs: a crash leaves the events that led to it.
  sim::OutputStream exerciseOut;
  uint64_t seed = 0;
  bool exerciseFailed = false;
  if (o.exercise) {
    seed = o.seed ? *o.seed
                  : (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    if (!o.exerciseOut.empty()) {
      std::string why;
      if (!exerciseOut.open(o.exerciseOut, &why)) {
        say("--exercise-out: cannot write '" + o.exerciseOut + "': " + why);
        return kBadArgs;
      }
      exerciseOut << "# handset run " << o.app << " --exercise " << *o.exercise << " --seed "
                  << seed << ": the events sent; replay them with --script FILE\n"
                  << "# and the run's other options\n";
      exerciseOut.flush();
    }
    say("exercise: " + std::to_string(*o.exercise) + " events, --seed " + std::to_string(seed));
  }

  sim::Launcher launcher(app, path, cls);
  bool everLoaded = false;  // the screenshot at exit needs a module that was there
  auto launch = [&] {
    sim::Launcher::Outcome outcome = launcher.launch();
    everLoaded = everLoaded || outcome != sim::Launcher::Outcome::kLoadFailed;
    return outcome;
  };
  std::unique_ptr<sim::WindowFrontEnd> window;
  if (windowed && !(window = openWindow(o, info, app, launcher, watcher.get(), recorder.get())))
    return kBadArgs;

  if (window) {
    // The window shows why an app is not running and starts it again, so it
    // stays open after a decline; a module that cannot be loaded ends the run
    // unless a new build of it is awaited.
    if (launch() != sim::Launcher::Outcome::kStarted) {
      status = sayNotStarted(launcher);
      if (launcher.outcome() == sim::Launcher::Outcome::kLoadFailed && !o.watch) {
        window->close();
        return status;
      }
    }
    sim::ScriptResult result = runInWindow(*window, limits);
    if (result.timedOut) {
      say("timed out after " + secondsText(*o.timeout) + " s (--timeout); stopping the app");
      status = worse(status, kFailed);
    } else if (result.interrupted) {
      say("interrupted; stopping the app");
      status = worse(status, kFailed);
    }
    if (recorder) recorder->finish(sim::Recorder::Clock::now());
  } else {
    // Headless: one run, or with --watch one run per build of the module until
    // interrupted or out of time; the status is the last run's.
    bool reloadDue = false;
    sim::RunLimits runLimits = limits;
    runLimits.interrupted = [&] {
      if (g_interrupted != 0) return true;
      if (watcher && watcher->changed()) reloadDue = true;
      return reloadDue;
    };
    for (;;) {
      status = kOk;
      reloadDue = false;
      if (launch() != sim::Launcher::Outcome::kStarted) {
        status = sayNotStarted(launcher);
      } else {
        sim::ScriptResult result;
        if (o.script) {
          sim::PlayOptions play;
          play.updateGolden = o.updateGolden;
          result = sim::runScript(app, script, runLimits, std::cout, std::cerr, play);
        } else if (o.exercise) {
          sim::ExerciseResult ex =
              sim::runExercise(app, sim::exercisePlan(seed, *o.exercise), runLimits,
                               exerciseOut.is_open() ? &exerciseOut : nullptr);
          result.timedOut = ex.timedOut;
          result.interrupted = ex.interrupted;
          if (!ex.failure.empty()) say("exercise: " + ex.failure);
          if (ex.declined) status = worse(status, kFailed);
          // Left behind by a stop before a fresh start: the report at the end
          // covers only the module loaded last.
          if (ex.leaked) status = worse(status, kLeaks);
          exerciseFailed = ex.declined || ex.leaked;
        } else {
          sim::LoopEnd end = sim::runLoopUntil(
              app.loop(), [&] { return app.loop().idle(); }, runLimits);
          result.timedOut = end == sim::LoopEnd::kDeadline;
          result.interrupted = end == sim::LoopEnd::kInterrupted;
        }
        if (result.failures > 0) status = worse(status, kFailed);
        if (result.timedOut) {
          say("timed out after " + secondsText(*o.timeout) + " s (--timeout); stopping the app");
          status = worse(status, kFailed);
        } else if (result.interrupted && !reloadDue) {
          say("interrupted; stopping the app");
          status = worse(status, kFailed);
        }
        std::cout.flush();
        if (!reloadDue) app.stop();
        if (!watcher || result.timedOut || (result.interrupted && !reloadDue)) break;
      }
      if (!watcher) break;
      if (!reloadDue && !waitForChange(*watcher, limits)) break;
      say("reloading " + path + " (the file changed)");
      app.console().add("reload: " + path + " changed");
    }
  }
  std::cout.flush();

  if (everLoaded && !o.screenshot.empty()) {
    std::string why;
    if (!app.screen().writePng(o.screenshot, &why)) {
      say("--screenshot: " + why);
      status = worse(status, kBadArgs);
    }
  }
  if (o.heapReport || o.exercise) {
    // The exerciser checks the heap whether or not a report was asked for.
    sim::HeapReport report = app.report();
    if (o.heapReport || !report.clean()) std::cerr << report.text();
    if (!report.clean()) status = worse(status, kLeaks);
  }
  if (exerciseOut.is_open()) {
    exerciseOut.close();
    if (!exerciseOut) {
      say("--exercise-out: cannot write '" + o.exerciseOut + "'");
      status = worse(status, kBadArgs);
    }
  }
  if (o.exercise && (exerciseFailed || status != kOk)) {
    say("exercise failed with --seed " + std::to_string(seed) +
        (o.exerciseOut.empty() ? "; --exercise-out FILE writes its events as a scenario"
                               : "; " + o.exerciseOut + " replays it with --script"));
  }
  if (!o.trace.empty()) {
    std::string why;
    if (!sim::Trace::close(&why)) {
      say("--trace: " + why);
      status = worse(status, kBadArgs);
    }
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

// handset trace FILE --summary
int summarize(const std::string& file, bool summary) {
  if (file.empty()) {
    say("trace: missing FILE (handset trace FILE --summary)");
    return kBadArgs;
  }
  if (!summary) {
    say("trace: say what to make of " + file + " (handset trace FILE --summary)");
    return kBadArgs;
  }
  // A device or FIFO need not end: only a file's trace is read.
  if (std::string why = sim::notRegularFile(file); !why.empty()) {
    say("trace: cannot read '" + file + "': " + why);
    return kBadArgs;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    say("trace: cannot read '" + file + "'");
    return kBadArgs;
  }
  std::ostringstream out;
  std::string why;
  if (!sim::traceSummary(in, file, out, &why)) {
    say("trace: " + why);
    return kBadArgs;
  }
  std::cout << out.str();
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli("The handset simulator: loads an applet module and runs it in a window, or\n"
               "headless from a scenario script, then reports what it left behind.",
               "handset");
  cli.require_subcommand(0, 1);
  cli.allow_extras();
  cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  Options o;
  CLI::App* runCommand = cli.add_subcommand("run", "run an app in a window, or headless from a script");
  runCommand->allow_extras();
  cli.footer(kRunFooter);
  runCommand->footer(kRunFooter);
  RunOptions runOptions(*runCommand, o);
  CLI::App* apps =
      cli.add_subcommand("apps", "list the known apps (name, module, class, title)");
  apps->allow_extras();
  std::string traceFile;
  bool traceSummaryWanted = false;
  CLI::App* trace = cli.add_subcommand("trace", "read a trace written by run --trace");
  trace->allow_extras();
  trace->add_option("FILE", traceFile, "the trace file")->type_name("");
  trace
      ->add_flag("--summary", traceSummaryWanted,
                 "calls per interface and operation, the heap peak, each fetch with its "
                 "statuses and code")
      ->disable_flag_override();
  bool version = false;
  cli.add_flag("--version", version, "the version and the commit it was built from");

  // With nothing to do, the help goes where errors go.
  if (argc < 2) {
    std::cerr << cli.help("", CLI::AppFormatMode::All);
    return kBadArgs;
  }
  if (std::string(argv[1]) == "help") {
    std::cout << cli.help("", CLI::AppFormatMode::All);
    return kOk;
  }
  try {
    cli.parse(argc, argv);
    if (cli.got_subcommand(runCommand)) runOptions.finish();
  } catch (const CLI::CallForHelp&) {
    std::cout << cli.help("", CLI::AppFormatMode::All);
    return kOk;
  } catch (const CLI::ParseError& e) {
    say(parseErrorText(e));
    return kBadArgs;
  }
  if (version) {
    std::cout << handsetVersionText() << "\n";
    return kOk;
  }
  if (cli.got_subcommand(runCommand)) return run(o);
  if (cli.got_subcommand(trace)) {
    if (!trace->remaining().empty()) {
      const std::string extra = trace->remaining()[0];
      say(extra.rfind("--", 0) == 0 ? "trace: unknown option '" + extra + "' (see handset --help)"
                                    : "trace: unexpected argument '" + extra + "' (one FILE only)");
      return kBadArgs;
    }
    return summarize(traceFile, traceSummaryWanted);
  }
  if (cli.got_subcommand(apps)) {
    if (!apps->remaining().empty()) {
      say("apps: unexpected argument '" + apps->remaining()[0] + "'");
      return kBadArgs;
    }
    sim::AppSearch found = sim::findApps();
    for (const sim::AppInfo& app : found.apps)
      std::printf("%-10s %-12s 0x%04X%s%s%s\n", app.name.c_str(), app.module.c_str(),
                  static_cast<unsigned>(app.cls), app.title.empty() ? "" : " ", app.title.c_str(),
                  ::access(app.module.c_str(), R_OK) == 0 ? "" : " (module missing)");
    std::fflush(stdout);
    for (const std::string& why : found.errors) say(why);
    return found.errors.empty() ? kOk : kBadArgs;
  }
  std::string command = cli.remaining().empty() ? std::string() : cli.remaining()[0];
  say("unknown command '" + command +
      "' (handset run APP [options], handset apps, handset trace FILE --summary, handset "
      "--help)");
  return kBadArgs;
}
