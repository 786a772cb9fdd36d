// SDL window over the headless core: desktop keys, text input and keypad
// clicks become events posted to the app's loop; the last frame is shown.
#include "window/window.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "aee_web.h"
#include "app/app.h"
#include "app/launcher.h"
#include "app/watcher.h"
#include "core/trace.h"
#include "core/utf8.h"
#include "script/recorder.h"
#include "window/displayname.h"
#include "window/inspector.h"
#include "window/keypad.h"
#include "window/late_wakes.h"
#include "window/panel.h"
#include "window/utf16.h"

namespace sim {

namespace {

// The widest and tallest window drawn (the text panels' canvas limit).
constexpr int kMaxWindowSide = 4096;

struct SdlWindowDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct SdlRendererDeleter {
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct SdlTextureDeleter {
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

constexpr uint32_t kBlank = 0x00FFFFFF;  // the screen before the applet's first frame
constexpr int kConsoleRows = 8;          // lines the console pane shows
constexpr int kEventRows = 8;            // event lines the inspector pane shows

// Notes and the console are drawn at window pixels, a little larger as the
// window is scaled up, never smaller than the handset's own text.
int panelFontSize(int fontSize, int scale) { return std::max(fontSize, fontSize * scale * 3 / 4); }

// What a desktop key does: press a keypad button (named as the keypad names
// it), or one of the window's own tools.
enum class DeskAction {
  Button,
  Help,
  ClockPause,
  ClockStep,
  Inspector,
  EventsPause,
  EventsFilter,
  NetOffline,
  NetFailNext,
  NetRate,
  NetLatency,
};

struct DeskKey {
  SDL_Keycode sym;
  bool shift;
  DeskAction action;
  const char* button;  // for DeskAction::Button
  const char* keys;    // the help overlay's names for the key; nullptr: said with another row
  const char* help;
};

// The window's keys, read by the key handling and the help overlay alike.
// Digits, '*' and '#' come as text instead, so that they can also be typed
// into an editor; so does '?', which shows the help as F1 does.
const DeskKey kDeskKeys[] = {
    {SDLK_UP, false, DeskAction::Button, "up", "arrows", "up, down, left, right"},
    {SDLK_DOWN, false, DeskAction::Button, "down", nullptr, nullptr},
    {SDLK_LEFT, false, DeskAction::Button, "left", nullptr, nullptr},
    {SDLK_RIGHT, false, DeskAction::Button, "right", nullptr, nullptr},
    {SDLK_RETURN, false, DeskAction::Button, "select", "Enter", "select"},
    {SDLK_KP_ENTER, false, DeskAction::Button, "select", nullptr, nullptr},
    {SDLK_BACKSPACE, false, DeskAction::Button, "clr", "Backspace", "clr"},
    {SDLK_F1, false, DeskAction::Help, nullptr, "F1, ?", "show or hide this help"},
    {SDLK_F3, false, DeskAction::Button, "suspend", "F3", "suspend"},
    {SDLK_F4, false, DeskAction::Button, "resume", "F4", "resume"},
    {SDLK_ESCAPE, false, DeskAction::Button, "stop", "Esc", "stop"},
    {SDLK_F5, false, DeskAction::Button, "start", "F5", "load the module again and start it"},
    {SDLK_F6, false, DeskAction::ClockPause, nullptr, "F6", "pause or run the loop's clock"},
    {SDLK_F7, false, DeskAction::ClockStep, nullptr, "F7", "paused: step to the next timer"},
    {SDLK_F8, false, DeskAction::Inspector, nullptr, "F8", "show or hide heap, network, events"},
    {SDLK_F8, true, DeskAction::EventsPause, nullptr, "Shift+F8", "pause or go on with events"},
    {SDLK_TAB, false, DeskAction::EventsFilter, nullptr, "Tab",
     "events of all, HandleEvent, or one interface"},
    {SDLK_F9, false, DeskAction::Button, "console", "F9", "show or hide the console"},
    {SDLK_F10, false, DeskAction::NetOffline, nullptr, "F10", "network offline or online"},
    {SDLK_F10, true, DeskAction::NetRate, nullptr, "Shift+F10", "next receive rate cap"},
    {SDLK_F11, false, DeskAction::NetFailNext, nullptr, "F11", "next request fails: next code"},
    {SDLK_F11, true, DeskAction::NetLatency, nullptr, "Shift+F11", "next added latency"},
    {SDLK_F12, false, DeskAction::Button, "screenshot", "F12", "screenshot of the screen"},
};

const DeskKey* deskKey(SDL_Keycode sym, uint16_t mod) {
  const bool shift = (mod & KMOD_SHIFT) != 0;
  for (const DeskKey& k : kDeskKeys)
    if (k.sym == sym && k.shift == shift) return &k;
  // Shift with a key that has no shifted use does what the key does.
  for (const DeskKey& k : kDeskKeys)
    if (k.sym == sym && !k.shift) return &k;
  return nullptr;
}

// What F11, Shift+F10 and Shift+F11 go through, a press at a time.
constexpr int kFailCodes[] = {
    0, 503, 404, WEBCODE_HOSTNOTFOUND, WEBCODE_REFUSED, WEBCODE_TIMEOUT, WEBCODE_RESET};
constexpr long kRates[] = {0, 100000, 20000, 5000, 1000};
constexpr int kLatencies[] = {0, 200, 1000, 3000};

template <typename T, size_t N>
T nextOf(const T (&values)[N], T now) {
  for (size_t i = 0; i < N; ++i)
    if (values[i] == now) return values[(i + 1) % N];
  return values[0];
}

// SDL falls back to drivers that show nothing (offscreen, dummy) when no
// display answers; a user would get an invisible window. Unless SDL_VIDEODRIVER
// names a driver (tests name offscreen), only the desktop's own are tried.
bool chooseVideoDriver(std::string* why) {
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (chosen != nullptr && *chosen != '\0') return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  const bool hasWayland = wayland != nullptr && *wayland != '\0';
  const bool hasX11 = x11 != nullptr && *x11 != '\0';
  if (!hasWayland && !hasX11) {
    *why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  // Over the environment: an SDL_VIDEODRIVER set but empty would otherwise
  // win, and let SDL fall back to a driver that shows nothing.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER,
                          hasWayland && hasX11 ? "wayland,x11"
                          : hasWayland         ? "wayland"
                                               : "x11",
                          SDL_HINT_OVERRIDE);
  return true;
}

// Which display could not be opened and why, rather than SDL's word for it
// ("x11 not available"): the display each tried driver would use, probed.
std::string whyNoWindow(const std::string& sdlError) {
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  const std::string driver = chosen == nullptr ? "" : chosen;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (driver.empty()) return displayFailure(display, wayland, runtimeDir, sdlError);
  if (driver == "x11") return displayFailure(display, nullptr, runtimeDir, sdlError);
  if (driver == "wayland") return displayFailure(nullptr, wayland, runtimeDir, sdlError);
  return "no display to open a window on: video driver '" + driver +
         "' (SDL_VIDEODRIVER): " + sdlError;
}

// What SDL is asked to use, so that everything it opens it also gives back
// at SDL_Quit (the sanitizers' leak check runs at exit). Each is a default:
// the environment's own setting wins.
// - The software renderer and no GL framebuffer: the screen is a few hundred
//   pixels, scaled, and the GL stack (Mesa, LLVM for its software path) is
//   not loaded at all; Mesa's driver, unloaded when SDL closes the display,
//   leaves its allocations behind unnamed.
// - Only the per-user session bus (for the input method and the screensaver):
//   without one, libdbus would try to autolaunch a new, empty bus (no input
//   method on it) and leaks what it read when that fails.
void chooseDesktopServices() {
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:runtime=yes", 0);
}

// While the window sleeps in SDL's wait, a thread of its own waits on the
// files the loop watches (sockets of a transfer, the module's folder) and
// wakes it with an SDL event when one is ready. Armed before each sleep,
// disarmed after it: only one of the two threads polls the files at a time.
class FileWaker {
 public:
  explicit FileWaker(uint32_t eventType) : eventType_(eventType) {
    if (::pipe2(cancel_, O_CLOEXEC | O_NONBLOCK) != 0) cancel_[0] = cancel_[1] = -1;
  }
  ~FileWaker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    poke();
    if (thread_.joinable()) thread_.join();
    for (int fd : cancel_)
      if (fd >= 0) ::close(fd);
  }
  FileWaker(const FileWaker&) = delete;
  FileWaker& operator=(const FileWaker&) = delete;

  // Starts waiting on files (fd, Loop::kRead|kWrite); false when it cannot
  // (then the caller must not sleep long).
  bool arm(const std::vector<std::pair<int, int>>& files) {
    if (cancel_[0] < 0) return false;
    std::lock_guard<std::mutex> lock(mu_);
    fds_.clear();
    for (const auto& [fd, events] : files) {
      short want = 0;
      if (events & Loop::kRead) want |= POLLIN;
      if (events & Loop::kWrite) want |= POLLOUT;
      fds_.push_back(pollfd{fd, want, 0});
    }
    fds_.push_back(pollfd{cancel_[0], POLLIN, 0});
    armed_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
    return true;
  }

  // Returns once the thread polls no more.
  void disarm() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!armed_) return;
    poke();
    cv_.wait(lock, [&] { return !armed_; });
    char buf[64];
    while (::read(cancel_[0], buf, sizeof buf) > 0) {
    }
  }

 private:
  void poke() {
    if (cancel_[1] >= 0) {
      const char c = 1;
      [[maybe_unused]] ssize_t n = ::write(cancel_[1], &c, 1);
    }
  }
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return armed_ || quit_; });
      if (quit_) return;
      std::vector<pollfd> fds = fds_;
      lock.unlock();
      int n;
      do {
        n = ::poll(fds.data(), fds.size(), -1);
      } while (n < 0 && errno == EINTR);
      bool ready = false;
      for (size_t i = 0; i + 1 < fds.size(); ++i) ready |= fds[i].revents != 0;
      if (ready || n < 0) {
        SDL_Event ev{};
        ev.type = eventType_;
        SDL_PushEvent(&ev);
      }
      lock.lock();
      armed_ = false;
      cv_.notify_all();
    }
  }

  const uint32_t eventType_;
  int cancel_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<pollfd> fds_;
  bool armed_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

struct Window::Impl {
  Impl(App& a, const WindowOptions& o) : app(a), options(o) {}

  App& app;
  WindowOptions options;
  std::unique_ptr<Keypad> keypad;
  std::unique_ptr<SDL_Window, SdlWindowDeleter> window;
  std::unique_ptr<SDL_Renderer, SdlRendererDeleter> renderer;
  std::unique_ptr<SDL_Texture, SdlTextureDeleter> screenTexture;
  std::unique_ptr<SDL_Texture, SdlTextureDeleter> keypadTexture;
  std::unique_ptr<TextPanel> note;     // over the screen: stopped, suspended
  std::unique_ptr<TextPanel> console;  // the pane under the screen and keypad
  std::unique_ptr<SDL_Texture, SdlTextureDeleter> noteTexture;
  std::unique_ptr<SDL_Texture, SdlTextureDeleter> consoleTexture;
  int noteHeight = 0;  // window pixels of the note drawn, 0 for none
  std::string shownNote;
  uint64_t shownConsole = ~uint64_t{0};
  bool consoleShown = true;
  size_t consoleBack = 0;  // console lines scrolled back from the newest (mouse wheel)
  size_t shownBack = 0;
  std::string consoleView;  // the console lines the pane shows, one a line
  std::string stopReason;   // why the window itself stopped the app; empty after a launch
  int nextShot = 1;         // the first screenshot number that may be free
  bool sdlStarted = false;
  bool closed = false;
  State state = State::Running;
  uint64_t shownSerial = 0;
  const KeypadButton* mousePressed = nullptr;  // held down by the mouse
  const KeypadButton* keyPressed = nullptr;    // held down by a desktop key
  bool keypadDirty = true;
  bool shownSuspended = false;
  bool needPresent = true;
  std::string shownTitle;
  uint32_t wakeEvent = 0;  // the event the file waker sends; 0 before open
  std::unique_ptr<FileWaker> waker;
  Wakes wakes;
  std::vector<std::pair<int, int>> files;  // reused from sleep to sleep
  // The inspector pane under the console (F8): heap gauge, network, clock, events.
  Inspector inspector;
  bool inspectorShown = false;
  bool eventsPaused = false;
  std::unique_ptr<TextPanel> inspectorPanel;
  std::unique_ptr<SDL_Texture, SdlTextureDeleter> inspectorTexture;
  std::string inspectorView;  // its text, one a line, as last drawn
  // The key help over the window (F1, ?).
  bool helpShown = false;
  std::unique_ptr<TextPanel> helpPanel;
  std::unique_ptr<SDL_Texture, SdlTextureDeleter> helpTexture;
  // The soft keys' labels under the screen, when the device names them.
  std::unique_ptr<TextPanel> softPanel;
  std::unique_ptr<SDL_Texture, SdlTextureDeleter> softTexture;

  State currentState() const { return app.running() ? state : State::Stopped; }
  const KeypadButton* shownPressed() const { return mousePressed ? mousePressed : keyPressed; }

  // Canvas coordinates of the keypad for a window point, or nullptr off it.
  const KeypadButton* buttonAt(int x, int y) const {
    const int scale = options.scale;
    return keypad->hit(x / scale - app.screen().width(), y / scale);
  }

  Recorder* recording() const {
    Recorder* r = options.recorder;
    return r != nullptr && r->isOpen() && !r->finished() ? r : nullptr;
  }

  void act(const KeypadButton& b) {
    const State now = currentState();
    const auto at = Recorder::Clock::now();
    switch (b.action) {
      case KeyAction::Key:
        // A suspended applet is in the background: keys are not its to hear.
        if (now == State::Running) {
          app.post(EVT_KEY, b.key, 0);
          if (Recorder* r = recording()) r->key(b.key, at);
        }
        break;
      case KeyAction::Suspend:
        if (now == State::Running) {
          app.suspend();
          state = State::Suspended;
          if (Recorder* r = recording()) r->suspend(at);
        }
        break;
      case KeyAction::Resume:
        if (now == State::Suspended) {
          app.resume();
          state = State::Running;
          if (Recorder* r = recording()) r->resume(at);
        }
        break;
      case KeyAction::Stop:
        if (app.loaded()) {
          if (Recorder* r = recording()) r->stop(at, app.screen().lastFrame());
          stopReason = "stopped with Esc or the Stop button";
        }
        stopApp();
        break;
      case KeyAction::Start:
        relaunch("restart: F5 or the Start button");
        break;
      case KeyAction::Console:
        showConsole(!consoleShown);
        break;
      case KeyAction::Screenshot:
        screenshot();
        break;
    }
  }

  // Stops what runs, loads the module file again and starts it. What goes
  // wrong is shown on the screen and said on standard error.
  void relaunch(const std::string& why) {
    if (options.launcher == nullptr) {
      app.console().add("restart: this window was given no module to load");
      return;
    }
    if (app.loaded()) {
      if (Recorder* r = recording()) r->stop(Recorder::Clock::now(), app.screen().lastFrame());
    }
    app.console().add(why);
    options.launcher->launch();
    state = State::Running;
    stopReason.clear();
    if (options.launcher->outcome() == Launcher::Outcome::kLoadFailed)
      std::cerr << "handset: " << options.launcher->why() << "\n";
    else if (options.launcher->outcome() == Launcher::Outcome::kDeclined)
      std::cerr << "handset: " << options.launcher->path() << ": " << options.launcher->why()
                << "\n";
  }

  // The screen at 1x, the handset's own pixels, as the first free
  // screenshot-N.png in the current folder.
  void screenshot() {
    std::string name;
    for (;; ++nextShot) {
      name = "screenshot-" + std::to_string(nextShot) + ".png";
      if (::access(name.c_str(), F_OK) != 0) break;
    }
    std::string why;
    if (app.screen().lastFrame().serial == 0) {
      app.console().add("screenshot: nothing has been drawn yet");
    } else if (app.screen().writePng(name, &why)) {
      ++nextShot;
      app.console().add("screenshot: " + name + " (" + std::to_string(app.screen().width()) + "x" +
                        std::to_string(app.screen().height()) + ")");
    } else {
      app.console().add("screenshot: " + why);
    }
  }

  int softHeight() const { return softPanel ? softPanel->height() : 0; }
  int baseHeight() const {
    return std::max(app.screen().height() * options.scale + softHeight(),
                    keypad->height() * options.scale);
  }
  int consoleHeight() const { return consoleShown && console ? console->height() : 0; }
  int inspectorHeight() const {
    return inspectorShown && inspectorPanel ? inspectorPanel->height() : 0;
  }
  void resize() {
    SDL_SetWindowSize(window.get(), windowWidth(),
                      baseHeight() + consoleHeight() + inspectorHeight());
    needPresent = true;
  }
  int windowWidth() const { return (app.screen().width() + keypad->width()) * options.scale; }

  void showConsole(bool shown) {
    consoleShown = shown;
    resize();
  }

  // Hidden, the pane takes no trace lines: the calls cost what they do without it.
  void showInspector(bool shown) {
    inspectorShown = shown;
    inspector.listen(shown && !eventsPaused);
    inspectorView.clear();
    resize();
  }

  void record(const std::string& command) {
    if (Recorder* r = recording()) r->command(command, Recorder::Clock::now());
  }

  // The window's own tools: help, the loop's clock, the inspector pane and
  // the network's conditions. Each says on the console what it did.
  void tool(DeskAction a) {
    Loop& loop = app.loop();
    NetConditions& net = app.shell().net();
    Console& say = app.console();
    switch (a) {
      case DeskAction::Button:
        break;
      case DeskAction::Help:
        helpShown = !helpShown;
        needPresent = true;
        break;
      case DeskAction::ClockPause:
        loop.pause(!loop.paused());
        say.add(loop.paused() ? "clock: paused (F7 steps to the next timer, F6 runs it again)"
                              : "clock: runs");
        record(loop.paused() ? "pause" : "pause off");
        break;
      case DeskAction::ClockStep: {
        if (!loop.paused()) {
          say.add("step: the clock runs (F6 pauses it)");
          break;
        }
        const Loop::Clock::time_point next = loop.nextTimer();
        if (next == Loop::Clock::time_point::max()) {
          say.add("step: no timer is waiting");
          break;
        }
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - loop.now()).count();
        loop.advance(next - loop.now());  // the window's next turn runs it
        say.add("clock: stepped " + std::to_string(std::max<int64_t>(ms, 0)) +
                " ms to the next timer");
        record("step");
        break;
      }
      case DeskAction::Inspector:
        showInspector(!inspectorShown);
        break;
      case DeskAction::EventsPause:
        eventsPaused = !eventsPaused;
        inspector.listen(inspectorShown && !eventsPaused);
        break;
      case DeskAction::EventsFilter:
        inspector.nextFilter();
        break;
      case DeskAction::NetOffline:
        net.offline = !net.offline;
        say.add(net.offline ? "network: offline" : "network: online");
        record(net.offline ? "net offline" : "net online");
        break;
      case DeskAction::NetFailNext:
        net.failNext = nextOf(kFailCodes, net.failNext);
        say.add(net.failNext == 0
                    ? "network: the next request goes out"
                    : "network: the next request fails with " + std::to_string(net.failNext));
        if (net.failNext != 0) record("net fail-next " + std::to_string(net.failNext));
        break;
      case DeskAction::NetRate:
        net.rate = nextOf(kRates, net.rate);
        say.add(net.rate == 0 ? "network: no rate cap"
                              : "network: " + std::to_string(net.rate) + " bytes a second");
        record("net rate " + std::to_string(net.rate));
        break;
      case DeskAction::NetLatency:
        net.latencyMs = nextOf(kLatencies, net.latencyMs);
        say.add("network: latency " + std::to_string(net.latencyMs) + " ms");
        record("net latency " + std::to_string(net.latencyMs));
        break;
    }
  }

  // The help overlay's rows, from the key table.
  static std::vector<std::string> helpLines() {
    std::vector<std::string> out{"Keys (F1 or ? closes)"};
    for (const DeskKey& k : kDeskKeys)
      if (k.keys != nullptr) out.push_back(std::string(k.keys) + ": " + k.help);
    out.push_back("0-9, *, #: keypad keys (typed into an editor)");
    return out;
  }

  // What was posted before the stop is delivered first, so a key pressed just
  // before Esc or the close button still arrives; the stop itself is sent from
  // outside the loop, as a script's stop is, and what was queued meanwhile
  // runs after it and finds no applet.
  void stopApp() {
    stopAfterPending(app);
    state = State::Stopped;
  }

  void handle(const SDL_Event& ev) {
    if (ev.type == wakeEvent && wakeEvent != 0) return;  // a file is ready: the loop reads it
    switch (ev.type) {
      case SDL_QUIT:
        closed = true;
        break;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) closed = true;
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
            ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          needPresent = true;
        break;
      case SDL_KEYDOWN:
        if (const DeskKey* k = deskKey(ev.key.keysym.sym, ev.key.keysym.mod)) {
          if (k->action != DeskAction::Button) {
            tool(k->action);
            break;
          }
          const KeypadButton* b = keypad->find(k->button);
          if (b != nullptr) {
            if (keyPressed != b) keypadDirty = true;
            keyPressed = b;
            act(*b);
          }
        }
        break;
      case SDL_KEYUP:
        if (keyPressed != nullptr) {
          keyPressed = nullptr;
          keypadDirty = true;
        }
        break;
      case SDL_TEXTINPUT: {
        // What the desktop's keyboard or input method commits: characters for
        // an open editor, else digits, '*' and '#' as keypad keys.
        const std::u16string text =
            windowUtf16(std::string_view(ev.text.text, strnlen(ev.text.text, sizeof ev.text.text)));
        const bool toEditor = app.editorOpen();
        for (char16_t c : text) {
          if (toEditor) {
            if (currentState() == State::Running) {
              app.post(EVT_CHAR, c, 0);
              if (Recorder* r = recording()) r->typed(c, Recorder::Clock::now());
            }
          } else if (c == u'?') {
            tool(DeskAction::Help);
          } else if (const char* name = buttonForChar(c)) {
            if (const KeypadButton* b = keypad->find(name)) act(*b);
          }
        }
        break;
      }
      case SDL_MOUSEWHEEL:
        scrollConsole(ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (ev.button.button == SDL_BUTTON_LEFT) {
          mousePressed = buttonAt(ev.button.x, ev.button.y);
          keypadDirty = true;
        }
        break;
      case SDL_MOUSEBUTTONUP:
        // A press counts where it was released on the same button, as a
        // desktop button does; sliding off cancels it.
        if (ev.button.button == SDL_BUTTON_LEFT && mousePressed != nullptr) {
          const KeypadButton* b = buttonAt(ev.button.x, ev.button.y);
          const KeypadButton* was = mousePressed;
          mousePressed = nullptr;
          keypadDirty = true;
          if (b == was) act(*b);
        }
        break;
      default:
        break;
    }
  }

  // Brings the textures and the title up to date with the app.
  void refresh() {
    const Frame& frame = app.screen().lastFrame();
    if (frame.serial != shownSerial) {
      if (frame.width == app.screen().width() && frame.height == app.screen().height() &&
          frame.pixels.size() == static_cast<size_t>(frame.width) * frame.height) {
        SDL_UpdateTexture(screenTexture.get(), nullptr, frame.pixels.data(),
                          frame.width * static_cast<int>(sizeof(uint32_t)));
      }
      shownSerial = frame.serial;
      needPresent = true;
    }
    const bool suspended = currentState() == State::Suspended;
    if (suspended != shownSuspended) {
      shownSuspended = suspended;
      keypadDirty = true;
    }
    if (keypadDirty) {
      keypad->draw(shownPressed(), suspended ? keypad->find("suspend") : nullptr, "Suspended");
      SDL_UpdateTexture(keypadTexture.get(), nullptr, keypad->pixels().data(),
                        keypad->width() * static_cast<int>(sizeof(uint32_t)));
      keypadDirty = false;
      needPresent = true;
    }
    refreshNote();
    refreshConsole();
    refreshInspector();
    const std::string t = titleText();
    if (t != shownTitle) {
      SDL_SetWindowTitle(window.get(), t.c_str());
      shownTitle = t;
    }
  }

  // The pane shows kConsoleRows console lines ending consoleBack lines before
  // the newest; while scrolled back it stays on the same lines as new ones
  // come, and its last row says how many are below.
  void refreshConsole() {
    if (!consoleShown || !console) return;
    const uint64_t count = app.console().count();
    if (consoleBack > 0 && shownConsole != ~uint64_t{0} && count > shownConsole)
      consoleBack += count - shownConsole;
    const auto& all = app.console().lines();
    consoleBack = std::min(consoleBack, all.size() > kConsoleRows ? all.size() - kConsoleRows : 0);
    if (count == shownConsole && consoleBack == shownBack) return;
    shownConsole = count;
    shownBack = consoleBack;
    const size_t end = all.size() - consoleBack;
    // Only the lines that can show are wrapped.
    const size_t from = end > kConsoleRows ? end - kConsoleRows : 0;
    std::vector<std::u16string> lines;
    consoleView.clear();
    for (size_t i = from; i < end; ++i) {
      for (std::u16string& l : console->wrap(all[i])) lines.push_back(std::move(l));
      consoleView += all[i] + "\n";
    }
    if (consoleBack > 0) {
      const std::string more = "(" + std::to_string(consoleBack) + " newer below: scroll down)";
      lines.push_back(std::u16string(more.begin(), more.end()));
      consoleView += more + "\n";
    }
    console->draw(lines, MAKE_RGB(0x16, 0x18, 0x1C), MAKE_RGB(0xD8, 0xDC, 0xE0), true);
    SDL_UpdateTexture(consoleTexture.get(), nullptr, console->pixels().data(),
                      console->width() * static_cast<int>(sizeof(uint32_t)));
    needPresent = true;
  }

  // The inspector's lines: the heap gauge (its history drawn beside in
  // compose), the network, the clock, and the newest events that pass the filter.
  void refreshInspector() {
    const Heap::Stats stats = Heap::instance().stats();
    const bool sampled = inspector.sample(stats, std::chrono::steady_clock::now());
    if (!inspectorShown || !inspectorPanel) return;
    Loop& loop = app.loop();
    std::vector<std::string> text;
    text.push_back(Inspector::heapLine(stats));
    text.push_back(Inspector::netLine(app.shell().net()));
    text.push_back(loop.paused() ? "clock: paused (F7: step, F6: run)" : "clock: runs (F6: pause)");
    std::string head = "events: " + (inspector.filter().empty() ? "all" : inspector.filter());
    if (eventsPaused) head += " (paused: Shift+F8)";
    text.push_back(head);
    for (const Inspector::Event* e : inspector.shown(kEventRows)) text.push_back(e->text);
    std::string view;
    for (const std::string& l : text) view += l + "\n";
    if (view == inspectorView && !sampled) return;
    inspectorView = std::move(view);
    std::vector<std::u16string> lines;
    for (const std::string& l : text) {
      std::vector<std::u16string> w = inspectorPanel->wrap(l);
      lines.push_back(std::move(w.front()));  // one row each; the rest is cut
    }
    inspectorPanel->draw(lines, MAKE_RGB(0x10, 0x14, 0x20), MAKE_RGB(0xC8, 0xE0, 0xC8), false);
    SDL_UpdateTexture(inspectorTexture.get(), nullptr, inspectorPanel->pixels().data(),
                      inspectorPanel->width() * static_cast<int>(sizeof(uint32_t)));
    needPresent = true;
  }

  // The heap's history as bars at the right of the gauge's line, scaled to
  // the limit when one is set, else to the peak.
  void drawHistory(SDL_Renderer* r, int top) {
    const Heap::Stats stats = Heap::instance().stats();
    const size_t scaleTo =
        std::max<size_t>(1, stats.limitBytes != 0 ? stats.limitBytes : stats.peakBytes);
    const int h = inspectorPanel->lineHeight();
    const int barW = 3;
    const auto& hist = inspector.history();
    int x = inspectorPanel->width() - TextPanel::kMargin -
            static_cast<int>(Inspector::kHistory) * (barW + 1);
    const int y = top + TextPanel::kMargin;
    SDL_SetRenderDrawColor(r, 0x28, 0x30, 0x40, 0xFF);
    SDL_Rect back{x - 2, y, static_cast<int>(Inspector::kHistory) * (barW + 1) + 2, h};
    SDL_RenderFillRect(r, &back);
    x += static_cast<int>(Inspector::kHistory - hist.size()) * (barW + 1);
    SDL_SetRenderDrawColor(r, 0x60, 0xC0, 0x70, 0xFF);
    for (size_t bytes : hist) {
      const int bh = static_cast<int>(std::min<size_t>(bytes, scaleTo) * h / scaleTo);
      SDL_Rect bar{x, y + h - bh, barW, std::max(bh, bytes > 0 ? 1 : 0)};
      if (bar.h > 0) SDL_RenderFillRect(r, &bar);
      x += barW + 1;
    }
  }

  // A wheel turned away from the user shows older console lines.
  void scrollConsole(int notches) {
    if (!consoleShown) return;
    const size_t step = 3 * static_cast<size_t>(notches < 0 ? -notches : notches);
    consoleBack = notches > 0 ? consoleBack + step : consoleBack - std::min(consoleBack, step);
  }

  // What the note over the screen says now: why the app is not running and
  // how to start it, or that it is suspended; empty when it runs.
  std::string noteText() const {
    const State s = currentState();
    if (s == State::Suspended) return "Suspended\nF4 or Resume: resume";
    if (s == State::Running) return {};
    std::string why = stopReason;
    std::string head = "Stopped";
    const Launcher* l = options.launcher;
    if (const CrashReport* crash = app.crash(); crash != nullptr && why.empty()) {
      head = "Crashed";
      why = crash->headline + (crash->frames.empty() ? "" : "\n" + crash->frames.front());
    } else if (why.empty() && l != nullptr && l->outcome() == Launcher::Outcome::kDeclined) {
      head = "Declined";
      why = l->why();
    } else if (why.empty() && l != nullptr && l->outcome() == Launcher::Outcome::kLoadFailed) {
      head = "Not loaded";
      why = l->why();
    }
    if (why.empty()) why = "the app is not running";
    std::string text = head + "\n" + why;
    if (l != nullptr) text += "\nF5 or Start: load and start again";
    if (options.watcher != nullptr) text += "\n(or a new build of the module)";
    return text;
  }

  void refreshNote() {
    const std::string text = noteText();
    if (text == shownNote || !note) return;
    shownNote = text;
    needPresent = true;
    if (text.empty()) {
      noteHeight = 0;
      return;
    }
    std::vector<std::u16string> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      for (std::u16string& l : note->wrap(text.substr(pos, end - pos)))
        lines.push_back(std::move(l));
      pos = end + 1;
    }
    const bool stopped = currentState() == State::Stopped;
    noteHeight =
        note->draw(lines, stopped ? MAKE_RGB(0x30, 0x34, 0x3A) : MAKE_RGB(0xF2, 0xB1, 0x34),
                   stopped ? RGB_WHITE : RGB_BLACK, false);
    SDL_UpdateTexture(noteTexture.get(), nullptr, note->pixels().data(),
                      note->width() * static_cast<int>(sizeof(uint32_t)));
  }

  void compose() {
    SDL_Renderer* r = renderer.get();
    const int scale = options.scale;
    SDL_SetRenderDrawColor(r, 0x30, 0x34, 0x3A, 0xFF);
    SDL_RenderClear(r);
    SDL_Rect screenDst{0, 0, app.screen().width() * scale, app.screen().height() * scale};
    SDL_RenderCopy(r, screenTexture.get(), nullptr, &screenDst);
    if (noteHeight > 0) {
      // Stopped: a box in the middle of the frozen frame; suspended: a band on top.
      const int h = std::min(noteHeight, screenDst.h);
      const int y = currentState() == State::Stopped ? (screenDst.h - h) / 2 : 0;
      SDL_Rect src{0, 0, note->width(), h};
      SDL_Rect dst{0, y, note->width(), h};
      SDL_RenderCopy(r, noteTexture.get(), &src, &dst);
    }
    SDL_Rect keypadDst{app.screen().width() * scale, 0, keypad->width() * scale,
                       keypad->height() * scale};
    SDL_RenderCopy(r, keypadTexture.get(), nullptr, &keypadDst);
    if (softPanel) {
      SDL_Rect softDst{0, screenDst.h, softPanel->width(), softPanel->height()};
      SDL_RenderCopy(r, softTexture.get(), nullptr, &softDst);
    }
    if (consoleShown && console) {
      SDL_Rect consoleDst{0, baseHeight(), console->width(), console->height()};
      SDL_RenderCopy(r, consoleTexture.get(), nullptr, &consoleDst);
    }
    if (inspectorShown && inspectorPanel) {
      const int top = baseHeight() + consoleHeight();
      SDL_Rect dst{0, top, inspectorPanel->width(), inspectorPanel->height()};
      SDL_RenderCopy(r, inspectorTexture.get(), nullptr, &dst);
      drawHistory(r, top);
    }
    if (helpShown && helpPanel) {
      SDL_Rect dst{0, 0, helpPanel->width(), helpPanel->height()};
      SDL_RenderCopy(r, helpTexture.get(), nullptr, &dst);
    }
  }

  // The window's step for --watch: a new build of the module is loaded and started.
  void watch() {
    if (options.watcher == nullptr || options.launcher == nullptr || !options.watcher->changed())
      return;
    std::cerr << "handset: reloading " << options.launcher->path() << " (the file changed)\n";
    relaunch("reload: " + options.launcher->path() + " changed");
  }

  std::string titleText() const {
    const State s = currentState();
    const char* word = s == State::Running     ? "running"
                       : s == State::Suspended ? "suspended"
                                               : "stopped";
    // The name may come from a file name: whatever its bytes, SDL gets UTF-8.
    return "handset: " + printableUtf8(options.appName) + " (" + word + ")";
  }
};

Window::Window(App& app, const WindowOptions& options) : impl_(new Impl(app, options)) {
  impl_->options.scale = std::max(1, options.scale);
  impl_->consoleShown = options.consoleShown;
}

Window::~Window() {
  impl_->waker.reset();  // its thread may send SDL events until it is gone
  if (impl_->window) SDL_StopTextInput();
  impl_->inspector.listen(false);
  impl_->softTexture.reset();
  impl_->helpTexture.reset();
  impl_->inspectorTexture.reset();
  impl_->consoleTexture.reset();
  impl_->noteTexture.reset();
  impl_->keypadTexture.reset();
  impl_->screenTexture.reset();
  impl_->renderer.reset();
  impl_->window.reset();
  // All of SDL, not only its video: the rest (D-Bus, the event thread) stays otherwise.
  if (impl_->sdlStarted) SDL_Quit();
  lateWakesDone();
}

bool Window::open(std::string* error) {
  Impl& m = *impl_;
  if (m.window) return true;
  // Ctrl+C is the program's to handle, as in a headless run, not a window close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  chooseDesktopServices();
  std::string why;
  const bool driverChosen = chooseVideoDriver(&why);
  if (driverChosen) lateWakesStart();
  if (!driverChosen || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    lateWakesDone();
    *error =
        (why.empty() ? whyNoWindow(SDL_GetError()) : "no display to open a window on: " + why) +
        "; run headless with --headless or --script FILE";
    return false;
  }
  m.sdlStarted = true;
  m.wakeEvent = SDL_RegisterEvents(1);
  if (m.wakeEvent == static_cast<uint32_t>(-1)) m.wakeEvent = 0;
  if (m.wakeEvent != 0) m.waker = std::make_unique<FileWaker>(m.wakeEvent);
  auto fail = [&](const char* what) {
    *error = std::string(what) + ": " + SDL_GetError();
    m.softTexture.reset();
    m.helpTexture.reset();
    m.inspectorTexture.reset();
    m.consoleTexture.reset();
    m.noteTexture.reset();
    m.keypadTexture.reset();
    m.screenTexture.reset();
    m.renderer.reset();
    m.window.reset();
    return false;
  };
  Screen& screen = m.app.screen();
  const int scale = m.options.scale;
  const Config& device = m.app.shell().config();
  if (device.keypad.empty())
    m.keypad = std::make_unique<Keypad>(screen.height(), m.options.fontFile, m.options.fontSize);
  else
    m.keypad = std::make_unique<Keypad>(screen.height(), m.options.fontFile, m.options.fontSize,
                                        device.keypad, device.softKey1, device.softKey2);
  const int w = m.windowWidth();
  const int panelFont = panelFontSize(m.options.fontSize, scale);
  // The panels over and under the screen are canvases of the screen's own kind,
  // at most kMaxWindowSide a side: a larger window is refused, saying so.
  if (m.windowWidth() > kMaxWindowSide || m.baseHeight() > kMaxWindowSide) {
    *error =
        "a " + std::to_string(screen.width()) + "x" + std::to_string(screen.height()) +
        " screen at scale " + std::to_string(scale) + " makes a window of " +
        std::to_string(m.windowWidth()) + "x" + std::to_string(m.baseHeight()) +
        " pixels, more than the " + std::to_string(kMaxWindowSide) +
        " a side a window can have; give a smaller --screen or --scale, or run with --headless";
    m.keypad.reset();
    return false;
  }
  m.note = std::make_unique<TextPanel>(screen.width() * scale, screen.height() * scale,
                                       m.options.fontFile, panelFont);
  const Config& config = m.app.shell().config();
  if (!config.softKey1.empty() || !config.softKey2.empty())
    m.softPanel = std::make_unique<TextPanel>(screen.width() * scale, m.note->lineHeight() + 8,
                                              m.options.fontFile, panelFont);
  m.inspectorPanel = std::make_unique<TextPanel>(
      w, 2 * TextPanel::kMargin + (4 + kEventRows) * m.note->lineHeight(), m.options.fontFile,
      panelFont);
  // The same font and size as the note: its line height sizes the pane.
  m.console =
      std::make_unique<TextPanel>(w, 2 * TextPanel::kMargin + kConsoleRows * m.note->lineHeight(),
                                  m.options.fontFile, panelFont);
  m.helpPanel = std::make_unique<TextPanel>(w, m.baseHeight(), m.options.fontFile, panelFont);
  const int h = m.baseHeight() + m.consoleHeight() + m.inspectorHeight();
  m.window.reset(SDL_CreateWindow(m.titleText().c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_SHOWN));
  if (!m.window) return fail("cannot open a window");
  lateWakesFor(m.window.get());
  m.shownTitle = m.titleText();
  m.renderer.reset(SDL_CreateRenderer(m.window.get(), -1, 0));
  if (!m.renderer) m.renderer.reset(SDL_CreateRenderer(m.window.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!m.renderer) return fail("cannot draw in the window");
  m.screenTexture.reset(SDL_CreateTexture(m.renderer.get(), SDL_PIXELFORMAT_RGB888,
                                          SDL_TEXTUREACCESS_STREAMING, screen.width(),
                                          screen.height()));
  m.keypadTexture.reset(SDL_CreateTexture(m.renderer.get(), SDL_PIXELFORMAT_RGB888,
                                          SDL_TEXTUREACCESS_STREAMING, m.keypad->width(),
                                          m.keypad->height()));
  m.noteTexture.reset(SDL_CreateTexture(m.renderer.get(), SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, m.note->width(),
                                        m.note->height()));
  m.consoleTexture.reset(SDL_CreateTexture(m.renderer.get(), SDL_PIXELFORMAT_RGB888,
                                           SDL_TEXTUREACCESS_STREAMING, m.console->width(),
                                           m.console->height()));
  auto panelTexture = [&](const TextPanel& p) {
    return SDL_CreateTexture(m.renderer.get(), SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                             p.width(), p.height());
  };
  m.inspectorTexture.reset(panelTexture(*m.inspectorPanel));
  m.helpTexture.reset(panelTexture(*m.helpPanel));
  if (m.softPanel) m.softTexture.reset(panelTexture(*m.softPanel));
  if (!m.screenTexture || !m.keypadTexture || !m.noteTexture || !m.consoleTexture ||
      !m.inspectorTexture || !m.helpTexture || (m.softPanel && !m.softTexture))
    return fail("cannot draw in the window");
  if (m.softPanel) {
    m.softPanel->drawEnds(config.softKey1, config.softKey2, MAKE_RGB(0x20, 0x24, 0x2A),
                          MAKE_RGB(0xF0, 0xF0, 0xF0));
    SDL_UpdateTexture(m.softTexture.get(), nullptr, m.softPanel->pixels().data(),
                      m.softPanel->width() * static_cast<int>(sizeof(uint32_t)));
  }
  {
    std::vector<std::u16string> lines;
    for (const std::string& l : Impl::helpLines())
      for (std::u16string& part : m.helpPanel->wrap(l)) lines.push_back(std::move(part));
    m.helpPanel->draw(lines, MAKE_RGB(0x18, 0x1C, 0x28), RGB_WHITE, false);
    SDL_UpdateTexture(m.helpTexture.get(), nullptr, m.helpPanel->pixels().data(),
                      m.helpPanel->width() * static_cast<int>(sizeof(uint32_t)));
    // Mostly opaque, as the note is.
    SDL_SetTextureBlendMode(m.helpTexture.get(), SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(m.helpTexture.get(), 0xF0);
  }
  // Mostly opaque: the frozen frame still shows through the note.
  SDL_SetTextureBlendMode(m.noteTexture.get(), SDL_BLENDMODE_BLEND);
  SDL_SetTextureAlphaMod(m.noteTexture.get(), 0xE8);
  const std::vector<uint32_t> blank(static_cast<size_t>(screen.width()) * screen.height(), kBlank);
  SDL_UpdateTexture(m.screenTexture.get(), nullptr, blank.data(),
                    screen.width() * static_cast<int>(sizeof(uint32_t)));
  m.shownSerial = 0;
  m.keypadDirty = true;
  m.needPresent = true;
  SDL_StartTextInput();
  return true;
}

Window::State Window::state() const { return impl_->currentState(); }

std::string Window::title() const { return impl_->titleText(); }

bool Window::buttonCentre(const std::string& name, int* x, int* y) const {
  if (!impl_->keypad) return false;
  const KeypadButton* b = impl_->keypad->find(name);
  if (!b) return false;
  const int scale = impl_->options.scale;
  *x = (impl_->app.screen().width() + b->rect.x + b->rect.dx / 2) * scale;
  *y = (b->rect.y + b->rect.dy / 2) * scale;
  return true;
}

std::string Window::note() const { return impl_->noteText(); }

Window::Wakes Window::wakes() const { return impl_->wakes; }

bool Window::consoleShown() const { return impl_->consoleShown; }

std::string Window::consoleView() const { return impl_->consoleView; }

bool Window::helpShown() const { return impl_->helpShown; }

std::string Window::helpView() const {
  std::string out;
  for (const std::string& l : Impl::helpLines()) out += l + "\n";
  return out;
}

bool Window::inspectorShown() const { return impl_->inspectorShown; }

std::string Window::inspectorView() const { return impl_->inspectorView; }

std::string Window::softKeysView() const {
  if (!impl_->softPanel) return {};
  return impl_->app.shell().config().softKey1 + " | " + impl_->app.shell().config().softKey2;
}

size_t Window::eventsTaken() const { return impl_->inspector.received(); }

std::string Window::pressedButton() const {
  const KeypadButton* b = impl_->shownPressed();
  return b ? b->name : std::string();
}

void Window::close() {
  Impl& m = *impl_;
  if (m.closed) return;
  m.closed = true;
  m.stopApp();
}

bool Window::step(std::chrono::milliseconds wait) {
  Impl& m = *impl_;
  if (m.closed || !m.window) return false;

  SDL_Event ev;
  while (!m.closed && SDL_PollEvent(&ev)) m.handle(ev);
  if (m.closed) {
    m.stopApp();
    return false;
  }
  m.watch();

  // Sleeps until the desktop sends an event, the loop's next timer is due or
  // a file it watches is ready, at most wait; then runs what is due. Tasks
  // left after a stop still run (they find no applet).
  Loop& loop = m.app.loop();
  if (!loop.ready() && !m.closed) {
    using std::chrono::milliseconds;
    milliseconds sleep = std::max(wait, milliseconds(0));
    // Paused, no timer becomes due: only the desktop or a file ends the sleep.
    const Loop::Clock::time_point next = loop.nextTimer();
    if (next != Loop::Clock::time_point::max() && !loop.paused())
      sleep = std::min(
          sleep, std::max(std::chrono::ceil<milliseconds>(next - loop.now()), milliseconds(0)));
    loop.watchedFiles(&m.files);
    // The watched module's folder, as watch() reads it (with a launcher only).
    if (m.options.watcher != nullptr && m.options.launcher != nullptr) {
      if (m.options.watcher->fd() >= 0) m.files.emplace_back(m.options.watcher->fd(), Loop::kRead);
      sleep = std::min(sleep, m.options.watcher->settleLeft());
    }
    // Without the waker a watched file is looked at every few milliseconds.
    const bool armed = !m.files.empty() && m.waker && m.waker->arm(m.files);
    if (!m.files.empty() && !armed) sleep = std::min(sleep, milliseconds(10));
    if (sleep > milliseconds(0)) {
      Trace::flushIdle();  // a trace read while the window sleeps is whole
      ++m.wakes.total;
      const int got = SDL_WaitEventTimeout(
          &ev, static_cast<int>(std::min<int64_t>(sleep.count(), 24 * 3600 * 1000)));
      if (got == 0) {
        ++m.wakes.byTime;
      } else if (m.wakeEvent != 0 && ev.type == m.wakeEvent) {
        ++m.wakes.byFile;
      } else {
        ++m.wakes.byEvent;
        m.handle(ev);
      }
    }
    if (armed) m.waker->disarm();
    if (m.closed) {
      m.stopApp();
      return false;
    }
  }
  loop.runOnce(std::chrono::milliseconds(0));

  m.refresh();
  if (m.needPresent) {
    m.compose();
    SDL_RenderPresent(m.renderer.get());
    m.needPresent = false;
  }
  return true;
}

bool Window::capture(std::vector<uint32_t>* pixels, int* width, int* height, std::string* error) {
  Impl& m = *impl_;
  if (!m.renderer) {
    *error = "the window is not open";
    return false;
  }
  m.refresh();
  m.compose();
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(m.renderer.get(), &w, &h) != 0) {
    *error = std::string("cannot size the window: ") + SDL_GetError();
    return false;
  }
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  if (SDL_RenderReadPixels(m.renderer.get(), nullptr, SDL_PIXELFORMAT_RGB888, out.data(),
                           w * static_cast<int>(sizeof(uint32_t))) != 0) {
    *error = std::string("cannot read the window back: ") + SDL_GetError();
    return false;
  }
  SDL_RenderPresent(m.renderer.get());
  m.needPresent = false;
  for (uint32_t& p : out) p &= 0x00FFFFFF;
  *pixels = std::move(out);
  *width = w;
  *height = h;
  return true;
}

}  // namespace sim
