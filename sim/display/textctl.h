// The text input control: a multi-line editor with frame, title, cursor and
// multi-tap keypad entry, drawn on the screen over the applet.
#pragma once

namespace sim {
class Shell;

// How long a multi-tap character stays pending after the last press of its key;
// a pause this long commits it.
constexpr int kTextCtlTapPauseMs = 1000;

// Registers the text control class (AEECLSID_TEXTCTL) with the shell.
void registerTextCtlClass(Shell& shell);
}  // namespace sim
