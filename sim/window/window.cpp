// SDL window over the headless core: desktop keys, text input and keypad
// clicks become events posted to the app's loop; the last frame is shown.
#include "window/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app.h"
#include "window/keypad.h"
#include "core/object.h"
#include "window/utf16.h"

namespace sim {

namespace {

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

// An editor is open while the app holds a text control; desktop typing then
// goes to it as characters instead of keypad keys. O(live objects), once per
// text input event.
bool editorOpen() {
  for (const Object::Live& o : Object::live()) {
    if (o.iface == "ITextCtl") return true;
  }
  return false;
}

// The desktop keys that stand for keypad buttons (digits, '*' and '#' come
// as text instead, so that they can also be typed into an editor).
const char* buttonForKey(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_UP:
      return "up";
    case SDLK_DOWN:
      return "down";
    case SDLK_LEFT:
      return "left";
    case SDLK_RIGHT:
      return "right";
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return "select";
    case SDLK_BACKSPACE:
      return "clr";
    case SDLK_F1:
      return "suspend";
    case SDLK_F2:
      return "resume";
    case SDLK_ESCAPE:
      return "stop";
    default:
      return nullptr;
  }
}

const char* buttonForChar(char16_t c) {
  static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  if (c >= u'0' && c <= u'9') return kDigits[c - u'0'];
  if (c == u'*') return "star";
  if (c == u'#') return "pound";
  return nullptr;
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
  SDL_SetHint(SDL_HINT_VIDEODRIVER, hasWayland && hasX11 ? "wayland,x11"
                                    : hasWayland         ? "wayland"
                                                         : "x11");
  return true;
}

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
  bool sdlStarted = false;
  bool closed = false;
  State state = State::Running;
  uint64_t shownSerial = 0;
  const KeypadButton* mousePressed = nullptr;  // held down by the mouse
  const KeypadButton* keyPressed = nullptr;    // held down by a desktop key
  bool keypadDirty = true;
  bool needPresent = true;
  std::string shownTitle;

  State currentState() const { return app.running() ? state : State::Stopped; }
  const KeypadButton* shownPressed() const { return mousePressed ? mousePressed : keyPressed; }

  // Canvas coordinates of the keypad for a window point, or nullptr off it.
  const KeypadButton* buttonAt(int x, int y) const {
    const int scale = options.scale;
    return keypad->hit(x / scale - app.screen().width(), y / scale);
  }

  void act(const KeypadButton& b) {
    const State now = currentState();
    switch (b.action) {
      case KeyAction::Key:
        // A suspended applet is in the background: keys are not its to hear.
        if (now == State::Running) app.post(EVT_KEY, b.key, 0);
        break;
      case KeyAction::Suspend:
        if (now == State::Running) {
          app.post(EVT_APP_SUSPEND, 0, 0);
          state = State::Suspended;
        }
        break;
      case KeyAction::Resume:
        if (now == State::Suspended) {
          app.post(EVT_APP_RESUME, 0, 0);
          state = State::Running;
        }
        break;
      case KeyAction::Stop:
        stopApp();
        break;
    }
  }

  // What was posted before the stop is delivered first, so a key pressed just
  // before Esc or the close button still arrives; the stop itself is sent from
  // outside the loop, as a script's stop is, and tasks queued after it find no
  // applet.
  void stopApp() {
    if (app.loaded()) {
      auto reached = std::make_shared<bool>(false);
      app.loop().post([reached] { *reached = true; });
      while (!*reached && app.loop().runOnce(std::chrono::milliseconds(0))) {
      }
      app.stop();
    }
    state = State::Stopped;
  }

  void handle(const SDL_Event& ev) {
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
        if (const char* name = buttonForKey(ev.key.keysym.sym)) {
          const KeypadButton* b = keypad->find(name);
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
        const bool toEditor = editorOpen();
        for (char16_t c : text) {
          if (toEditor) {
            if (currentState() == State::Running) app.post(EVT_CHAR, c, 0);
          } else if (const char* name = buttonForChar(c)) {
            if (const KeypadButton* b = keypad->find(name)) act(*b);
          }
        }
        break;
      }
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
    if (keypadDirty) {
      keypad->draw(shownPressed());
      SDL_UpdateTexture(keypadTexture.get(), nullptr, keypad->pixels().data(),
                        keypad->width() * static_cast<int>(sizeof(uint32_t)));
      keypadDirty = false;
      needPresent = true;
    }
    const std::string t = titleText();
    if (t != shownTitle) {
      SDL_SetWindowTitle(window.get(), t.c_str());
      shownTitle = t;
    }
  }

  void compose() {
    SDL_Renderer* r = renderer.get();
    const int scale = options.scale;
    SDL_SetRenderDrawColor(r, 0x30, 0x34, 0x3A, 0xFF);
    SDL_RenderClear(r);
    SDL_Rect screenDst{0, 0, app.screen().width() * scale, app.screen().height() * scale};
    SDL_RenderCopy(r, screenTexture.get(), nullptr, &screenDst);
    SDL_Rect keypadDst{app.screen().width() * scale, 0, keypad->width() * scale,
                       keypad->height() * scale};
    SDL_RenderCopy(r, keypadTexture.get(), nullptr, &keypadDst);
  }

  std::string titleText() const {
    const State s = currentState();
    const char* word = s == State::Running     ? "running"
                       : s == State::Suspended ? "suspended"
                                               : "stopped";
    return "handset: " + options.appName + " (" + word + ")";
  }
};

Window::Window(App& app, const WindowOptions& options) : impl_(new Impl(app, options)) {
  impl_->options.scale = std::max(1, options.scale);
}

Window::~Window() {
  if (impl_->window) SDL_StopTextInput();
  impl_->keypadTexture.reset();
  impl_->screenTexture.reset();
  impl_->renderer.reset();
  impl_->window.reset();
  if (impl_->sdlStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::open(std::string* error) {
  Impl& m = *impl_;
  if (m.window) return true;
  // Ctrl+C is the program's to handle, as in a headless run, not a window close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  std::string why;
  if (!chooseVideoDriver(&why) || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (why.empty()) why = SDL_GetError();
    *error = "no display to open a window on (" + why +
             "); run headless with --headless or --script FILE";
    return false;
  }
  m.sdlStarted = true;
  auto fail = [&](const char* what) {
    *error = std::string(what) + ": " + SDL_GetError();
    m.keypadTexture.reset();
    m.screenTexture.reset();
    m.renderer.reset();
    m.window.reset();
    return false;
  };
  Screen& screen = m.app.screen();
  const int scale = m.options.scale;
  m.keypad = std::make_unique<Keypad>(screen.height(), m.options.fontFile, m.options.fontSize);
  const int w = (screen.width() + m.keypad->width()) * scale;
  const int h = std::max(screen.height(), m.keypad->height()) * scale;
  m.window.reset(SDL_CreateWindow(m.titleText().c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_SHOWN));
  if (!m.window) return fail("cannot open a window");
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
  if (!m.screenTexture || !m.keypadTexture) return fail("cannot draw in the window");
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

  // Tasks left after a stop still run (they find no applet); a loop with
  // nothing at all to do waits for the desktop instead.
  if (!m.app.loop().idle()) {
    m.app.loop().runOnce(wait);
  } else {
    SDL_WaitEventTimeout(nullptr, static_cast<int>(wait.count()));
  }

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
