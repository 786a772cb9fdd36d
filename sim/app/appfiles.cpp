// App files and the folders they are looked for in. Kept apart from loading
// so the command line and a window front end resolve apps the same way.
#include "app/appfiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "core/files.h"
#include "core/suggest.h"
#include "core/utf8.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// Carriage returns count as blanks because getline leaves them on lines ended by CR LF. Text made
// of blanks alone must return early: substr throws when its start is npos.
std::string appTrim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Decimal, or hex after 0x; nothing else, no sign, at most max.
bool appNumber(const std::string& s, uint64_t max, uint64_t* v) {
  // A bare "0x" is too short to count as hex, so it is read as decimal and refused for its x.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string digits = hex ? s.substr(2) : s;
  // strtoull alone would skip leading blanks, take a sign and stop quietly at the first odd
  // character, so each character is checked beforehand.
  if (digits.empty() ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  // strtoull sets errno on overflow but does not clear it on success; an ERANGE left from earlier
  // would refuse a good number.
  errno = 0;
  const unsigned long long n = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno == ERANGE || n > max) return false;
  *v = n;
  return true;
}

#ifdef __EMSCRIPTEN__
// handset.js's folder (sim/core/node.js).
extern "C" int handset_program_dir(char* out, int size);

fs::path appProgramDir() {
  char dir[4096];
  handset_program_dir(dir, sizeof dir);
  return fs::path(dir);
}
#else
// An unreadable link gives an empty path, which appFolders takes as the sign to offer the
// environment's folders alone.
fs::path appProgramDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}
#endif

}  // namespace

// Splits at the first x, so "240x320" gives 240 and 320. Both outputs are written only once both
// parts have passed.
bool parseScreenSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  uint64_t w = 0, h = 0;
  // The digits-only test comes first because appNumber would also take hex: "10x0x20" would
  // otherwise pass as 10 by 32.
  auto part = [](const std::string& p, uint64_t* v) {
    return p.find_first_not_of("0123456789") == std::string::npos && appNumber(p, 4096, v) &&
           *v > 0;
  };
  if (x == std::string::npos || !part(text.substr(0, x), &w) || !part(text.substr(x + 1), &h))
    return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// Hands each pair to take in file order; an empty answer accepts it, other text becomes the error
// for that line. Pairs before a bad line have been taken by then, so a caller must drop what it
// gathered when this returns false.
bool readSettingLines(const std::string& path, const std::string& text,
                      const std::vector<std::string>& keys, const SettingTaker& take,
                      std::string* error, int* lines) {
  std::string known;
  for (const std::string& k : keys) known += (known.empty() ? "" : ", ") + k;
  std::map<std::string, int> seen;  // key -> its line
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Left in place, the byte order mark would become part of the first key, which would then be
  // unknown.
  std::istringstream in(text.compare(0, kBom.size(), kBom) == 0 ? text.substr(kBom.size()) : text);
  std::string raw;
  int line = 0;
  auto fail = [&](const std::string& what) {
    *error = path + ":" + std::to_string(line) + ": " + what;
    return false;
  };
  while (std::getline(in, raw)) {
    ++line;
    const std::string l = appTrim(raw);
    if (l.empty() || l[0] == '#') continue;
    // Only the first equals sign splits the line, so "title = a=b" has the value "a=b".
    const size_t eq = l.find('=');
    if (eq == std::string::npos) return fail("'" + l + "' is not key = value");
    const std::string key = appTrim(l.substr(0, eq));
    const std::string value = appTrim(l.substr(eq + 1));
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      return fail("unknown key '" + key + "' (" + known + ")");
    // emplace leaves an existing entry alone, so the message can name the line where the key first
    // stood.
    if (auto [it, fresh] = seen.emplace(key, line); !fresh)
      return fail(key + " given again (first on line " + std::to_string(it->second) + ")");
    if (std::string why = take(key, value); !why.empty()) return fail(why);
  }
  *lines = line == 0 ? 1 : line;
  return true;
}

// Everything is gathered in a local record and moved out at the end, so *app stays untouched on
// failure.
bool parseAppFile(const std::string& path, const std::string& text, AppInfo* app,
                  std::string* error) {
  AppInfo out;
  // The name and module come from the path alone: "apps/clock.app" gives the name "clock" and the
  // module "apps/clock.so".
  out.file = path;
  out.name = fs::path(path).stem().string();
  out.module = (fs::path(path).parent_path() / (out.name + ".so")).string();
  auto take = [&](const std::string& key, const std::string& value) -> std::string {
    if (key == "class") {
      uint64_t v;
      // v holds a number only after appNumber succeeds, so the test for zero must come second.
      // Zero is refused because it stands for "no class line" in the check after reading.
      if (!appNumber(value, 0xFFFFFFFFu, &v) || v == 0)
        return "class '" + value + "' is not a class identifier (hex 0x... or decimal, not 0)";
      out.cls = static_cast<AEECLSID>(v);
    } else if (key == "title") {
      if (value.empty()) return "title is empty";
      if (printableUtf8(value) != value)
        return "title '" + printableUtf8(value) +
               "' is not UTF-8 text (a control character or a malformed byte)";
      out.title = value;
    } else if (!parseScreenSize(value, &out.screenWidth, &out.screenHeight)) {
      return "screen '" + value + "' is not WxH with sizes from 1 to 4096";
    }
    return {};
  };
  int lines = 0;
  // This list is what lets take treat a key that is neither class nor title as screen; a key added
  // here needs its own branch there.
  if (!readSettingLines(path, text, {"class", "title", "screen"}, take, error, &lines))
    return false;
  if (out.cls == 0) {
    *error = path + ":" + std::to_string(lines) + ": no class line (class = 0x... is required)";
    return false;
  }
  *app = std::move(out);
  return true;
}

bool readSettingsFile(const std::string& path, std::string* text, std::string* error) {
  // A few lines of settings: a FIFO would wait for a writer and a device
  // could be endless, so only a regular file of reasonable size is read.
  constexpr uint64_t kMaxSettingsFile = 64 * 1024;
  uint64_t size = 0;
  std::string why = notRegularFile(path, &size);
  if (why.empty() && size > kMaxSettingsFile) why = "larger than 64 KiB";
  if (!why.empty()) {
    *error = path + ": cannot read: " + why;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  text->assign(static_cast<size_t>(size), '\0');
  // The file may have shrunk since it was measured, so the text is cut to the bytes that arrived;
  // anything added beyond the measured size is not read.
  in.read(text->data(), static_cast<std::streamsize>(size));
  text->resize(static_cast<size_t>(in.gcount()));
  return true;
}

bool readAppFile(const std::string& path, AppInfo* app, std::string* error) {
  std::string text;
  return readSettingsFile(path, &text, error) && parseAppFile(path, text, app, error);
}

// The order is the order of precedence: HANDSET_APP_PATH, then the lines of handset.app-path
// beside the program, then the installed folder. A program in /opt/bin gets /opt/lib/handset/apps
// last.
std::vector<std::string> appFolders() {
  std::vector<std::string> folders;
  if (const char* env = std::getenv("HANDSET_APP_PATH"); env != nullptr) {
    std::istringstream in(env);
    std::string folder;
    while (std::getline(in, folder, ':'))
      if (!folder.empty()) folders.push_back(folder);
  }
  const fs::path dir = appProgramDir();
  if (dir.empty()) return folders;
  std::ifstream build(dir / "handset.app-path");
  for (std::string folder; std::getline(build, folder);)
    if (!folder.empty()) folders.push_back(folder);
  folders.push_back((dir.parent_path() / "lib" / "handset" / "apps").string());
  return folders;
}

// When several folders hold a file of the same stem, the earliest folder wins. A folder that
// cannot be opened sets ec and yields no entries.
std::vector<std::string> folderFiles(const std::string& extension) {
  std::vector<std::string> out;
  std::set<std::string> names;
  for (const std::string& folder : appFolders()) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == extension) files.push_back(e.path());
    // Directory order is unspecified; sorting makes the result repeatable within each folder.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files)
      if (names.insert(file.stem().string()).second) out.push_back(file.string());
  }
  return out;
}

// On a miss, *looked lists the folders tried, for the caller's message; it stays empty when there
// were none.
std::string folderFile(const std::string& name, const std::string& extension, std::string* looked) {
  looked->clear();
  for (const std::string& folder : appFolders()) {
    const fs::path file = fs::path(folder) / (name + extension);
    if (::access(file.c_str(), F_OK) == 0) return file.string();
    *looked += (looked->empty() ? "" : ", ") + folder;
  }
  return std::string();
}

// Duplicates are dropped before any file is read, so a broken file in an earlier folder still
// hides a good one of that name further on, and shows up among the errors.
AppSearch findApps() {
  AppSearch found;
  for (const std::string& file : folderFiles(".app")) {
    AppInfo app;
    std::string why;
    if (readAppFile(file, &app, &why))
      found.apps.push_back(std::move(app));
    else
      found.errors.push_back(why);
  }
  // The files came sorted folder by folder, so the joined list needs its own sort by name.
  std::sort(found.apps.begin(), found.apps.end(),
            [](const AppInfo& a, const AppInfo& b) { return a.name < b.name; });
  return found;
}

AppLookup findApp(const std::string& name, AppInfo* app, std::string* error) {
  std::string looked;
  const std::string file = folderFile(name, ".app", &looked);
  // The first file found settles the lookup: if it cannot be read or parsed the answer is kBad,
  // and later folders are not tried.
  if (!file.empty()) return readAppFile(file, app, error) ? AppLookup::kFound : AppLookup::kBad;
  std::vector<std::string> names;
  for (const AppInfo& known : findApps().apps) names.push_back(known.name);
  *error = "unknown app '" + name + "'" + didYouMean(name, names) + ": no " + name + ".app in " +
           (looked.empty() ? std::string("any folder") : looked) +
           " (set HANDSET_APP_PATH, or give a module path)";
  return AppLookup::kMissing;
}

}  // namespace sim
