// The apps the simulator knows: app files (NAME.app beside NAME.so) found in
// the build's module folders, the install prefix and HANDSET_APP_PATH.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "aee_types.h"

namespace sim {

// One app file, `key = value` a line ('#' starts a comment line):
//   class = 0x5005        required; hex 0x... or decimal, not 0
//   title = Quillet       optional; the window's title
//   screen = 176x220      optional; the screen unless --screen says otherwise
struct AppInfo {
  std::string name;    // the app file's name without .app: quillet
  std::string file;    // the app file's path
  std::string module;  // NAME.so beside it
  AEECLSID cls = 0;
  std::string title;                      // empty when not given
  int screenWidth = 0, screenHeight = 0;  // 0 when not given
};

// Reads an app file at path (its text in text); false with "FILE:LINE: what"
// in *error for a bad line, an unknown or repeated key, or no class.
bool parseAppFile(const std::string& path, const std::string& text, AppInfo* app,
                  std::string* error);
bool readAppFile(const std::string& path, AppInfo* app, std::string* error);

// The text of a small settings file (an app or device file): only a regular
// file of at most 64 KiB is read, never a FIFO or a device that could wait or
// run on without end. False with "FILE: cannot read: why" in *error.
bool readSettingsFile(const std::string& path, std::string* text, std::string* error);

// The lines of a settings file's text (an app or a device file): `key = value`,
// blank lines and '#' comment lines skipped, and a UTF-8 byte order mark at
// the start, as some editors write one. Each key is one of keys and given
// once; take(key, value) keeps the value, or says what is wrong with it.
// False with "FILE:LINE: what" in *error at the first fault. *lines: how many
// lines there were (at least 1, so a fault of the whole file names line 1).
using SettingTaker = std::function<std::string(const std::string& key, const std::string& value)>;
bool readSettingLines(const std::string& path, const std::string& text,
                      const std::vector<std::string>& keys, const SettingTaker& take,
                      std::string* error, int* lines);

// "WxH" with sizes from 1 to 4096.
bool parseScreenSize(const std::string& text, int* width, int* height);

// The folders searched, in order: those of HANDSET_APP_PATH (colon-separated,
// empty entries skipped), the build's module folders (listed in
// handset.app-path beside a handset in its build tree), and the install
// prefix's lib/handset/apps (beside the program's bin/).
std::vector<std::string> appFolders();

// The files of the folders above with extension (".app", ".device"), a name
// once: the first folder holding it wins; by name within a folder.
std::vector<std::string> folderFiles(const std::string& extension);
// The first folder's file called name + extension; empty when no folder
// holds one, and then *looked lists the folders (empty: there were none).
std::string folderFile(const std::string& name, const std::string& extension, std::string* looked);

struct AppSearch {
  std::vector<AppInfo> apps;        // by name; the first folder with a name wins
  std::vector<std::string> errors;  // bad app files, one message each
};
AppSearch findApps();

// The app called name, from the first folder holding name.app. kMissing when
// none does (*error then lists the folders), kBad when that file is bad.
enum class AppLookup { kFound, kMissing, kBad };
AppLookup findApp(const std::string& name, AppInfo* app, std::string* error);

}  // namespace sim
