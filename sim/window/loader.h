// Opens the window module beside the handset program, only when a window is
// to be shown: a headless run never loads it, nor SDL.
#pragma once

#include <memory>
#include <string>

#include "window/frontend.h"

namespace sim {

// The front end over app, opened on the display; nullptr with *error saying
// why (the window is not part of this build, its module cannot be loaded, or
// there is no display).
std::unique_ptr<WindowFrontEnd> openWindow(App& app, const WindowOptions& options,
                                           std::string* error);

}  // namespace sim
