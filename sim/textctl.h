// The text input control: a multi-line editor with frame, title, cursor and
// multi-tap keypad entry, drawn on the screen over the applet.
#pragma once

namespace sim {
class Shell;
// Registers the text control class (AEECLSID_TEXTCTL) with the shell.
void registerTextCtlClass(Shell& shell);
}  // namespace sim
