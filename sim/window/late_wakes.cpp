// The X error handler that passes over a wake-up sent to a window already
// gone. libX11 is not linked: SDL loads it, and it is looked up only when SDL
// runs on X11.
#include "window/late_wakes.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && __has_include(<X11/Xlib.h>) && __has_include(<X11/Xproto.h>)
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#define HANDSET_LATE_WAKES 1
#endif

namespace sim {

#ifdef HANDSET_LATE_WAKES

namespace {

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);

// Process-wide, as Xlib's handler is.
void* x11Library = nullptr;
SetErrorHandler setHandler = nullptr;
XErrorHandler previous = nullptr;
unsigned long windowId = 0;

int passOverLateWake(Display* display, XErrorEvent* e) {
  if (e->error_code == BadWindow && e->request_code == X_SendEvent && e->resourceid == windowId)
    return 0;
  return previous != nullptr ? previous(display, e) : 0;
}

}  // namespace

void lateWakesStart() {
  if (setHandler != nullptr) return;
  const char* drivers = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (drivers == nullptr || SDL_strstr(drivers, "x11") == nullptr) return;
  x11Library = SDL_LoadObject("libX11.so.6");
  if (x11Library == nullptr) return;
  setHandler = reinterpret_cast<SetErrorHandler>(SDL_LoadFunction(x11Library, "XSetErrorHandler"));
  if (setHandler == nullptr) {
    SDL_UnloadObject(x11Library);
    x11Library = nullptr;
    return;
  }
  previous = setHandler(passOverLateWake);
}

void lateWakesFor(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (setHandler != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE &&
      info.subsystem == SDL_SYSWM_X11)
    windowId = info.info.x11.window;
}

void lateWakesDone() {
  if (setHandler == nullptr) return;
  setHandler(previous);
  SDL_UnloadObject(x11Library);
  x11Library = nullptr;
  setHandler = nullptr;
  previous = nullptr;
  windowId = 0;
}

#else

void lateWakesStart() {}
void lateWakesFor(SDL_Window*) {}
void lateWakesDone() {}

#endif

}  // namespace sim
