// Finds handset-window.so beside the program (or in the installed lib/handset/
// folder) and opens it. The module stays loaded until the program exits: SDL
// keeps threads and handlers of its own that must not outlive its code.
#include "window/loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace sim {
#if HANDSET_WINDOW_BUILT
namespace {

constexpr const char* kModuleName = "handset-window.so";

std::filesystem::path programFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

void* loadModule(std::string* error) {
  std::filesystem::path folder = programFolder();
  std::filesystem::path candidates[] = {folder / kModuleName,
                                        folder.parent_path() / "lib" / "handset" / kModuleName};
  for (const std::filesystem::path& path : candidates) {
    if (!std::filesystem::exists(path)) continue;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* why = dlerror();
    *error =
        "cannot load the window module " + path.string() + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  *error = std::string("the window module ") + kModuleName + " is not beside " + folder.string() +
           " (run headless with --script or --headless)";
  return nullptr;
}

}  // namespace
#endif

std::unique_ptr<WindowFrontEnd> openWindow(App& app, const WindowOptions& options,
                                           std::string* error) {
#if !HANDSET_WINDOW_BUILT
  (void)app;
  (void)options;
  *error =
      "the window is not part of this build (built with -DHANDSET_WINDOW=OFF); run headless with "
      "--script or --headless";
  return nullptr;
#else
  static void* handle = nullptr;  // kept until exit, see above
  if (!handle && !(handle = loadModule(error))) return nullptr;
  auto create = reinterpret_cast<HandsetWindowCreateFn>(dlsym(handle, "handsetWindowCreate"));
  if (!create) {
    *error = std::string("the window module has no entry handsetWindowCreate");
    return nullptr;
  }
  std::unique_ptr<WindowFrontEnd> window(create(app, options));
  if (!window->open(error)) return nullptr;
  return window;
#endif
}

}  // namespace sim
