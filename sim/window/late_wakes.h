// X11 only: a wake-up SDL sent to the window just before it closed must not
// end the program when the server answers it with BadWindow.
#pragma once

struct SDL_Window;

namespace sim {

// SDL wakes a thread sleeping in SDL_WaitEventTimeout, when another thread
// pushes an event, by sending the window an X event over a connection of its
// own that it never reads. A wake sent just before the window is destroyed
// can reach the server after the destroy (the server takes its clients in its
// own order, more so on a busy machine); the BadWindow it answers is read
// only when SDL closes that connection at SDL_Quit, and Xlib's default
// handler then ends the process with status 1. From lateWakesStart to
// lateWakesDone that one error, X_SendEvent to the window named by
// lateWakesFor, is passed over; every other error goes to the handler there
// was before. Does nothing when SDL is not to run on X11.
//
// Before SDL starts its video: SDL keeps the handler it finds and puts it back
// before it closes its connections, which is when the error is read.
void lateWakesStart();
// Once the window is made: the window whose late wakes are passed over.
void lateWakesFor(SDL_Window* window);
// After SDL_Quit: the handler there was before is back.
void lateWakesDone();

}  // namespace sim
