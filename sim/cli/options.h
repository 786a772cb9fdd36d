// The command line of handset: what each command was asked, read and checked
// in options.cpp, the one file that sees the option parser, so that a change
// to a run mode never recompiles it and a change to an option recompiles
// nothing else.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "aee_types.h"
#include "core/config.h"

namespace sim::cli {

// What `handset run` was asked, every value checked.
struct RunOptions {
  std::string app;
  std::optional<AEECLSID> cls;
  Config config;
  bool screenGiven = false;    // --screen, over a device's and an app file's screen
  bool fontGiven = false;      // --font, over a device's font
  bool fontSizeGiven = false;  // --font-size, over a device's
  std::string device;          // --device NAME; empty: none
  std::optional<std::string> script;
  bool headless = false;
  int scale = 2;  // window pixels per screen pixel
  std::string screenshot;
  std::string trace;
  bool heapReport = false;
  uint64_t failAlloc = 0;
  uint64_t heapLimit = 0;
  std::optional<double> timeout;
  double watchdog = 5;  // seconds; 0 off
  bool watch = false;
  std::string record;
  bool console = false;
  bool updateGolden = false;
  bool realTime = false;             // scenario pauses on the wall clock (see PlayOptions)
  std::optional<uint64_t> exercise;  // random events to send
  std::optional<uint64_t> seed;
  std::string exerciseOut;
};

enum class Command { kExit, kRun, kApps, kDevices, kTrace, kNew, kVersion, kUnknown };

struct CommandLine {
  Command command = Command::kExit;
  int status = 0;  // kExit: the exit status (the help was printed, or the error said)
  RunOptions run;
  std::string traceFile;
  std::string newName, newDir;  // new NAME [DIR]
  bool traceSummary = false;    // accepted, and the default: a summary is all trace makes
  // What apps, devices or trace were given besides their options; for kUnknown, the
  // unknown command (or nothing).
  std::vector<std::string> extras;
};

// Reads argv. The help goes to out on --help or `help`; with no argument the
// short usage goes to err (status 2); a bad option or value is one line "handset: ..." on err;
// either way the command is kExit with its status.
CommandLine parseCommandLine(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err);

// HOST:PORT:ADDR:PORT, HOST and ADDR possibly bracketed IPv6 addresses, the
// ports from 1 to 65535 in decimal; false with what is wrong.
bool checkConnectTo(const std::string& value, std::string* why);

// The parser's message for a bad command line, as handset says it: an option
// at the end of the line that lacks its value says what it needs, a flag given
// a value says it takes none; any other message is kept.
std::string rewriteParseError(const std::string& message);

// The command that replays a recording of the run o: handset run APP, each
// option given that changes what the app does or meets (its class, screen,
// device, font, heap's failures and limit, denied classes, routes, network
// conditions, the watchdog), and --script with the recording. What only reports or shows
// (--trace, --console, --scale, --screenshot, --heap-report, --timeout) is
// left out. Each word quoted for a POSIX shell where it needs it.
std::string replayCommand(const RunOptions& o);

// A few lines: the commands, and how to get the help.
std::string shortUsage();

// What run's help says after the options: APP, the scenario commands (from
// their table) and the exit statuses.
std::string runHelpFooter();

}  // namespace sim::cli
