// The known apps (name, module file, class) and where their module files are
// found: beside the handset program's build tree, or in HANDSET_MODULE_DIR.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "aee_types.h"

namespace sim {

struct AppInfo {
  std::string name;    // quillet
  std::string module;  // quillet.so
  AEECLSID cls;
};

const std::vector<AppInfo>& appList();
const AppInfo* findApp(const std::string& name);
// The app whose module file has this base name (quillet.so), if any.
const AppInfo* findAppByModule(const std::string& fileName);

// Directory of the running program (from /proc/self/exe); empty when unknown.
std::string programDir();

// The places an app's module is looked for, in order: <programDir>/../<name>/<name>.so,
// <programDir>/<name>.so, $HANDSET_MODULE_DIR/<name>.so (when set).
std::vector<std::string> moduleCandidates(const AppInfo& app);
// The first candidate that exists, or nothing; *looked lists every place tried.
std::optional<std::string> findModule(const AppInfo& app, std::string* looked);

}  // namespace sim
