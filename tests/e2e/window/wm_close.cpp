/*
 * Polls the X server for a viewable top-level window by name and sends it a WM_DELETE_WINDOW
 * client message. closeWindowNamed owns the display connection and runs findShown on it every 20
 * ms until a window turns up or the bound has passed; the connection is closed on both outcomes.
 */
#include "wm_close.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

namespace wmclose {

namespace {

// The shown top-level window whose name has part; 0 while there is none.
Window findShown(Display* d, const std::string& part) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XTextProperty name{};
    if (XGetWMName(d, children[i], &name) == 0 || name.value == nullptr) continue;
    const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
    // The bytes were copied into text first, as XGetWMName hands over a buffer that its caller
    // must free.
    XFree(name.value);
    XWindowAttributes a{};
    if (text.find(part) != std::string::npos && XGetWindowAttributes(d, children[i], &a) != 0 &&
        a.map_state == IsViewable)
      found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

bool closeWindowNamed(const std::string& display, const std::string& part,
                      std::chrono::seconds bound) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const auto until = std::chrono::steady_clock::now() + bound;
  Window w = 0;
  // The search comes before the look at the clock, so a bound of 0 s still gets one try.
  while ((w = findShown(d, part)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (w != 0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return w != 0;
}

}  // namespace wmclose
