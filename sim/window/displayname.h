// Why a window cannot be opened, said as which display and why: the display
// named by DISPLAY or WAYLAND_DISPLAY, and what its socket answered, since
// the window library's own word for it ("x11 not available") names neither.
#pragma once

#include <string>

namespace sim {

// What stands between this program and the X display named display
// (DISPLAY's value: [HOST]:N[.S]): a name that is no display name, or a local
// socket that nothing listens on. "" when the display's socket answers, or it
// is on another host (which is not probed).
std::string x11DisplayProblem(const std::string& display,
                              const std::string& socketDir = "/tmp/.X11-unix");

// The same for the Wayland display name (WAYLAND_DISPLAY's value), a socket
// in runtimeDir (XDG_RUNTIME_DIR; nullptr when unset) unless it is a path.
std::string waylandDisplayProblem(const std::string& name, const char* runtimeDir);

// The message for a window that could not be opened: each display tried
// (Wayland first, as the window library tries them), with what is wrong with
// it, or, when no probe found anything wrong (the socket answered, or the
// display is on another host), what the window library said.
// display and wayland are the variables' values (nullptr or "" when unset).
std::string displayFailure(const char* display, const char* wayland, const char* runtimeDir,
                           const std::string& libraryError);

}  // namespace sim
