// Scenario scripts, read: the command table and its parse functions, and the
// line reader that finds a line's row by its words.
#include "script/parse.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/app.h"
#include "core/names.h"
#include "core/numbers.h"
#include "core/suggest.h"
#include "core/utf8.h"

namespace sim {

namespace {

using Kind = ScriptCommand::Kind;

// Besides blanks and tabs this drops a carriage return, so a script with CRLF line ends reads like
// one with plain line feeds. Text of blanks alone gives an empty string.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Splits off the first word; rest is trimmed. s is taken by value, since
// callers pass the same string as s and *rest.
std::string firstWord(std::string s, std::string* rest) {
  // The word ends at a blank or tab, so s must not begin with one: the word would come out empty.
  // The callers pass trimmed text.
  size_t e = s.find_first_of(" \t");
  if (e == std::string::npos) {
    *rest = {};
    return s;
  }
  *rest = trim(s.substr(e));
  return s.substr(0, e);
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::string rest = trim(s);
  while (!rest.empty()) {
    std::string next;
    out.push_back(firstWord(rest, &next));
    rest = next;
  }
  return out;
}

// Cuts the comment: '#' outside a quoted string.
std::string stripComment(const std::string& line) {
  // A quote that is not closed keeps quoted true to the end, so no # after it cuts the line. From
  // echo "a # b" # c this leaves echo "a # b" and a trailing blank.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Within quotes the character after a backslash is passed over, so an escaped quote does not
    // end the string. Outside quotes a backslash has no meaning.
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  return line;
}

// A number of seconds in form, whatever its size: a number out of range is an
// error, never text.
bool secondsForm(const std::string& s) {
  // The form is digits with at most one point between them: 15 and 1.5 pass, while .5, 5. and
  // 1.2.3 do not. The callers ask only after parseSeconds has refused the string, so a yes means a
  // number out of range.
  return !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos &&
         std::count(s.begin(), s.end(), '.') <= 1 && s.front() != '.' && s.back() != '.';
}

std::string tooManySeconds(const std::string& s) {
  return "'" + s + "' seconds is out of range (at most 1000000)";
}

// Strict UTF-8 to UTF-16 units; a character beyond U+FFFF is a surrogate pair.
bool utf8ToUnits(const std::string& s, std::u16string* out, std::string* error) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = utf8Decode(bytes + i, s.size() - i, &cp);
    // Zero means that no character could be decoded, and it must be caught before i += n, which
    // would otherwise stay on the same byte for ever. Units already appended remain in *out.
    if (n == 0) {
      *error = "invalid UTF-8 at byte " + std::to_string(i + 1) + " of the text";
      return false;
    }
    utf16Append(*out, cp);
    i += n;
  }
  return true;
}

// TEXT: quoted with escapes, or the rest trimmed. With seconds given, a
// trailing number (after the quote, or the last of several unquoted words) is taken.
bool parseText(const std::string& rest, std::string* text, double* seconds, std::string* error) {
  if (rest.empty()) {
    *error = "missing TEXT";
    return false;
  }
  std::string tail;
  if (rest[0] == '"') {
    std::string t;
    size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] != '\\') {
        t += rest[i];
        continue;
      }
      // A backslash as the last character has nothing to escape; the loop ends with i at the end
      // and the missing quote is reported below.
      if (++i == rest.size()) break;
      switch (rest[i]) {
        case '"':
          t += '"';
          break;
        case '\\':
          t += '\\';
          break;
        case 'n':
          t += '\n';
          break;
        default:
          *error =
              std::string("unknown escape \\") + rest[i] + " in quoted text (use \\\" \\\\ \\n)";
          return false;
      }
    }
    if (i >= rest.size()) {
      *error = "missing closing quote";
      return false;
    }
    *text = t;
    tail = trim(rest.substr(i + 1));
    if (tail.empty()) return true;
    // With seconds wanted, "Done" 2.5 gives the text Done and 2.5 seconds. What parseSeconds
    // refuses is then told apart by its form: a number is reported as out of range, other words as
    // unexpected.
    if (seconds != nullptr && parseSeconds(tail, seconds)) return true;
    if (seconds != nullptr && secondsForm(tail)) {
      *error = tooManySeconds(tail);
      return false;
    }
    *error = "unexpected '" + tail + "' after the closing quote" +
             (seconds != nullptr ? " (only a number of seconds may follow)" : "");
    return false;
  }
  *text = rest;
  if (seconds != nullptr) {
    // A single word has no blank to cut at and stays text even when it is a number: 42 is waited
    // for as 42. Page 3 is cut at index 4 into the text Page and 3 seconds, so text that ends in a
    // number needs quotes.
    size_t cut = rest.find_last_of(" \t");
    if (cut != std::string::npos) {
      const std::string last = rest.substr(cut + 1);
      if (parseSeconds(last, seconds)) {
        *text = trim(rest.substr(0, cut));
      } else if (secondsForm(last)) {
        *error = tooManySeconds(last) + "; quote TEXT to wait for text that ends in a number";
        return false;
      }
    }
  }
  return true;
}

// The commands that take no words after their name.
bool parseNothing(const ScenarioCommand& row, const std::string& rest, ScriptCommand*,
                  std::string* error) {
  if (rest.empty()) return true;
  *error = std::string(row.name) + ": unexpected '" + rest + "'";
  return false;
}

// The null pointer for seconds keeps a trailing number in the text, so echo Page 3 yields Page 3.
// parseText does not know the command, which is why its name is put before the message here.
bool parseTextOnly(const ScenarioCommand& row, const std::string& rest, ScriptCommand* cmd,
                   std::string* error) {
  if (parseText(rest, &cmd->text, nullptr, error)) return true;
  *error = std::string(row.name) + ": " + *error;
  return false;
}

bool parseTextSeconds(const ScenarioCommand& row, const std::string& rest, ScriptCommand* cmd,
                      std::string* error) {
  if (parseText(rest, &cmd->text, &cmd->seconds, error)) return true;
  *error = std::string(row.name) + ": " + *error;
  return false;
}

bool parseKey(const ScenarioCommand&, const std::string& rest, ScriptCommand* cmd,
              std::string* error) {
  std::vector<std::string> w = words(rest);
  if (w.size() != 1) {
    *error = w.empty() ? "key: missing NAME or CODE" : "key: expected one key, got '" + rest + "'";
    return false;
  }
  uint64_t v;
  // Names are tried before numbers, so a digit that names a key means that key and not the code of
  // the same value; such a code can be written in hex, as in 0x5.
  if (keyByName(w[0], &cmd->code)) return true;
  if (parseNumber(w[0], 0xFFFF, &v)) {
    cmd->code = static_cast<uint16_t>(v);
    return true;
  }
  std::vector<std::string> names;
  for (const KeyName& k : kKeys) names.push_back(k.name);
  const std::string near = nearestWord(w[0], names);
  if (!near.empty()) {
    *error = "key: unknown key '" + w[0] + "' (did you mean '" + near + "'?)";
    return false;
  }
  *error = "key: unknown key '" + w[0] +
           "' (select up down left right clr 0-9 star pound soft1 soft2, or a code up to 0xFFFF)";
  return false;
}

bool parseType(const ScenarioCommand& row, const std::string& rest, ScriptCommand* cmd,
               std::string* error) {
  // parseTextOnly has already put the command's name before its message; only the UTF-8 error that
  // follows still needs it.
  if (!parseTextOnly(row, rest, cmd, error)) return false;
  if (utf8ToUnits(cmd->text, &cmd->units, error)) return true;
  *error = "type: " + *error;
  return false;
}

bool parseEvent(const ScenarioCommand&, const std::string& rest, ScriptCommand* cmd,
                std::string* error) {
  std::vector<std::string> w = words(rest);
  if (w.empty() || w.size() > 3) {
    *error =
        w.empty() ? "event: missing CODE" : "event: expected CODE [W [DW]], got '" + rest + "'";
    return false;
  }
  static const char* const kWhat[] = {"CODE", "W", "DW"};
  static const uint64_t kMax[] = {0xFFFF, 0xFFFF, 0xFFFFFFFF};
  // W and DW left out stay 0. Each word is checked against its own limit in kMax, so the narrowing
  // casts at the end lose nothing: 0x10000 as CODE is refused here rather than wrapping to 0.
  uint64_t v[3] = {0, 0, 0};
  for (size_t i = 0; i < w.size(); ++i)
    if (!parseNumber(w[i], kMax[i], &v[i])) {
      char max[16];
      std::snprintf(max, sizeof max, "0x%llX", static_cast<unsigned long long>(kMax[i]));
      *error =
          std::string("event: ") + kWhat[i] + " '" + w[i] + "' is not a number from 0 to " + max;
      return false;
    }
  // The app's lifecycle is the simulator's: sent raw, a stop would leave the
  // module released with the app still running, a start would start it twice.
  static const char* const kLifecycle[] = {
      "the start event: the simulator starts the app itself",
      "the stop event: use 'stop'",
      "the suspend event: use 'suspend'",
      "the resume event: use 'resume'",
  };
  // The code itself is the index into kLifecycle, so its four texts must stay in the order of the
  // codes 0 to 3, and lifecycleEvent must hold for no other code.
  if (App::lifecycleEvent(static_cast<AEEEvent>(v[0]))) {
    *error = "event: code " + w[0] + " is " + kLifecycle[v[0]];
    return false;
  }
  cmd->code = static_cast<uint16_t>(v[0]);
  cmd->wParam = static_cast<uint16_t>(v[1]);
  cmd->dwParam = static_cast<uint32_t>(v[2]);
  return true;
}

bool parseWaitIdle(const ScenarioCommand&, const std::string& rest, ScriptCommand* cmd,
                   std::string* error) {
  if (rest.empty() || parseSeconds(rest, &cmd->seconds)) return true;
  *error = "wait idle: '" + rest + "' is not a number of seconds";
  return false;
}

// print frame, print heap: nothing may follow.
bool parsePrint(const ScenarioCommand&, const std::string& rest, ScriptCommand*,
                std::string* error) {
  if (rest.empty()) return true;
  *error = "print: expected 'print frame' or 'print heap'";
  return false;
}

// pause, or pause off.
bool parsePause(const ScenarioCommand&, const std::string& rest, ScriptCommand* cmd,
                std::string* error) {
  if (rest.empty()) return true;
  if (rest == "off") {
    cmd->value = 1;
    return true;
  }
  *error = "pause: unexpected '" + rest + "' (pause, or pause off)";
  return false;
}

// A plain number from 0 to max, decimal or 0x hex, as the one word after the name.
bool parseAmount(const ScenarioCommand& row, const std::string& rest, uint64_t max,
                 const char* what, ScriptCommand* cmd, std::string* error) {
  // The limit depends on the command, so max and the wording come from the caller, and the row
  // supplies the name and argument: net rate without a number says net rate: missing BYTES.
  uint64_t v;
  if (rest.empty()) {
    *error = std::string(row.name) + ": missing " + row.args;
    return false;
  }
  if (!parseNumber(rest, max, &v)) {
    *error = std::string(row.name) + ": '" + rest + "' is not " + what + " from 0 to " +
             std::to_string(max);
    return false;
  }
  cmd->value = static_cast<int64_t>(v);
  return true;
}

bool parseNetRate(const ScenarioCommand& row, const std::string& rest, ScriptCommand* cmd,
                  std::string* error) {
  return parseAmount(row, rest, UINT32_MAX, "a number of bytes per second", cmd, error);
}

bool parseNetLatency(const ScenarioCommand& row, const std::string& rest, ScriptCommand* cmd,
                     std::string* error) {
  return parseAmount(row, rest, 600000, "a number of milliseconds", cmd, error);
}

bool parseNetFailNext(const ScenarioCommand& row, const std::string& rest, ScriptCommand* cmd,
                      std::string* error) {
  int code;
  if (rest.empty()) {
    *error = std::string(row.name) + ": missing CODE";
    return false;
  }
  if (!netFailCodeByName(rest, &code)) {
    *error = std::string(row.name) + ": '" + rest +
             "' is not a WEBCODE_ name, a code from -6 to -1 or an HTTP status from 100 to 599";
    return false;
  }
  cmd->value = code;
  return true;
}

bool parseSleep(const ScenarioCommand&, const std::string& rest, ScriptCommand* cmd,
                std::string* error) {
  uint64_t ms;
  // The check for digits comes first because parseNumber also takes 0x hex, which sleep does not.
  // The limit is 24 hours in milliseconds, 86400000, which fits the int that ms is cast to.
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos ||
      !parseNumber(rest, 86400000, &ms)) {
    *error = rest.empty() ? "sleep: missing MS"
                          : "sleep: '" + rest + "' is not a number of milliseconds";
    return false;
  }
  cmd->ms = static_cast<int>(ms);
  return true;
}

// expect frame FILE.png [TOLERANCE]: FILE quoted, or one word.
bool parseExpectFrame(const ScenarioCommand&, const std::string& rest, ScriptCommand* cmd,
                      std::string* error) {
  std::string tail;
  if (!rest.empty() && rest[0] == '"') {
    // close moves two places over a backslash and the character it escapes, so it can pass the
    // end, hence the test with >=. For "a b.png" 5 it stops at 8.
    size_t close = 1;
    while (close < rest.size() && rest[close] != '"') close += rest[close] == '\\' ? 2 : 1;
    if (close >= rest.size()) {
      *error = "expect frame: missing closing quote";
      return false;
    }
    // Only the part up to the closing quote goes to parseText, which would reject the tolerance as
    // unexpected text after the quote.
    if (!parseText(rest.substr(0, close + 1), &cmd->text, nullptr, error)) {
      *error = "expect frame: " + *error;
      return false;
    }
    tail = trim(rest.substr(close + 1));
  } else {
    cmd->text = firstWord(rest, &tail);
  }
  if (cmd->text.empty()) {
    *error = "expect frame: missing FILE.png";
    return false;
  }
  if (tail.empty()) return true;
  uint64_t tolerance;
  if (tail.find_first_not_of("0123456789") != std::string::npos ||
      !parseNumber(tail, 1u << 30, &tolerance)) {
    *error = "expect frame: '" + tail +
             "' is not a TOLERANCE (how many pixels may differ, a number from 0)";
    return false;
  }
  cmd->tolerance = static_cast<int64_t>(tolerance);
  return true;
}

// The one list behind lookup, help and suggestions. A name may have several words, and findCommand
// prefers the longest match, so the order of rows matters for the help rather than for the lookup.
// There a null help joins the row to the usage line of the row before it, as resume to suspend, so
// such a row must follow its partner directly; an empty help prints the usage with no text.
// Another first word that begins commands of several words needs a branch in familyError as well.
const std::vector<ScenarioCommand> kCommands = {
    {"key", "NAME|CODE", Kind::kKey, true, parseKey,
     "select up down left right clr 0-9 star pound soft1 soft2, or a code"},
    {"type", "TEXT", Kind::kType, true, parseType,
     "one EVT_CHAR per UTF-16 unit of TEXT (UTF-8; beyond U+FFFF two)"},
    {"event", "CODE [W [DW]]", Kind::kEvent, true, parseEvent,
     "any event, raw (numbers decimal or 0x hex), but 0-3:\n"
     "the lifecycle is the simulator's (stop, suspend, resume)"},
    {"suspend", "", Kind::kSuspend, true, parseNothing, "EVT_APP_SUSPEND / EVT_APP_RESUME"},
    {"resume", "", Kind::kResume, true, parseNothing, nullptr},
    {"stop", "", Kind::kStop, true, parseNothing, "EVT_APP_STOP, then release and unload"},
    {"start", "", Kind::kStart, false, parseNothing,
     "after stop: the same module loaded again and started afresh"},
    {"wait idle", "[SECONDS]", Kind::kWaitIdle, true, parseWaitIdle,
     "run the loop until nothing is pending (default 10 s)"},
    {"wait drawn", "TEXT [S]", Kind::kWaitDrawn, true, parseTextSeconds,
     "run the loop until the last frame shows TEXT (default 10 s)"},
    {"expect drawn", "TEXT", Kind::kExpectDrawn, false, parseTextOnly,
     "the last frame shows TEXT, else the run fails"},
    {"expect not drawn", "TEXT", Kind::kExpectNotDrawn, false, parseTextOnly, ""},
    {"print frame", "", Kind::kPrintFrame, false, parsePrint,
     "the last frame's strings, one a line: \"x,y: text\""},
    {"print heap", "", Kind::kPrintHeap, false, parsePrint,
     "the heap now, as its summary says it: live blocks and\n"
     "bytes, the peak, and the limit when one is set"},
    {"echo", "TEXT", Kind::kEcho, false, parseTextOnly,
     "TEXT on standard output, to label what follows"},
    {"screenshot", "FILE", Kind::kScreenshot, false, parseTextOnly,
     "PNG of the last frame (relative: to the script's folder)"},
    {"sleep", "MS", Kind::kSleep, true, parseSleep, "run the loop for that long"},
    {"expect frame", "FILE.png [TOLERANCE]", Kind::kExpectFrame, false, parseExpectFrame,
     "the last frame against a PNG, at most TOLERANCE\n"
     "pixels differing (default 0); on a mismatch FILE.actual.png\n"
     "and FILE.diff.png are written beside it"},
    {"pause", "[off]", Kind::kPause, false, parsePause,
     "hold the loop's clock: no timer is due until step;\n"
     "pause off lets it run on from there"},
    {"step", "", Kind::kStep, true, parseNothing,
     "paused: move the clock to the next timer and run it"},
    {"net rate", "BYTES", Kind::kNetRate, false, parseNetRate,
     "cap the receive speed, bytes per second (0: no cap);\n"
     "each net command holds for the requests made after it"},
    {"net latency", "MS", Kind::kNetLatency, false, parseNetLatency,
     "added before each request goes out (0: none)"},
    {"net offline", "", Kind::kNetOffline, false, parseNothing,
     "no network: a request fails at its lookup with\n"
     "WEBCODE_HOSTNOTFOUND; online, requests go out again"},
    {"net online", "", Kind::kNetOnline, false, parseNothing, nullptr},
    {"net fail-next", "CODE", Kind::kNetFailNext, false, parseNetFailNext,
     "the next request fails with CODE (a WEBCODE_ name,\n"
     "-6 to -1, or an HTTP status 100-599 without a body)"},
};

// What a line says when its first word begins commands of several words
// (wait, expect, print) and the words after it name none of them.
std::string familyError(const std::string& family, const std::string& next) {
  // The choices are written out here by hand and not taken from the table, so they must be kept in
  // step with its rows. An empty next means that the line ended after the first word.
  if (family == "wait")
    return next.empty()
               ? "wait: missing 'idle' or 'drawn'"
               : "wait: unknown '" + next + "' (wait idle [SECONDS], wait drawn TEXT [SECONDS])";
  if (family == "expect")
    return "expect: expected 'drawn TEXT', 'not drawn TEXT' or 'frame FILE.png [TOLERANCE]'";
  if (family == "print") return "print: expected 'print frame' or 'print heap'";
  if (family == "net")
    return next.empty() ? "net: missing 'rate', 'latency', 'offline', 'online' or 'fail-next'"
                        : "net: unknown '" + next +
                              "' (net rate BYTES, net latency MS, net offline, net online, "
                              "net fail-next CODE)";
  return "unknown command '" + family + "'";
}

// "unknown command 'kye' (did you mean 'key'?)", from the first words of the table.
std::string unknownCommand(const std::string& first) {
  std::vector<std::string> names;
  for (const ScenarioCommand& row : kCommands) {
    const std::string name = words(row.name)[0];
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return "unknown command '" + first + "'" + didYouMean(first, names);
}

// The row whose words begin body, with *rest what follows them; the longest
// such name wins. nullptr when none does, with the message in *error.
const ScenarioCommand* findCommand(const std::string& body, std::string* rest, std::string* error) {
  std::string afterFirst;
  const std::string first = firstWord(body, &afterFirst);
  const ScenarioCommand* best = nullptr;
  size_t bestWords = 0;
  bool family = false;
  for (const ScenarioCommand& row : kCommands) {
    std::vector<std::string> name = words(row.name);
    if (name[0] != first) continue;
    // Set as soon as one row of several words begins with first, even if its later words do not
    // match: wait foo gets the message about wait, not the one about an unknown command.
    family = family || name.size() > 1;
    // Each row is tried from the same place, the text after the first word. For expect not drawn
    // Hi, expect drawn fails at not, while expect not drawn matches three words and leaves Hi.
    std::string left = afterFirst;
    size_t matched = 1;
    while (matched < name.size()) {
      std::string after;
      if (firstWord(left, &after) != name[matched]) break;
      left = after;
      ++matched;
    }
    if (matched == name.size() && matched > bestWords) {
      best = &row;
      bestWords = matched;
      *rest = left;
    }
  }
  if (best == nullptr) {
    std::string next;
    *error = family ? familyError(first, firstWord(afterFirst, &next)) : unknownCommand(first);
  }
  return best;
}

}  // namespace

const std::vector<ScenarioCommand>& scenarioCommands() { return kCommands; }

const ScenarioCommand& scenarioCommand(ScriptCommand::Kind kind) {
  for (const ScenarioCommand& row : kCommands)
    if (row.kind == kind) return row;
  return kCommands.front();  // unreachable: the table has a row per kind (tested)
}

std::string scenarioHelp() {
  // The usage column, and where the help text of a continuation line starts.
  constexpr size_t kColumn = 23;
  // Two blanks before the usage and 23 columns for it, so continuation lines start at column 25,
  // counted from 0.
  const std::string indent(2 + kColumn, ' ');
  std::string out;
  for (size_t i = 0; i < kCommands.size(); ++i) {
    const ScenarioCommand& row = kCommands[i];
    if (row.help == nullptr) continue;  // written with the row before
    std::string usage = row.name;
    if (*row.args != '\0') usage += std::string(" ") + row.args;
    // Takes in the names of the rows directly after this one that have no help: suspend comes out
    // as suspend | resume. Their args are not shown.
    for (size_t j = i + 1; j < kCommands.size() && kCommands[j].help == nullptr; ++j)
      usage += std::string(" | ") + kCommands[j].name;
    std::string help = row.help;
    if (help.empty()) {
      out += "  " + usage + "\n";
      continue;
    }
    // Padded to the column, or by two blanks when the usage is longer. wait idle [SECONDS] has 19
    // characters and is filled to 23; expect frame with its arguments has 33 and becomes 35, so
    // its first help line starts further right than the next ones.
    usage.resize(std::max(kColumn, usage.size() + 2), ' ');
    out += "  " + usage;
    for (size_t at = 0, end; at < help.size(); at = end + 1) {
      end = help.find('\n', at);
      if (end == std::string::npos) end = help.size();
      out += (at == 0 ? "" : indent) + help.substr(at, end - at) + "\n";
    }
  }
  return out;
}

bool parseScript(const std::string& name, const std::string& text, Script* script,
                 std::string* error) {
  script->name = name;
  // Emptied first, so a Script can be used again. After an error it holds the commands of the
  // lines before the bad one.
  script->commands.clear();
  // A byte-order mark, as some editors write at the start of a UTF-8 file.
  size_t pos = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  // pos goes one past the line's end, so after a last line without a line feed it is size + 1 and
  // the loop stops. After a final line feed it equals size, which gives one more empty line that
  // is skipped.
  for (int line = 1; pos <= text.size(); ++line) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string body = trim(stripComment(text.substr(pos, end - pos)));
    pos = end + 1;
    if (body.empty()) continue;
    ScriptCommand cmd{};
    cmd.line = line;
    // Set before parsing as the default wait; the parse functions replace it when the line gives a
    // number.
    cmd.seconds = 10;
    std::string rest, why;
    const ScenarioCommand* row = findCommand(body, &rest, &why);
    if (row != nullptr) cmd.kind = row->kind;
    if (row == nullptr || !row->parse(*row, rest, &cmd, &why)) {
      *error = name + ":" + std::to_string(line) + ": " + why;
      return false;
    }
    if (cmd.kind == ScriptCommand::Kind::kExpectFrame ||
        cmd.kind == ScriptCommand::Kind::kScreenshot)
      cmd.text = scenarioPath(name, cmd.text);
    script->commands.push_back(std::move(cmd));
  }
  return true;
}

std::string scenarioPath(const std::string& scriptName, const std::string& path) {
  const std::filesystem::path p(path);
  // A script named - or without a name has no folder, so the path stays as given, as an absolute
  // one does. shots/a.png in tests/menu.txt becomes tests/shots/a.png, and in menu.txt, whose
  // parent path is empty, it stays shots/a.png.
  if (p.is_absolute() || scriptName == "-" || scriptName.empty()) return path;
  return (std::filesystem::path(scriptName).parent_path() / p).string();
}

}  // namespace sim
