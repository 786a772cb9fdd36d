// The scenario parser on any text: it accepts or names the file and line of
// its refusal, and what it accepts holds together (lines in order, bounds
// kept, quoted text read back the same).
#include <string>

#include "fuzz_input.h"
#include "script/script.h"

namespace {

using Kind = sim::ScriptCommand::Kind;

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

bool takesText(Kind k) {
  return k == Kind::kType || k == Kind::kWaitDrawn || k == Kind::kExpectDrawn ||
         k == Kind::kExpectNotDrawn || k == Kind::kEcho || k == Kind::kScreenshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t lineCount = 1;
  for (char c : text) lineCount += c == '\n';

  sim::Script script;
  std::string error;
  if (!sim::parseScript("f.scenario", text, &script, &error)) {
    FUZZ_CHECK(error.rfind("f.scenario:", 0) == 0, "an error without the file: " + error);
    size_t digits = error.find_first_not_of("0123456789", 11);
    FUZZ_CHECK(digits != std::string::npos && digits > 11 && error.compare(digits, 2, ": ") == 0,
               "an error without the line: " + error);
    FUZZ_CHECK(std::stoul(error.substr(11, digits - 11)) <= lineCount, "a line past the end");
    return 0;
  }
  int last = 0;
  for (const sim::ScriptCommand& c : script.commands) {
    FUZZ_CHECK(c.line > last && static_cast<size_t>(c.line) <= lineCount, "lines out of order");
    last = c.line;
    FUZZ_CHECK(c.seconds >= 0 && c.seconds <= 1e6, "seconds out of bounds");
    FUZZ_CHECK(c.ms >= 0 && c.ms <= 86400000, "sleep out of bounds");
    if (c.kind == Kind::kType) {
      // Beyond U+FFFF a character is typed as its two surrogates, in order;
      // a lone one never comes from valid text.
      for (size_t i = 0; i < c.units.size(); ++i) {
        const char16_t u = c.units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
          FUZZ_CHECK(i + 1 < c.units.size() && c.units[i + 1] >= 0xDC00 && c.units[i + 1] <= 0xDFFF,
                     "a high surrogate without its low one");
          ++i;
        } else {
          FUZZ_CHECK(u < 0xDC00 || u > 0xDFFF, "a low surrogate on its own");
        }
      }
    }
    if (!takesText(c.kind)) continue;
    // The text written back quoted (as the exerciser writes its scenarios)
    // reads back as the same text.
    const char* cmd = c.kind == Kind::kType          ? "type "
                      : c.kind == Kind::kWaitDrawn   ? "wait drawn "
                      : c.kind == Kind::kEcho        ? "echo "
                      : c.kind == Kind::kScreenshot  ? "screenshot "
                      : c.kind == Kind::kExpectDrawn ? "expect drawn "
                                                     : "expect not drawn ";
    sim::Script again;
    std::string why;
    FUZZ_CHECK(sim::parseScript("g", cmd + quote(c.text), &again, &why), why);
    FUZZ_CHECK(again.commands.size() == 1 && again.commands[0].text == c.text &&
                   again.commands[0].units == c.units,
               "quoted text read back differently: " + c.text);
  }
  return 0;
}
