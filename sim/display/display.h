// The display subsystem's classes as the shell makes them: the display and
// the text input control, both over one screen the caller owns.
#pragma once

namespace sim {
class Screen;
class Shell;
// Registers the display (AEECLSID_DISPLAY) and text control
// (AEECLSID_TEXTCTL) classes with the shell; what they make draws on screen,
// which must outlive the shell's use of them.
void registerDisplayClasses(Shell& shell, Screen& screen);
}  // namespace sim
