// Scenario scripts: parsed whole before anything runs, then played against a
// running app, one command a line, every event delivered from the loop.
//
// Syntax: one command a line; '#' outside double quotes starts a comment.
//   key NAME|CODE          select up down left right clr 0-9 star pound soft1 soft2;
//                          any other number is a key code (decimal or 0x hex)
//   type TEXT              one EVT_CHAR per UTF-16 unit of TEXT (beyond U+FFFF: its two units)
//   event CODE [W [DW]]    any event, raw, but the lifecycle's (0-3: refused)
//   suspend | resume | stop
//   start                  after stop: the same module loaded again and started afresh
//   wait idle [SECONDS]    default 10 s
//   wait drawn TEXT [SECONDS]
//   expect drawn TEXT | expect not drawn TEXT
//   print frame | echo TEXT | screenshot FILE | sleep MS
//   expect frame FILE.png [TOLERANCE]   the last frame against a PNG; at most
//                          TOLERANCE pixels (default 0) may differ.
// A relative FILE (screenshot, expect frame) is the script file's folder's,
// or the current folder's for standard input: parseScript resolves it with
// scenarioPath.
// TEXT is a double-quoted string (escapes \" \\ \n) or, unquoted, the rest of
// the line trimmed. After `wait drawn`, a last word that is a number is the
// seconds: `wait drawn Key 5` waits 5 s for "Key"; quote the text to wait for
// text that ends in a number (`wait drawn "Key 5"`); a number out of range is
// an error. A UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/loop.h"

namespace sim {

class App;

struct ScriptCommand {
  enum class Kind {
    kKey,
    kType,
    kEvent,
    kSuspend,
    kResume,
    kStop,
    kStart,
    kWaitIdle,
    kWaitDrawn,
    kExpectDrawn,
    kExpectNotDrawn,
    kPrintFrame,
    kEcho,
    kScreenshot,
    kSleep,
    kExpectFrame,
  };
  Kind kind;
  int line;
  std::string text;      // TEXT (UTF-8) or FILE
  std::u16string units;  // type: the characters to send
  uint16_t code = 0;     // key code or event code
  uint16_t wParam = 0;
  uint32_t dwParam = 0;
  double seconds = 10;  // waits
  int ms = 0;           // sleep
  int64_t tolerance = 0;  // expect frame: pixels that may differ
};

struct Script {
  std::string name;  // as errors name it: the file, or "-" for standard input
  std::vector<ScriptCommand> commands;
};

// The keys a scenario names (select ... soft2, then 0 to 9), in a fixed order
// the exerciser draws from.
struct ScriptKey {
  const char* name;
  uint16_t code;
};
constexpr size_t kScriptKeyCount = 20;
extern const ScriptKey kScriptKeys[kScriptKeyCount];

// Numbers as scripts and the command line write them: decimal, or hex with
// 0x; no sign; at most max.
bool parseNumber(const std::string& text, uint64_t max, uint64_t* value);
// Seconds as plain decimals with an optional fraction ("10", "0.5"), at most 1e6.
bool parseSeconds(const std::string& text, double* seconds);

// A path written in the script named scriptName, as the program opens it: an
// absolute path as it is; a relative one from the script file's folder, or
// from the current folder when the script is standard input ("-").
std::string scenarioPath(const std::string& scriptName, const std::string& path);

// Parses a whole script. False, with "NAME:LINE: reason" in *error, at the first bad line.
bool parseScript(const std::string& name, const std::string& text, Script* script,
                 std::string* error);

// Bounds on driving the loop: the whole run's deadline and an interruption flag.
struct RunLimits {
  Loop::Clock::time_point deadline = Loop::Clock::time_point::max();
  std::function<bool()> interrupted;  // may be empty
};

enum class LoopEnd { kDone, kDeadline, kInterrupted };

// Runs the loop until done() holds, the limits end it, or until (when given) ends it
// (then kDeadline too; the caller tells which deadline passed by the clock).
LoopEnd runLoopUntil(Loop& loop, const std::function<bool()>& done, const RunLimits& limits,
                     Loop::Clock::time_point until = Loop::Clock::time_point::max());
// Runs whatever is due now, again and again, until nothing is (bounded by the limits).
LoopEnd runLoopReady(Loop& loop, const RunLimits& limits);
// Runs the loop until no work carrying tag is queued (see Loop::openTag):
// what was posted with it and what that posted in turn has run.
LoopEnd runLoopTagged(Loop& loop, uint64_t tag, const RunLimits& limits);

struct ScriptResult {
  int failures = 0;          // failed expectations and waits, or steps that could not be done
  bool timedOut = false;     // the run's deadline passed; the app is still loaded
  bool interrupted = false;  // likewise, for the interruption flag
};

// How a script is played, besides its bounds.
struct PlayOptions {
  bool updateGolden = false;  // expect frame writes its PNG instead of comparing
};

// Plays script against app (started already). Frames go to out, failures to err,
// one line each. Does not stop the app when the script ends without `stop`.
ScriptResult runScript(App& app, const Script& script, const RunLimits& limits, std::ostream& out,
                       std::ostream& err, const PlayOptions& options = {});

}  // namespace sim
