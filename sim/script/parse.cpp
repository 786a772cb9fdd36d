// Scenario scripts: the parser, which checks every line before anything runs,
// and the player, which posts events and drives the loop between them.
#include "script/script.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "app/app.h"
#include "core/utf8.h"
#include "script/golden.h"

namespace sim {

const ScriptKey kScriptKeys[kScriptKeyCount] = {
    {"select", AVK_SELECT}, {"up", AVK_UP},       {"down", AVK_DOWN}, {"left", AVK_LEFT},
    {"right", AVK_RIGHT},   {"clr", AVK_CLR},     {"star", AVK_STAR}, {"pound", AVK_POUND},
    {"soft1", AVK_SOFT1},   {"soft2", AVK_SOFT2}, {"0", AVK_0},       {"1", AVK_0 + 1},
    {"2", AVK_0 + 2},       {"3", AVK_0 + 3},     {"4", AVK_0 + 4},   {"5", AVK_0 + 5},
    {"6", AVK_0 + 6},       {"7", AVK_0 + 7},     {"8", AVK_0 + 8},   {"9", AVK_0 + 9},
};

namespace {

using Kind = ScriptCommand::Kind;


std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Splits off the first word; rest is trimmed. s is taken by value, since
// callers pass the same string as s and *rest.
std::string firstWord(std::string s, std::string* rest) {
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
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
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

}  // namespace

bool parseNumber(const std::string& s, uint64_t max, uint64_t* value) {
  if (s.empty()) return false;
  int base = 10;
  size_t i = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * base + d;
    if (v > max) return false;
  }
  *value = v;
  return true;
}

bool parseSeconds(const std::string& s, double* seconds) {
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return false;
  if (std::count(s.begin(), s.end(), '.') > 1 || s.front() == '.' || s.back() == '.') return false;
  double v = std::strtod(s.c_str(), nullptr);
  if (v > 1e6) return false;
  *seconds = v;
  return true;
}

namespace {

// A number of seconds in form, whatever its size: a number out of range is an
// error, never text.
bool secondsForm(const std::string& s) {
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
    if (n == 0) {
      *error = "invalid UTF-8 at byte " + std::to_string(i + 1) + " of the text";
      return false;
    }
    if (cp > 0xFFFF) {
      out->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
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

bool parseKey(const std::string& word, uint16_t* code) {
  for (const ScriptKey& k : kScriptKeys)
    if (word == k.name) {
      *code = k.code;
      return true;
    }
  uint64_t v;
  if (!parseNumber(word, 0xFFFF, &v)) return false;
  *code = static_cast<uint16_t>(v);
  return true;
}

// expect frame FILE.png [TOLERANCE]: FILE quoted, or one word.
bool parseExpectFrame(const std::string& rest, ScriptCommand* cmd, std::string* error) {
  cmd->kind = Kind::kExpectFrame;
  std::string tail;
  if (!rest.empty() && rest[0] == '"') {
    size_t close = 1;
    while (close < rest.size() && rest[close] != '"') close += rest[close] == '\\' ? 2 : 1;
    if (close >= rest.size()) {
      *error = "expect frame: missing closing quote";
      return false;
    }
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

// One line into cmd; false with the reason (without file and line).
bool parseLine(const std::string& body, ScriptCommand* cmd, std::string* error) {
  std::string rest;
  const std::string name = firstWord(body, &rest);
  auto noArgs = [&](Kind kind) {
    if (!rest.empty()) {
      *error = name + ": unexpected '" + rest + "'";
      return false;
    }
    cmd->kind = kind;
    return true;
  };
  auto withText = [&](Kind kind, const std::string& what, double* seconds) {
    cmd->kind = kind;
    if (!parseText(rest, &cmd->text, seconds, error)) {
      *error = what + ": " + *error;
      return false;
    }
    return true;
  };

  if (name == "key") {
    std::vector<std::string> w = words(rest);
    if (w.size() != 1) {
      *error =
          w.empty() ? "key: missing NAME or CODE" : "key: expected one key, got '" + rest + "'";
      return false;
    }
    if (!parseKey(w[0], &cmd->code)) {
      *error =
          "key: unknown key '" + w[0] +
          "' (select up down left right clr 0-9 star pound soft1 soft2, or a code up to 0xFFFF)";
      return false;
    }
    cmd->kind = Kind::kKey;
    return true;
  }
  if (name == "type") {
    if (!withText(Kind::kType, "type", nullptr)) return false;
    if (!utf8ToUnits(cmd->text, &cmd->units, error)) {
      *error = "type: " + *error;
      return false;
    }
    return true;
  }
  if (name == "event") {
    std::vector<std::string> w = words(rest);
    if (w.empty() || w.size() > 3) {
      *error =
          w.empty() ? "event: missing CODE" : "event: expected CODE [W [DW]], got '" + rest + "'";
      return false;
    }
    static const char* const kWhat[] = {"CODE", "W", "DW"};
    static const uint64_t kMax[] = {0xFFFF, 0xFFFF, 0xFFFFFFFF};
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
    if (App::lifecycleEvent(static_cast<AEEEvent>(v[0]))) {
      *error = "event: code " + w[0] + " is " + kLifecycle[v[0]];
      return false;
    }
    cmd->kind = Kind::kEvent;
    cmd->code = static_cast<uint16_t>(v[0]);
    cmd->wParam = static_cast<uint16_t>(v[1]);
    cmd->dwParam = static_cast<uint32_t>(v[2]);
    return true;
  }
  if (name == "suspend") return noArgs(Kind::kSuspend);
  if (name == "resume") return noArgs(Kind::kResume);
  if (name == "stop") return noArgs(Kind::kStop);
  if (name == "start") return noArgs(Kind::kStart);
  if (name == "wait") {
    std::string sub = firstWord(rest, &rest);
    if (sub == "idle") {
      cmd->kind = Kind::kWaitIdle;
      if (!rest.empty() && !parseSeconds(rest, &cmd->seconds)) {
        *error = "wait idle: '" + rest + "' is not a number of seconds";
        return false;
      }
      return true;
    }
    if (sub == "drawn") return withText(Kind::kWaitDrawn, "wait drawn", &cmd->seconds);
    *error = sub.empty()
                 ? "wait: missing 'idle' or 'drawn'"
                 : "wait: unknown '" + sub + "' (wait idle [SECONDS], wait drawn TEXT [SECONDS])";
    return false;
  }
  if (name == "expect") {
    std::string sub = firstWord(rest, &rest);
    if (sub == "drawn") return withText(Kind::kExpectDrawn, "expect drawn", nullptr);
    if (sub == "frame") return parseExpectFrame(rest, cmd, error);
    if (sub == "not") {
      std::string drawn = firstWord(rest, &rest);
      if (drawn == "drawn") return withText(Kind::kExpectNotDrawn, "expect not drawn", nullptr);
    }
    *error = "expect: expected 'drawn TEXT', 'not drawn TEXT' or 'frame FILE.png [TOLERANCE]'";
    return false;
  }
  if (name == "print") {
    if (rest != "frame") {
      *error = "print: expected 'print frame'";
      return false;
    }
    cmd->kind = Kind::kPrintFrame;
    return true;
  }
  if (name == "echo") return withText(Kind::kEcho, "echo", nullptr);
  if (name == "screenshot") return withText(Kind::kScreenshot, "screenshot", nullptr);
  if (name == "sleep") {
    uint64_t ms;
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos ||
        !parseNumber(rest, 86400000, &ms)) {
      *error = rest.empty() ? "sleep: missing MS"
                            : "sleep: '" + rest + "' is not a number of milliseconds";
      return false;
    }
    cmd->kind = Kind::kSleep;
    cmd->ms = static_cast<int>(ms);
    return true;
  }
  *error = "unknown command '" + name + "'";
  return false;
}

bool needsApp(Kind kind) {
  switch (kind) {
    case Kind::kStart:
    case Kind::kExpectDrawn:
    case Kind::kExpectNotDrawn:
    case Kind::kExpectFrame:
    case Kind::kPrintFrame:
    case Kind::kEcho:
    case Kind::kScreenshot:
      return false;
    default:
      return true;
  }
}

const char* commandName(Kind kind) {
  switch (kind) {
    case Kind::kKey:
      return "key";
    case Kind::kType:
      return "type";
    case Kind::kEvent:
      return "event";
    case Kind::kSuspend:
      return "suspend";
    case Kind::kResume:
      return "resume";
    case Kind::kStop:
      return "stop";
    case Kind::kStart:
      return "start";
    case Kind::kWaitIdle:
      return "wait idle";
    case Kind::kWaitDrawn:
      return "wait drawn";
    case Kind::kExpectDrawn:
      return "expect drawn";
    case Kind::kExpectNotDrawn:
      return "expect not drawn";
    case Kind::kPrintFrame:
      return "print frame";
    case Kind::kEcho:
      return "echo";
    case Kind::kScreenshot:
      return "screenshot";
    case Kind::kSleep:
      return "sleep";
    case Kind::kExpectFrame:
      return "expect frame";
  }
  return "?";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string describeFrame(const Frame& frame) {
  if (frame.serial == 0) return "nothing has been drawn yet";
  if (frame.strings.empty()) return "the frame shows no text";
  constexpr size_t kMaxShown = 24;
  std::string out = "the frame shows ";
  for (size_t i = 0; i < frame.strings.size() && i < kMaxShown; ++i) {
    if (i > 0) out += ", ";
    out += quoted(frame.strings[i].utf8());
  }
  if (frame.strings.size() > kMaxShown)
    out += " and " + std::to_string(frame.strings.size() - kMaxShown) + " more";
  return out;
}

Loop::Clock::time_point after(double seconds) {
  return Loop::Clock::now() +
         std::chrono::duration_cast<Loop::Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string secondsText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

}  // namespace

bool parseScript(const std::string& name, const std::string& text, Script* script,
                 std::string* error) {
  script->name = name;
  script->commands.clear();
  // A byte-order mark, as some editors write at the start of a UTF-8 file.
  size_t pos = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  for (int line = 1; pos <= text.size(); ++line) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string body = trim(stripComment(text.substr(pos, end - pos)));
    pos = end + 1;
    if (body.empty()) continue;
    ScriptCommand cmd{};
    cmd.line = line;
    cmd.seconds = 10;
    std::string why;
    if (!parseLine(body, &cmd, &why)) {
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
  if (p.is_absolute() || scriptName == "-" || scriptName.empty()) return path;
  return (std::filesystem::path(scriptName).parent_path() / p).string();
}

LoopEnd runLoopUntil(Loop& loop, const std::function<bool()>& done, const RunLimits& limits,
                     Loop::Clock::time_point until) {
  using namespace std::chrono;
  // Short slices keep the deadline and the interruption flag checked while waiting.
  constexpr milliseconds kSlice{20};
  for (;;) {
    if (done && done()) return LoopEnd::kDone;
    if (limits.interrupted && limits.interrupted()) return LoopEnd::kInterrupted;
    auto now = Loop::Clock::now();
    auto end = std::min(limits.deadline, until);
    if (now >= end) return LoopEnd::kDeadline;
    auto left = duration_cast<milliseconds>(end - now) + milliseconds(1);
    loop.runOnce(std::min(left, kSlice));
  }
}

LoopEnd runLoopReady(Loop& loop, const RunLimits& limits) {
  for (;;) {
    if (limits.interrupted && limits.interrupted()) return LoopEnd::kInterrupted;
    if (Loop::Clock::now() >= limits.deadline) return LoopEnd::kDeadline;
    if (!loop.ready()) return LoopEnd::kDone;
    loop.runOnce(std::chrono::milliseconds(0));
  }
}

LoopEnd runLoopTagged(Loop& loop, uint64_t tag, const RunLimits& limits) {
  for (;;) {
    if (limits.interrupted && limits.interrupted()) return LoopEnd::kInterrupted;
    if (Loop::Clock::now() >= limits.deadline) return LoopEnd::kDeadline;
    if (!loop.pending(tag)) return LoopEnd::kDone;
    loop.runOnce(std::chrono::milliseconds(0));
  }
}

ScriptResult runScript(App& app, const Script& script, const RunLimits& limits, std::ostream& out,
                       std::ostream& err, const PlayOptions& options) {
  ScriptResult result;
  int stoppedAt = 0;
  auto where = [&](const ScriptCommand& c) {
    return script.name + ":" + std::to_string(c.line) + ": ";
  };
  // Ends the script when the run's own bounds were reached; false to go on.
  auto ended = [&](LoopEnd end) {
    if (end == LoopEnd::kInterrupted) result.interrupted = true;
    if (end == LoopEnd::kDeadline && Loop::Clock::now() >= limits.deadline) result.timedOut = true;
    return result.interrupted || result.timedOut;
  };
  // A command's event is handled, and the work it queued has run, before the
  // next command; what arrives from outside meanwhile (a body streaming) does
  // not hold it up: waiting for that is what wait idle and wait drawn are for.
  auto send = [&](const std::function<void()>& post) {
    const uint64_t tag = app.loop().openTag();
    post();
    app.loop().closeTag();
    return !ended(runLoopTagged(app.loop(), tag, limits));
  };
  auto deliver = [&](AEEEvent evt, uint16_t w, uint32_t dw) {
    return send([&] { app.post(evt, w, dw); });
  };

  for (const ScriptCommand& c : script.commands) {
    if (limits.interrupted && limits.interrupted()) result.interrupted = true;
    if (Loop::Clock::now() >= limits.deadline) result.timedOut = true;
    if (result.interrupted || result.timedOut) return result;
    if (needsApp(c.kind) && !app.running()) {
      err << where(c) << commandName(c.kind) << ": the app is no longer running (stopped at line "
          << stoppedAt << ")\n";
      ++result.failures;
      return result;
    }
    const Frame& frame = app.screen().lastFrame();
    switch (c.kind) {
      case Kind::kKey:
        if (!deliver(EVT_KEY, c.code, 0)) return result;
        break;
      case Kind::kType:
        for (char16_t u : c.units)
          if (!deliver(EVT_CHAR, static_cast<uint16_t>(u), 0)) return result;
        break;
      case Kind::kEvent:
        if (!deliver(c.code, c.wParam, c.dwParam)) return result;
        break;
      case Kind::kSuspend:
        if (!send([&] { app.suspend(); })) return result;
        break;
      case Kind::kResume:
        if (!send([&] { app.resume(); })) return result;
        break;
      case Kind::kStop:
        app.stop();
        stoppedAt = c.line;
        break;
      case Kind::kStart: {
        if (app.running()) {
          err << where(c) << "start: the app is running (stop it first)\n";
          ++result.failures;
          return result;
        }
        App::LoadError error;
        if (!app.reload(&error)) {
          err << where(c) << "start: " << error.message << "\n";
          ++result.failures;
          return result;
        }
        if (!app.start()) {
          err << where(c) << "start: the applet declined to start (EVT_APP_START returned FALSE)\n";
          ++result.failures;
          return result;
        }
        if (ended(runLoopReady(app.loop(), limits))) return result;
        break;
      }
      case Kind::kWaitIdle: {
        LoopEnd end = runLoopUntil(
            app.loop(), [&] { return app.loop().idle(); }, limits, after(c.seconds));
        if (ended(end)) return result;
        if (end != LoopEnd::kDone) {
          err << where(c) << "wait idle: callbacks or transfers were still pending after "
              << secondsText(c.seconds) << " s\n";
          ++result.failures;
        }
        break;
      }
      case Kind::kWaitDrawn: {
        LoopEnd end = runLoopUntil(
            app.loop(), [&] { return app.screen().lastFrame().shows(c.text); }, limits,
            after(c.seconds));
        if (ended(end)) return result;
        if (end != LoopEnd::kDone) {
          err << where(c) << "wait drawn: " << quoted(c.text) << " was not drawn within "
              << secondsText(c.seconds) << " s; " << describeFrame(app.screen().lastFrame())
              << "\n";
          ++result.failures;
        }
        break;
      }
      case Kind::kExpectDrawn:
        if (!frame.shows(c.text)) {
          err << where(c) << "expected " << quoted(c.text) << " to be drawn; "
              << describeFrame(frame) << "\n";
          ++result.failures;
        }
        break;
      case Kind::kExpectNotDrawn:
        if (frame.shows(c.text)) {
          err << where(c) << "expected " << quoted(c.text) << " not to be drawn; "
              << describeFrame(frame) << "\n";
          ++result.failures;
        }
        break;
      case Kind::kPrintFrame:
        for (const DrawnString& s : frame.strings)
          out << s.x << ',' << s.y << ": " << s.utf8() << '\n';
        out.flush();
        break;
      case Kind::kEcho:
        out << c.text << '\n';
        out.flush();
        break;
      case Kind::kScreenshot: {
        std::string why;
        if (!app.screen().writePng(c.text, &why)) {
          err << where(c) << "screenshot: " << why << "\n";
          ++result.failures;
        }
        break;
      }
      case Kind::kSleep: {
        LoopEnd end = runLoopUntil(app.loop(), {}, limits, after(c.ms / 1000.0));
        if (ended(end)) return result;
        break;
      }
      case Kind::kExpectFrame: {
        const std::string& path = c.text;
        if (options.updateGolden) {
          std::string why;
          if (!writeGolden(frame, path, &why)) {
            err << where(c) << "expect frame: " << why << "\n";
            ++result.failures;
          }
          break;
        }
        GoldenResult golden = compareGolden(frame, path, c.tolerance);
        if (!golden.matched) {
          err << where(c) << "expect frame: " << golden.message << "\n";
          ++result.failures;
        }
        break;
      }
    }
  }
  return result;
}

}  // namespace sim
