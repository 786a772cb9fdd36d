// The option set of handset and its checks, on CLI11: each value is checked
// as it is read, so a bad one is said as "--option: what is wrong" in one
// line. CLI11 costs its compile time here alone.
#include "cli/options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <ostream>

#include "cli/status.h"
#include "core/names.h"
#include "core/numbers.h"
#include "core/suggest.h"
#include "script/parse.h"

namespace sim::cli {

namespace {

// Decimal only, as curl reads the ports of a connect-to: "0X10" would pass
// here as hex and fail at the first transfer.
bool validPort(const std::string& s) {
  // v is set by parseNumber and read after it succeeds, which the order of the && terms ensures.
  // The upper bound is parseNumber's; the lower one is tested here, so port 0 is refused.
  uint64_t v;
  return s.find_first_not_of("0123456789") == std::string::npos && parseNumber(s, 65535, &v) &&
         v >= 1;
}

}  // namespace

// Splits at colons, except inside brackets, so an IPv6 address stays one field:
// example.com:443:[::1]:8443 gives example.com, 443, [::1] and 8443. The brackets are kept in the
// field. Beyond being non-empty, HOST and ADDR are not checked.
bool checkConnectTo(const std::string& s, std::string* why) {
  std::vector<std::string> fields;
  size_t i = 0;
  // The loop also runs at i == s.size(), so a trailing colon yields a last, empty field: "a:1:b:"
  // counts as four fields, and an empty string as one. After the last field i is one past the
  // size, which ends the loop.
  while (i <= s.size()) {
    size_t end;
    if (i < s.size() && s[i] == '[') {
      size_t close = s.find(']', i);
      if (close == std::string::npos) {
        *why = "unclosed '[' in an address";
        return false;
      }
      // end now stands just past the ']', where a colon or the end of the string must follow;
      // "[::1]80" is refused here rather than taken as one odd field.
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
  // The count comes before any indexing, since the checks below read fields 0 to 3.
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

namespace {

// The options of run, each checked where it is given: a bad value throws
// CLI::ValidationError("--option", what is wrong), which main prints as one line.
class RunOptionSet {
 public:
  // Declares the options; nothing is read until the parser runs. The lambdas keep this, and the
  // flags are bound straight to fields of o, so this object, run and o must all outlive the parse.
  // A lambda either stores a checked value or leaves through bad().
  RunOptionSet(CLI::App& run, RunOptions& o) : run_(run), o_(o) {
    run.add_option("APP", o.app, "an app name (see handset apps) or the path of a module file")
        ->type_name("");
    value("--class", "ID", "class identifier (hex 0x... or decimal); default from the app file",
          [this](const std::string& v) { o_.cls = classId("--class", v); });
    value("--screen", "WxH", "screen size, default 176x220",
          [this](const std::string& v) { screen(v); });
    value("--font", "FILE", "font file; default a Japanese-capable font from fontconfig",
          [this](const std::string& v) {
            // Tested while parsing, so an unreadable font is reported against its option before
            // any app is loaded.
            if (::access(v.c_str(), R_OK) != 0) bad("--font", "cannot read '" + v + "'");
            o_.config.fontFile = v;
            // Marks the font as coming from the command line, which replayCommand needs to know
            // whether to repeat it. The size and the screen have flags of their own for the same
            // reason.
            o_.fontGiven = true;
          });
    value("--font-size", "PX", "font size in pixels, default 12", [this](const std::string& v) {
      // The cast to int cannot lose anything, as number() has already held the value to 1 to 256.
      o_.config.fontSize = static_cast<int>(number("--font-size", v, 1, 256));
      o_.fontSizeGiven = true;
    });
    value("--device", "NAME",
          "a device profile (NAME.device: screen, font, soft keys, keypad; see handset devices)",
          [this](const std::string& v) { o_.device = nonEmpty("--device", v, "a device name"); });
    value("--script", "FILE", "run a scenario headless ('-' reads standard input)",
          [this](const std::string& v) {
            o_.script = nonEmpty("--script", v, "a file name or '-'");
          });
    flag("--headless", "no window: run until the script ends, the loop is idle, or --timeout",
         &o.headless);
    value(
        "--scale", "N", "window pixels per screen pixel (1 to 8), default 2",
        [this](const std::string& v) { o_.scale = static_cast<int>(number("--scale", v, 1, 8)); });
    value("--screenshot", "FILE", "PNG of the last frame, at exit", [this](const std::string& v) {
      o_.screenshot = nonEmpty("--screenshot", v, "a file name");
    });
    value("--trace", "FILE", "one JSON object per line for every platform call",
          [this](const std::string& v) { o_.trace = nonEmpty("--trace", v, "a file name"); });
    flag("--heap-report", "live blocks with their tags at unload; exit 3 if any", &o.heapReport);
    value(
        "--fail-alloc", "N", "the Nth allocation (from 1) returns no block",
        [this](const std::string& v) { o_.failAlloc = number("--fail-alloc", v, 1, UINT32_MAX); });
    value(
        "--heap-limit", "BYTES", "allocations beyond this many live bytes fail",
        [this](const std::string& v) { o_.heapLimit = number("--heap-limit", v, 1, UINT32_MAX); });
    value("--deny-class", "ID", "CreateInstance of that class yields nothing (repeatable)",
          [this](const std::string& v) { o_.config.denied.insert(classId("--deny-class", v)); });
    value("--connect-to", "HOST:PORT:ADDR:PORT", "route a host to another address (repeatable)",
          [this](const std::string& v) {
            std::string why;
            if (!checkConnectTo(v, &why)) bad("--connect-to", "'" + v + "': " + why);
            // Routes are kept in the order given, and a repeated one is kept twice.
            o_.config.connectTo.push_back(v);
          });
    value("--net-rate", "BYTES", "cap the receive speed, bytes per second",
          [this](const std::string& v) {
            o_.config.net.rate = static_cast<long>(number("--net-rate", v, 1, UINT32_MAX));
          });
    value("--net-latency", "MS", "added before each request goes out, in milliseconds",
          [this](const std::string& v) {
            o_.config.net.latencyMs = static_cast<int>(number("--net-latency", v, 0, 600000));
          });
    flag("--net-offline", "no network: every request fails (WEBCODE_HOSTNOTFOUND)",
         &o.config.net.offline);
    value("--net-fail-next", "CODE",
          "the first request fails with CODE (a WEBCODE_ name, -6 to -1, or HTTP 100-599)",
          [this](const std::string& v) {
            if (!netFailCodeByName(v, &o_.config.net.failNext))
              bad("--net-fail-next", "'" + v +
                                         "' is not a WEBCODE_ name, a code from -6 to -1 or an "
                                         "HTTP status from 100 to 599");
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
      // Zero is refused here, while --watchdog below accepts it as the way to turn the check off.
      if (!parseSeconds(v, &s) || s <= 0)
        bad("--timeout", "'" + v + "' is not a positive number of seconds");
      o_.timeout = s;
    });
    value("--watchdog", "SECONDS",
          "an event or callback not returned after this long is a hang (default 5, 0 off)",
          [this](const std::string& v) {
            double s;
            if (!parseSeconds(v, &s) || s < 0)
              bad("--watchdog", "'" + v + "' is not a number of seconds (0 turns it off)");
            o_.watchdog = s;
          });
    flag("--watch", "load and start the module again whenever its file changes", &o.watch);
    value("--record", "FILE",
          "write what is done in the window as a scenario ending on its last frame (a PNG "
          "beside it)",
          [this](const std::string& v) { o_.record = nonEmpty("--record", v, "a file name"); });
    flag("--console",
         "the console's lines (lifecycle, fetches, heap) on standard error, beside the debug "
         "prints",
         &o.console);
    flag("--update-golden", "'expect frame' writes its PNGs instead of comparing", &o.updateGolden);
    flag("--real-time", "a scenario's pauses take wall time even when nothing outside is awaited",
         &o.realTime);
  }

  // After parsing: what CLI11 left over is an unknown option or a second APP.
  void finish() {
    // The run command lets CLI11 collect what it does not know instead of refusing it, so that the
    // message can be worded here. The first leftover ends the parse.
    for (const std::string& extra : run_.remaining()) {
      if (extra.rfind("--", 0) == 0 && extra != "--") {
        // Cuts off a value joined with '=', so that "--scren=10x10" is compared and reported as
        // "--scren". Without a '=' the whole word is taken.
        const std::string option = extra.substr(0, extra.find('='));
        // Taken from the options really declared on run, so a new option is suggested without a
        // list to keep up here.
        std::vector<std::string> known;
        for (const CLI::Option* o : run_.get_options())
          for (const std::string& name : o->get_lnames()) known.push_back("--" + name);
        const std::string near = nearestWord(option, known);
        throw CLI::ExtrasError(
            "unknown option '" + option + "' (" +
                (near.empty() ? "see handset --help" : "did you mean '" + near + "'?") + ")",
            CLI::ExitCodes::ExtrasError);
      }
      throw CLI::ExtrasError("unexpected argument '" + extra + "' (one APP only)",
                             CLI::ExitCodes::ExtrasError);
    }
    // APP is not marked as required when it is declared; its absence is found here so that the
    // message can say where names come from.
    if (o_.app.empty())
      throw CLI::RequiredError(
          "run: missing APP (an app name from 'handset apps', or a module path)",
          CLI::ExitCodes::RequiredError);
    // Rules between two options wait until the whole line is read, since either may come first. A
    // lambda could see only what was given before it.
    if (o_.exercise && o_.script) bad("--exercise", "cannot be combined with --script");
    if (!o_.exercise && o_.seed) bad("--seed", "needs --exercise");
    if (!o_.exercise && !o_.exerciseOut.empty()) bad("--exercise-out", "needs --exercise");
  }

 private:
  // Being noreturn, it lets the callers below use their number after the check: reaching that
  // point means the parse succeeded and the value was set.
  [[noreturn]] static void bad(const std::string& option, const std::string& what) {
    throw CLI::ValidationError(option, what);
  }

  void value(const std::string& name, const std::string& what, const std::string& help,
             std::function<void(const std::string&)> take) {
    // trigger_on_parse runs take as soon as the value is read, once per occurrence. A repeated
    // option with a single field therefore ends with the last value, and an earlier bad one is
    // still refused.
    run_.add_option_function<std::string>(name, std::move(take), help)
        ->type_name(what)
        ->trigger_on_parse();
  }
  void flag(const std::string& name, const std::string& help, bool* f) {
    // Without this CLI11 would accept "--headless=false". It is refused instead, and
    // rewriteParseError turns that error into "takes no value".
    run_.add_flag(name, *f, help)->disable_flag_override();
  }

  static std::string nonEmpty(const std::string& option, const std::string& v,
                              const std::string& what) {
    if (v.empty()) bad(option, "needs " + what);
    return v;
  }
  // Both bounds are included. parseNumber gets the upper one; n is compared with the lower one
  // after it has been set.
  static uint64_t number(const std::string& option, const std::string& v, uint64_t min,
                         uint64_t max) {
    uint64_t n;
    if (!parseNumber(v, max, &n) || n < min)
      bad(option,
          "'" + v + "' is not a number from " + std::to_string(min) + " to " + std::to_string(max));
    return n;
  }
  static AEECLSID classId(const std::string& option, const std::string& v) {
    uint64_t n;
    // The limit is the largest 32-bit value, so the cast below keeps the whole number.
    if (!parseNumber(v, 0xFFFFFFFFu, &n) || n == 0)
      bad(option, "'" + v + "' is not a class identifier (hex 0x... or decimal, not 0)");
    return static_cast<AEECLSID>(n);
  }
  void screen(const std::string& v) {
    size_t x = v.find('x');
    uint64_t w = 0, h = 0;
    // Digits alone are allowed, so a second 'x' is refused: "176x220x1" splits into 176 and
    // "220x1". A hex width such as 0x10 splits at its own 'x' into 0 and 10, and the 0 fails.
    auto decimal = [](const std::string& part, uint64_t* n) {
      return part.find_first_not_of("0123456789") == std::string::npos &&
             parseNumber(part, 4096, n) && *n > 0;
    };
    if (x == std::string::npos || !decimal(v.substr(0, x), &w) || !decimal(v.substr(x + 1), &h))
      bad("--screen", "'" + v + "' is not WxH with sizes from 1 to 4096 (for example 176x220)");
    // Reached with both sizes good, since bad() throws; a refused value leaves the earlier screen
    // size as it was.
    o_.config.screenWidth = static_cast<int>(w);
    o_.config.screenHeight = static_cast<int>(h);
    o_.screenGiven = true;
  }

  CLI::App& run_;
  RunOptions& o_;
};

// The top level and its commands, with what each was given.
struct Parser {
  CLI::App cli{
      "The handset simulator: loads an applet module and runs it in a window, or\n"
      "headless from a scenario script, then reports what it left behind.",
      "handset"};
  // The commands are owned by cli; these pointers serve to ask later which of them was given and
  // what it left over.
  CLI::App* run = nullptr;
  CLI::App* apps = nullptr;
  CLI::App* devices = nullptr;
  CLI::App* trace = nullptr;
  CLI::App* create = nullptr;
  bool version = false;

  // Positionals and flags are bound to fields of line by reference, so line must stay in place
  // until the parse is done.
  explicit Parser(CommandLine& line) {
    // At most one command, and none is allowed too, so that "handset --version" works alone.
    cli.require_subcommand(0, 1);
    // Words that match no command are kept, not refused; parseCommandLine hands them on with
    // Command::kUnknown.
    cli.allow_extras();
    // Must come before the commands and options are added, since each copies these defaults when
    // it is made. An option given twice then takes its last value instead of being an error.
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    run = cli.add_subcommand("run", "run an app in a window, or headless from a script");
    run->allow_extras();
    const std::string footer = runHelpFooter();
    cli.footer(footer);
    run->footer(footer);
    apps = cli.add_subcommand("apps", "list the known apps (name, module, class, title)");
    apps->allow_extras();
    devices = cli.add_subcommand("devices", "list the device profiles (name, screen, font, title)");
    devices->allow_extras();
    create =
        cli.add_subcommand("new",
                           "write a new applet's skeleton into DIR (default NAME): CMakeLists.txt, "
                           "NAME.cpp, NAME.app and a scenario that checks it");
    create->allow_extras();
    create->add_option("NAME", line.newName, "the applet's name (letters, digits, '_')")
        ->type_name("");
    create->add_option("DIR", line.newDir, "the folder, new or empty")->type_name("");
    trace = cli.add_subcommand("trace", "summarise a trace written by run --trace");
    trace->allow_extras();
    trace->add_option("FILE", line.traceFile, "the trace file")->type_name("");
    // The summary is all trace makes; --summary stays for the command lines
    // written before it was the default.
    trace
        ->add_flag("--summary", line.traceSummary,
                   "calls per interface and operation, the heap, each fetch with its "
                   "statuses and code (the default)")
        ->disable_flag_override();
    cli.add_flag("--version", version, "the version and the commit it was built from");
  }
};

}  // namespace

// Rewords two kinds of CLI11 message and returns the others unchanged. "--class: 1 required ID
// missing" becomes "--class: needs a value (ID)". It relies on CLI11's own wording, so a change
// there makes the original text show through.
std::string rewriteParseError(const std::string& what) {
  // "--class: 1 required ID missing" for an option at the end of the line.
  static const std::string kRequired = ": 1 required ";
  static const std::string kMissing = " missing";
  const size_t at = what.find(kRequired);
  // Between the leading "--" and the match there may be lowercase letters and hyphens alone. This
  // keeps out messages that merely quote the same words further along, for instance from a user's
  // value.
  if (at != std::string::npos && at > 2 && what.rfind("--", 0) == 0 &&
      what.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", 2) == at) {
    const std::string rest = what.substr(at + kRequired.size());
    // The rest must be longer than " missing" so that a value name remains to be shown, and must
    // be a single line ending in that word.
    if (rest.size() > kMissing.size() && rest.find('\n') == std::string::npos &&
        rest.compare(rest.size() - kMissing.size(), kMissing.size(), kMissing) == 0)
      return what.substr(0, at) + ": needs a value (" +
             rest.substr(0, rest.size() - kMissing.size()) + ")";
  }
  // The option's name may come with or without its dashes; they are added when absent.
  if (size_t given = what.find(" was given a disallowed flag override"); given != std::string::npos)
    return (what.rfind("--", 0) == 0 ? "" : "--") + what.substr(0, given) + ": takes no value";
  return what;
}

namespace {

// One word as a POSIX shell reads it back: plain when it is safe, else in
// single quotes (a quote inside closed, escaped and reopened).
std::string shellWord(const std::string& word) {
  // An empty word goes on to the quotes, since written bare it would vanish from the command line.
  if (!word.empty() &&
      word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                             "_./:=,+@%-") == std::string::npos)
    return word;
  std::string out = "'";
  // The word it's becomes 'it'\''s', which the shell joins back into one word.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string hexId(AEECLSID id) {
  // Ten characters and the end mark are the most a 32-bit identifier needs. The 0x form is one
  // that classId accepts again.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(id));
  return buf;
}

}  // namespace

// Builds the command line that plays the recorded scenario, o.record, under the conditions of this
// run. Options that shape how the app behaves are repeated where they were given or differ from
// their unset value; those about this run's own output or window, such as --trace, --screenshot
// and --scale, are left out.
std::string replayCommand(const RunOptions& o) {
  std::vector<std::string> words = {"handset", "run", o.app};
  auto add = [&](const std::string& option, const std::string& value) {
    words.push_back(option);
    words.push_back(value);
  };
  if (o.cls) add("--class", hexId(*o.cls));
  // The flag decides, not the size, so a size that was given is written even when it equals the
  // default.
  if (o.screenGiven)
    add("--screen",
        std::to_string(o.config.screenWidth) + "x" + std::to_string(o.config.screenHeight));
  if (!o.device.empty()) add("--device", o.device);
  if (o.fontGiven) add("--font", o.config.fontFile);
  if (o.fontSizeGiven) add("--font-size", std::to_string(o.config.fontSize));
  if (o.failAlloc != 0) add("--fail-alloc", std::to_string(o.failAlloc));
  if (o.heapLimit != 0) add("--heap-limit", std::to_string(o.heapLimit));
  // One option for each entry, as both this and --connect-to take a single value at a time.
  for (AEECLSID id : o.config.denied) add("--deny-class", hexId(id));
  for (const std::string& route : o.config.connectTo) add("--connect-to", route);
  if (o.config.net.rate != 0) add("--net-rate", std::to_string(o.config.net.rate));
  if (o.config.net.latencyMs != 0) add("--net-latency", std::to_string(o.config.net.latencyMs));
  if (o.config.net.offline) words.push_back("--net-offline");
  if (o.config.net.failNext != 0) add("--net-fail-next", std::to_string(o.config.net.failNext));
  // Compared with a fresh RunOptions, so the default is not repeated here. A 0 that turned the
  // watchdog off differs from a nonzero default and is written.
  if (o.watchdog != RunOptions{}.watchdog) add("--watchdog", secondsText(o.watchdog));
  add("--script", o.record);
  std::string line;
  // Words are quoted one by one before joining, so spaces inside a path do not split it.
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + shellWord(w);
  // A line break would end the comment it is written in.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = '?';
  return line;
}

std::string shortUsage() {
  return "usage: handset run APP [options]   run an app in a window, or headless with --script "
         "FILE\n"
         "       handset apps                list the known apps\n"
         "       handset devices             list the device profiles\n"
         "       handset new NAME [DIR]      write a new applet's skeleton\n"
         "       handset trace FILE          summarise a trace written by run --trace FILE\n"
         "Try 'handset --help' for the options, the scenario commands and the exit statuses.\n";
}

std::string runHelpFooter() {
  // Literals before and after scenarioHelp() are joined around its text, which must end in a line
  // break for the next sentence to start a new line.
  return "APP is an app name (see handset apps) or the path of a module file. An app is\n"
         "an app file NAME.app beside its module NAME.so, looked for in the folders of\n"
         "HANDSET_APP_PATH (colon-separated), the build's module folders and the\n"
         "install prefix's lib/handset/apps.\n"
         "\n"
         "scenario scripts, one command a line, '#' outside quotes starts a comment:\n" +
         scenarioHelp() +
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
         "module that cannot be loaded; 3 leaks or faults reported by --heap-report; 4 the\n"
         "applet crashed or hung (a signal in its code, --watchdog, or --timeout or SIGTERM\n"
         "while in its code); 130 Ctrl+C (SIGINT) ended the run, in any mode. 2 outranks\n"
         "130, which outranks 4, which outranks 1 and 3.\n";
}

// Leaves the process running whatever happens: help goes to out, errors to err, and the result
// says what to do next. With Command::kExit the caller has just to return line.status.
CommandLine parseCommandLine(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err) {
  CommandLine line;
  Parser p(line);
  // Declared after line and p because it holds references to both; its callbacks fill line.run
  // during the parse.
  RunOptionSet runOptions(*p.run, line.run);
  auto exit = [&](int status) {
    line.command = Command::kExit;
    line.status = status;
    return line;
  };
  // With nothing to do, a short usage goes where errors go: the whole help
  // would scroll the one line that matters away.
  if (argc < 2) {
    err << shortUsage();
    return exit(kBadArgs);
  }
  // "help" is not declared as a command, so without this it would end as an unknown word. It
  // counts in first place only.
  if (std::string(argv[1]) == "help") {
    out << p.cli.help("", CLI::AppFormatMode::All);
    return exit(kOk);
  }
  try {
    p.cli.parse(argc, argv);
    // Inside the try, so its errors are printed like CLI11's own. Skipped for the other commands,
    // which would otherwise be told that APP is missing.
    if (p.cli.got_subcommand(p.run)) runOptions.finish();
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a ParseError, so its handler must stand first or a request for help
    // would be printed as an error. The whole help is shown whichever command asked.
    out << p.cli.help("", CLI::AppFormatMode::All);
    return exit(kOk);
  } catch (const CLI::ParseError& e) {
    err << "handset: " << rewriteParseError(e.what()) << "\n";
    return exit(kBadArgs);
  }
  // Tested ahead of the commands, so --version wins over one given with it. A run command has
  // still had to pass finish() by then.
  if (p.version) {
    line.command = Command::kVersion;
  } else if (p.cli.got_subcommand(p.run)) {
    line.command = Command::kRun;
  } else if (p.cli.got_subcommand(p.trace)) {
    line.command = Command::kTrace;
    // Leftover words are passed on for the caller to deal with, as in the branches below. The run
    // branch has none to pass, because finish() throws on the first.
    line.extras = p.trace->remaining();
  } else if (p.cli.got_subcommand(p.apps)) {
    line.command = Command::kApps;
    line.extras = p.apps->remaining();
  } else if (p.cli.got_subcommand(p.devices)) {
    line.command = Command::kDevices;
    line.extras = p.devices->remaining();
  } else if (p.cli.got_subcommand(p.create)) {
    line.command = Command::kNew;
    line.extras = p.create->remaining();
  } else {
    // No command was recognised; extras holds the words that were left, and may be empty.
    line.command = Command::kUnknown;
    line.extras = p.cli.remaining();
  }
  return line;
}

}  // namespace sim::cli
