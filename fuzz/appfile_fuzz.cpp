// The app file parser on any text: it accepts, or names the file and line of
// its refusal; what it accepts has a class, a printable title and a screen
// size a screen can have.
#include <string>

#include "app/appfiles.h"
#include "core/utf8.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t lineCount = 1;
  for (char c : text) lineCount += c == '\n';
  sim::AppInfo app;
  std::string error;
  const std::string where = "d/f.app:";
  if (!sim::parseAppFile("d/f.app", text, &app, &error)) {
    FUZZ_CHECK(error.rfind(where, 0) == 0, "an error without the file: " + error);
    const size_t digits = error.find_first_not_of("0123456789", where.size());
    FUZZ_CHECK(
        digits != std::string::npos && digits > where.size() && error.compare(digits, 2, ": ") == 0,
        "an error without the line: " + error);
    FUZZ_CHECK(std::stoul(error.substr(where.size(), digits - where.size())) <= lineCount,
               "a line past the end: " + error);
    return 0;
  }
  FUZZ_CHECK(app.cls != 0, "accepted without a class");
  FUZZ_CHECK(app.name == "f" && app.module == "d/f.so", "name or module not from the path");
  FUZZ_CHECK(sim::printableUtf8(app.title) == app.title, "a title that is not text");
  const bool noScreen = app.screenWidth == 0 && app.screenHeight == 0;
  FUZZ_CHECK(noScreen || (app.screenWidth >= 1 && app.screenWidth <= 4096 &&
                          app.screenHeight >= 1 && app.screenHeight <= 4096),
             "a screen no screen can have");
  return 0;
}
