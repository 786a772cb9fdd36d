// The skeleton is written from the templates below, @NAME@, @CLASS@ and
// @TITLE@ replaced; it is examples/hello's shape, so what the SDK's
// documentation says of hello holds for it.
#include "cli/newapp.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "cli/status.h"

namespace sim::cli {

namespace {

// The markers are the one thing fill() changes, so CMake's own ${...} and $<...> pass through
// untouched. A closing parenthesis directly followed by a double quote would end the raw string
// early, here and in the templates below.
const char kCMakeLists[] =
    R"(# @TITLE@: an applet built against the installed SDK. Configure with the
# SDK's prefix (and, for another form, its toolchain file), build, and run
# the scenario:
#   cmake -S . -B build -DCMAKE_PREFIX_PATH=PREFIX
#   cmake --build build && ctest --test-dir build
#   HANDSET_APP_PATH=build PREFIX/bin/handset run @NAME@
cmake_minimum_required(VERSION 3.25)
project(@NAME@ CXX)
find_package(HandsetSDK REQUIRED)
add_applet_module(@NAME@ @NAME@.cpp APP_FILE @NAME@.app)

# The scenario against the module, where the simulator can run it.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME @NAME@_scenario
           COMMAND ${HANDSET_EXECUTABLE} run $<TARGET_FILE:@NAME@> --heap-report --timeout 60
                   --script ${CMAKE_CURRENT_SOURCE_DIR}/@NAME@.scenario)
endif()
)";

// App starts with its AEEApplet head because AEEApplet_New is given sizeof(App) and the same block
// is then used as both types. What App_Paint draws, the title and "keys: N", is what kScenario
// waits for, so the two templates change together.
const char kSource[] = R"(// @TITLE@: paints its title and how many keys it has seen, and says each
// key in a debug print. Module code: no C library, every service through the
// helper table (STRLEN, MALLOC, SPRINTF, DBGPRINTF...).
#include "aeeappgen.h"
#include "aeemodgen.h"

#define APP_CLSID @CLASS@u  // as in @NAME@.app
#define APP_LINE_HEIGHT 16

typedef struct App {
  AEEApplet head;
  int16_t width;
  int16_t height;
  uint32_t keys;
} App;

static boolean App_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam);

int AppClass_CreateInstance(AEECLSID cls, IShell *shell, IModule *module, void **ppobj) {
  if (ppobj == NULL) return EFAILED;
  *ppobj = NULL;
  if (cls != APP_CLSID) return EFAILED;
  if (!AEEApplet_New((int16_t)sizeof(App), cls, shell, module, (IApplet **)ppobj,
                     App_HandleEvent, NULL))
    return EFAILED;
  return SUCCESS;
}

// One narrow line at row y, widened into a block that lives for the call.
static void App_Line(App *app, const char *text, int y) {
  uint32_t n = STRLEN(text);
  AECHAR *wide = (AECHAR *)MALLOC(2 * n + 2);
  if (wide == NULL) return;
  STRTOWSTR(text, wide, (int)(2 * n + 2));
  IDISPLAY_DrawText(app->head.display, AEE_FONT_NORMAL, wide, -1, 0, y, NULL, IDF_TEXT_TRANSPARENT);
  FREE(wide);
}

static void App_Paint(App *app) {
  AEERect all = {0, 0, app->width, app->height};
  char count[32];
  IDISPLAY_DrawRect(app->head.display, &all, RGB_NONE, RGB_WHITE, IDF_RECT_FILL);
  App_Line(app, "@TITLE@", 0);
  SPRINTF(count, "keys: %u", (unsigned)app->keys);
  App_Line(app, count, APP_LINE_HEIGHT);
  IDISPLAY_UpdateEx(app->head.display, TRUE);
}

static boolean App_HandleEvent(void *po, AEEEvent evt, uint16_t wParam, uint32_t dwParam) {
  App *app = (App *)po;
  AEEDeviceInfo info;
  (void)dwParam;
  switch (evt) {
    case EVT_APP_START:
      ISHELL_GetDeviceInfo(app->head.shell, &info);
      app->width = (int16_t)info.cxScreen;
      app->height = (int16_t)info.cyScreen;
      DBGPRINTF("@NAME@: started on a %dx%d screen", app->width, app->height);
      App_Paint(app);
      return TRUE;
    case EVT_APP_STOP:
      DBGPRINTF("@NAME@: stopped after %u keys", (unsigned)app->keys);
      return TRUE;
    case EVT_KEY:
      app->keys++;
      DBGPRINTF("@NAME@: key 0x%04X, %u so far", (unsigned)wParam, (unsigned)app->keys);
      App_Paint(app);
      return TRUE;
    default:
      return FALSE;
  }
}
)";

// The class here and APP_CLSID in kSource come from the same @CLASS@ value. App's create function
// refuses any other class, so a user who edits one must edit the other.
const char kAppFile[] = R"(# The app file: the class the module makes, and the window's title.
class = @CLASS@
title = @TITLE@
)";

// The texts must match App_Paint's: the count is 0 after the start, and the one key sent makes it
// 1.
const char kScenario[] = R"(# @TITLE@ started, painted, a key counted, stopped; run by ctest, or:
#   handset run BUILD/@NAME@.so --script @NAME@.scenario --heap-report
expect drawn "@TITLE@"
expect drawn "keys: 0"
key select
wait drawn "keys: 1"
stop
)";

// Makes one pass from left to right and does not look again at what it put in, so a value that
// held a marker would stay as it is. An '@' that begins none of the three markers is copied like
// any other character.
std::string fill(const std::string& text, const std::string& name, const std::string& cls,
                 const std::string& title) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // compare() clamps the length at the end of text, so a marker cut off there is unequal rather
    // than read past the end.
    auto is = [&](const char* word) { return text.compare(i, std::strlen(word), word) == 0; };
    if (is("@NAME@")) {
      out += name;
      // The steps are the markers' own lengths: 6 for @NAME@, 7 for the other two.
      i += 6;
    } else if (is("@CLASS@")) {
      out += cls;
      i += 7;
    } else if (is("@TITLE@")) {
      out += title;
      i += 7;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

// The first broken rule is the one reported. The empty name must be caught before name[0] is
// looked at; 32 characters pass and 33 do not.
std::string appletNameProblem(const std::string& name) {
  if (name.empty()) return "missing NAME (handset new NAME [DIR])";
  if (name.size() > 32) return "'" + name + "' is longer than 32 characters";
  // The cast matters: isalpha and isalnum are undefined for a negative char, which a byte above
  // 127 can be.
  if (!std::isalpha(static_cast<unsigned char>(name[0])))
    return "'" + name + "' does not begin with a letter";
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      return "'" + name + "' has a '" + std::string(1, c) +
             "': a name is letters, digits and '_' (it names the module file and the target)";
  return "";
}

unsigned skeletonClass(const std::string& name) {
  uint32_t h = 2166136261u;  // FNV-1a
  // The product wraps at 32 bits, as the hash intends. For the name "a" the hash is 0xE40C292C;
  // its low 12 bits, 0x92C, give class 0x692C.
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return 0x6000u + (h & 0xFFFu);
}

// The name is checked before the disk is touched. A bad name or folder returns kBadArgs, and a
// file that cannot be written returns kFailed.
int newApplet(const std::string& name, const std::string& dirGiven) {
  if (const std::string why = appletNameProblem(name); !why.empty()) {
    say("new: " + why);
    return kBadArgs;
  }
  const std::filesystem::path dir(dirGiven.empty() ? name : dirGiven);
  std::error_code ec;
  // An existing folder is accepted when empty and used as it is; otherwise the folder is made
  // together with any missing parents.
  if (std::filesystem::exists(dir, ec)) {
    if (!std::filesystem::is_directory(dir, ec)) {
      say("new: " + dir.string() + ": a file, not a folder");
      return kBadArgs;
    }
    if (!std::filesystem::is_empty(dir, ec)) {
      say("new: " + dir.string() + ": not empty (nothing is written over; name a new folder)");
      return kBadArgs;
    }
  } else if (!std::filesystem::create_directories(dir, ec)) {
    say("new: cannot make " + dir.string() + ": " + ec.message());
    return kBadArgs;
  }
  char cls[16];
  // The same text goes into the source, the app file and the message, for example 0x692C.
  std::snprintf(cls, sizeof cls, "0x%04X", skeletonClass(name));
  std::string title = name;
  // The name check has already ensured a first letter, so title[0] exists: hello becomes Hello,
  // and my_app becomes My_app.
  title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  const struct {
    std::string file;
    const char* text;
  } files[] = {{"CMakeLists.txt", kCMakeLists},
               {name + ".cpp", kSource},
               {name + ".app", kAppFile},
               {name + ".scenario", kScenario}};
  for (const auto& f : files) {
    const std::filesystem::path path = dir / f.file;
    // Binary mode keeps the templates' line ends as they are.
    std::ofstream out(path, std::ios::binary);
    out << fill(f.text, name, cls, title);
    // Closed before the test, because buffered text may reach the disk only now; a full disk would
    // otherwise go unnoticed until the destructor, which reports nothing.
    out.close();
    if (!out) {
      say("new: cannot write " + path.string());
      return kFailed;
    }
  }
  std::cout << "new: " << name << " (class " << cls << ") in " << dir.string()
            << ": CMakeLists.txt, " << name << ".cpp, " << name << ".app, " << name << ".scenario\n"
            << "build it: cmake -S " << dir.string() << " -B " << dir.string()
            << "/build -DCMAKE_PREFIX_PATH=PREFIX && cmake --build " << dir.string()
            << "/build && ctest --test-dir " << dir.string() << "/build\n";
  return kOk;
}

}  // namespace sim::cli
