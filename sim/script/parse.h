// Scenario scripts, read: every line checked and turned into a command before
// anything runs, so a typo on the last line fails the run before its first key.
//
// The commands are one table (scenarioCommands()): its rows drive the parser,
// the help of handset run and the documentation's check. '#' outside double
// quotes starts a comment. TEXT is a double-quoted string (escapes \" \\ \n)
// or, unquoted, the rest of the line trimmed. After `wait drawn`, a last word
// that is a number is the seconds: `wait drawn Key 5` waits 5 s for "Key";
// quote the text to wait for text that ends in a number (`wait drawn "Key 5"`);
// a number out of range is an error. A UTF-8 byte-order mark at the start is
// skipped. A relative FILE (screenshot, expect frame) is the script file's
// folder's, or the current folder's for standard input (scenarioPath).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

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
    kPrintHeap,
    kNetRate,
    kNetLatency,
    kNetOffline,
    kNetOnline,
    kNetFailNext,
    kPause,
    kStep,
  };
  Kind kind;
  int line;
  std::string text;      // TEXT (UTF-8) or FILE
  std::u16string units;  // type: the characters to send
  uint16_t code = 0;     // key code or event code
  uint16_t wParam = 0;
  uint32_t dwParam = 0;
  double seconds = 10;    // waits
  int ms = 0;             // sleep
  int64_t tolerance = 0;  // expect frame: pixels that may differ
  int64_t value = 0;      // net rate BYTES, net latency MS, net fail-next CODE; pause: 1 off
};

struct Script {
  std::string name;  // as errors name it: the file, or "-" for standard input
  std::vector<ScriptCommand> commands;
};

// One row per scenario command.
struct ScenarioCommand {
  const char* name;  // its words as written: "key", "wait drawn"
  const char* args;  // as the help writes them: "NAME|CODE", "TEXT [S]"; "" for none
  ScriptCommand::Kind kind;
  bool needsApp;  // refused once the app has stopped
  // Reads what follows the name into cmd (kind and line already set); false
  // with the message, which names the command, but not file and line.
  bool (*parse)(const ScenarioCommand& row, const std::string& rest, ScriptCommand* cmd,
                std::string* error);
  // What the help says after the usage; '\n' starts a continuation line, ""
  // says nothing. nullptr: the row shares the help line of the row before,
  // its usage joined with " | " ("suspend | resume").
  const char* help;
};

// Every command, in the order the help lists them.
const std::vector<ScenarioCommand>& scenarioCommands();
// The row of kind (every kind has one).
const ScenarioCommand& scenarioCommand(ScriptCommand::Kind kind);
// The commands as handset run --help lists them: one line each (and its
// continuation lines), indented two spaces, each ending in '\n'.
std::string scenarioHelp();

// A path written in the script named scriptName, as the program opens it: an
// absolute path as it is; a relative one from the script file's folder, or
// from the current folder when the script is standard input ("-").
std::string scenarioPath(const std::string& scriptName, const std::string& path);

// Parses a whole script. False, with "NAME:LINE: reason" in *error, at the first bad line.
bool parseScript(const std::string& name, const std::string& text, Script* script,
                 std::string* error);

}  // namespace sim
