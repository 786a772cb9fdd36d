// Registration of the display subsystem's classes, so the core's shell needs
// to know nothing of a screen.
#include "display/display.h"

#include "display/screen.h"
#include "display/textctl.h"

namespace sim {

void registerDisplayClasses(Shell& shell, Screen& screen) {
  registerDisplayClass(shell, screen);
  registerTextCtlClass(shell, screen);
}

}  // namespace sim
