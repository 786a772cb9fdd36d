// The text input control: a multi-line editor with frame, title, cursor and
// multi-tap keypad entry, drawn on the screen over the applet.
#pragma once

namespace sim {
class Screen;
class Shell;

// How long a multi-tap character stays pending after the last press of its key;
// a pause this long commits it.
constexpr int kTextCtlTapPauseMs = 1000;

// Registers the text control class (AEECLSID_TEXTCTL) with the shell: its
// controls draw on screen, which must outlive the shell's use of the class.
void registerTextCtlClass(Shell& shell, Screen& screen);

// Whether a text control made through shell is open: not released yet, and
// not left behind by a module that has gone. O(live controls).
bool textCtlOpen(const Shell& shell);
}  // namespace sim
