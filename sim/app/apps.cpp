// The app list and the search for module files, kept apart from loading so
// the command line and a window front end resolve apps the same way.
#include "app/apps.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace sim {

// Finds an app by name or module file name in a fixed table, then turns its entry into paths where
// the module may lie. findModule tries the paths from moduleCandidates, which starts from
// programDir, and returns the first readable one.
const std::vector<AppInfo>& appList() {
  static const std::vector<AppInfo> apps = {
      {"quillet", "quillet.so", 0x5005},
      {"pellmoor", "pellmoor.so", 0x5017},
  };
  return apps;
}

const AppInfo* findApp(const std::string& name) {
  // Iterating by reference matters: the returned pointer leads into the static list and so stays
  // valid for the rest of the run.
  for (const AppInfo& app : appList())
    if (app.name == name) return &app;
  return nullptr;
}

const AppInfo* findAppByModule(const std::string& fileName) {
  for (const AppInfo& app : appList())
    if (app.module == fileName) return &app;
  return nullptr;
}

std::string programDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::vector<std::string> moduleCandidates(const AppInfo& app) {
  std::vector<std::string> places;
  std::string dir = programDir();
  if (!dir.empty()) {
    // With the program in /b/handset, quillet gives /b/quillet/quillet.so. The ".." is folded in
    // the text alone, without asking the file system.
    places.push_back(
        (std::filesystem::path(dir) / ".." / app.name / app.module).lexically_normal().string());
    places.push_back((std::filesystem::path(dir) / app.module).string());
  }
  if (const char* env = std::getenv("HANDSET_MODULE_DIR"); env != nullptr && *env != '\0')
    places.push_back((std::filesystem::path(env) / app.module).string());
  return places;
}

std::optional<std::string> findModule(const AppInfo& app, std::string* looked) {
  std::vector<std::string> places = moduleCandidates(app);
  std::string list;
  for (const std::string& place : places) {
    if (::access(place.c_str(), R_OK) == 0) return place;
    if (!list.empty()) list += ", ";
    list += place;
  }
  // Tells the user of a place that was never tried, since an unset variable adds no candidate.
  if (std::getenv("HANDSET_MODULE_DIR") == nullptr) {
    if (!list.empty()) list += "; ";
    list += "HANDSET_MODULE_DIR is not set";
  }
  if (looked != nullptr) *looked = list;
  return std::nullopt;
}

}  // namespace sim
