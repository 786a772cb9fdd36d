// A window manager's close, for the tests under Xvfb: kept apart from the
// other tests so that Xlib's names (Window, None, Status) stay out of them.
#pragma once

#include <chrono>
#include <string>

namespace wmclose {

// Waits (up to bound) for a shown top-level window on display whose name
// has part in it, and asks it to close with WM_DELETE_WINDOW, as a window
// manager's close button does. False when no such window came.
bool closeWindowNamed(const std::string& display, const std::string& part,
                      std::chrono::seconds bound);

}  // namespace wmclose
