// SDL window over the headless core: desktop keys, text input and keypad
// clicks become events posted to the app's loop; the last frame is shown.
#include "window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "app.h"
#include "keypad.h"
#include "object.h"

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

// An editor is open while the app holds a text control; desktop typing then
// goes to it as characters instead of keypad keys.
bool editorOpen() {
  for (const Object::Live& o : Object::live()) {
    if (o.iface == "ITextCtl") return true;
  }
  return false;
}

// UTF-8 text from the desktop (an input method's commit included) as AECHARs.
std::u16string utf16(const char* text) {
  std::u16string out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    char32_t cp = 0xFFFD;
    int extra = 0;
    if (*s < 0x80) {
      cp = *s;
    } else if ((*s & 0xE0) == 0xC0) {
      cp = *s & 0x1F, extra = 1;
    } else if ((*s & 0xF0) == 0xE0) {
      cp = *s & 0x0F, extra = 2;
    } else if ((*s & 0xF8) == 0xF0) {
      cp = *s & 0x07, extra = 3;
    }
    ++s;
    for (int k = 0; k < extra; ++k, ++s) {
      if ((*s & 0xC0) != 0x80) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (*s & 0x3F);
    }
    if (cp > 0xFFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

struct Window::Impl {
  WindowOptions options;
  std::unique_ptr<Keypad> keypad;
  std::unique_ptr<SDL_Window, SdlWindowDeleter> window;
  std::unique_ptr<SDL_Renderer, SdlRendererDeleter> renderer;
  std::unique_ptr<SDL_Texture, SdlTextureDeleter> screenTexture;
  std::unique_ptr<SDL_Texture, SdlTextureDeleter> keypadTexture;
  bool sdlStarted = false;
  bool closed = false;
  uint64_t shownSerial = 0;
  const KeypadButton* pressed = nullptr;
  bool keypadDirty = true;
  std::string shownTitle;
};

Window::Window(App& app, const WindowOptions& options) : impl_(new Impl), app_(app) {
  impl_->options = options;
  impl_->options.scale = std::max(1, options.scale);
}

Window::~Window() {
  impl_->keypadTexture.reset();
  impl_->screenTexture.reset();
  impl_->renderer.reset();
  impl_->window.reset();
  if (impl_->sdlStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::open(std::string* error) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = std::string("no display for a window (") + SDL_GetError() +
             "); run headless with --headless or --script FILE";
    return false;
  }
  impl_->sdlStarted = true;
  Screen& screen = app_.screen();
  const int scale = impl_->options.scale;
  impl_->keypad = std::make_unique<Keypad>(screen.height(), impl_->options.fontFile,
                                           impl_->options.fontSize);
  const int w = (screen.width() + impl_->keypad->width()) * scale;
  const int h = std::max(screen.height(), impl_->keypad->height()) * scale;
  impl_->window.reset(SDL_CreateWindow(title().c_str(), SDL_WINDOWPOS_CENTERED,
                                       SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_SHOWN));
  if (!impl_->window) {
    *error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  impl_->renderer.reset(SDL_CreateRenderer(impl_->window.get(), -1, 0));
  if (!impl_->renderer) impl_->renderer.reset(SDL_CreateRenderer(impl_->window.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!impl_->renderer) {
    *error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  impl_->screenTexture.reset(SDL_CreateTexture(impl_->renderer.get(), SDL_PIXELFORMAT_RGB888,
                                               SDL_TEXTUREACCESS_STREAMING, screen.width(),
                                               screen.height()));
  impl_->keypadTexture.reset(SDL_CreateTexture(impl_->renderer.get(), SDL_PIXELFORMAT_RGB888,
                                               SDL_TEXTUREACCESS_STREAMING, impl_->keypad->width(),
                                               impl_->keypad->height()));
  if (!impl_->screenTexture || !impl_->keypadTexture) {
    *error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  SDL_StartTextInput();
  return true;
}

std::string Window::title() const {
  const char* state = state_ == State::Running     ? "running"
                      : state_ == State::Suspended ? "suspended"
                                                   : "stopped";
  return "handset: " + impl_->options.appName + " (" + state + ")";
}

bool Window::buttonCentre(const std::string& name, int* x, int* y) const {
  if (!impl_->keypad) return false;
  const KeypadButton* b = impl_->keypad->find(name);
  if (!b) return false;
  const int scale = impl_->options.scale;
  *x = (app_.screen().width() + b->rect.x + b->rect.dx / 2) * scale;
  *y = (b->rect.y + b->rect.dy / 2) * scale;
  return true;
}

void Window::run() {
  while (step(std::chrono::milliseconds(10))) {
  }
}

bool Window::step(std::chrono::milliseconds wait) {
  if (impl_->closed) return false;
  const int scale = impl_->options.scale;
  const int screenWidth = app_.screen().width();

  auto act = [this](KeyAction action, uint16_t key) {
    if (state_ == State::Stopped) return;
    switch (action) {
      case KeyAction::Key:
        app_.post(EVT_KEY, key, 0);
        break;
      case KeyAction::Suspend:
        if (state_ == State::Running) {
          app_.post(EVT_APP_SUSPEND, 0, 0);
          state_ = State::Suspended;
        }
        break;
      case KeyAction::Resume:
        if (state_ == State::Suspended) {
          app_.post(EVT_APP_RESUME, 0, 0);
          state_ = State::Running;
        }
        break;
      case KeyAction::Stop:
        app_.loop().runReady();
        app_.stop();
        state_ = State::Stopped;
        break;
    }
  };

  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    switch (ev.type) {
      case SDL_QUIT:
        impl_->closed = true;
        break;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) impl_->closed = true;
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) impl_->shownSerial = 0;
        break;
      case SDL_KEYDOWN: {
        switch (ev.key.keysym.sym) {
          case SDLK_UP: act(KeyAction::Key, AVK_UP); break;
          case SDLK_DOWN: act(KeyAction::Key, AVK_DOWN); break;
          case SDLK_LEFT: act(KeyAction::Key, AVK_LEFT); break;
          case SDLK_RIGHT: act(KeyAction::Key, AVK_RIGHT); break;
          case SDLK_RETURN:
          case SDLK_KP_ENTER: act(KeyAction::Key, AVK_SELECT); break;
          case SDLK_BACKSPACE: act(KeyAction::Key, AVK_CLR); break;
          case SDLK_F1: act(KeyAction::Suspend, 0); break;
          case SDLK_F2: act(KeyAction::Resume, 0); break;
          case SDLK_ESCAPE: act(KeyAction::Stop, 0); break;
          default: break;
        }
        break;
      }
      case SDL_TEXTINPUT: {
        // Digits, * and # are keypad keys unless an editor takes the text.
        std::u16string text = utf16(ev.text.text);
        bool toEditor = editorOpen();
        for (char16_t c : text) {
          if (toEditor) {
            if (state_ != State::Stopped) app_.post(EVT_CHAR, c, 0);
          } else if (c >= u'0' && c <= u'9') {
            act(KeyAction::Key, static_cast<uint16_t>(AVK_0 + (c - u'0')));
          } else if (c == u'*') {
            act(KeyAction::Key, AVK_STAR);
          } else if (c == u'#') {
            act(KeyAction::Key, AVK_POUND);
          }
        }
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
        if (ev.button.button == SDL_BUTTON_LEFT) {
          impl_->pressed = impl_->keypad->hit(ev.button.x / scale - screenWidth, ev.button.y / scale);
          impl_->keypadDirty = true;
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (ev.button.button == SDL_BUTTON_LEFT && impl_->pressed) {
          const KeypadButton* b =
              impl_->keypad->hit(ev.button.x / scale - screenWidth, ev.button.y / scale);
          if (b == impl_->pressed) act(b->action, b->key);
          impl_->pressed = nullptr;
          impl_->keypadDirty = true;
        }
        break;
      default:
        break;
    }
    if (impl_->closed) break;
  }

  if (impl_->closed) {
    app_.loop().runReady();
    app_.stop();
    state_ = State::Stopped;
    return false;
  }

  app_.loop().runOnce(wait);

  bool redraw = false;
  const Frame& frame = app_.screen().lastFrame();
  if (frame.serial != impl_->shownSerial) {
    if (!frame.pixels.empty()) {
      SDL_UpdateTexture(impl_->screenTexture.get(), nullptr, frame.pixels.data(),
                        frame.width * static_cast<int>(sizeof(uint32_t)));
    }
    impl_->shownSerial = frame.serial;
    redraw = true;
  }
  if (impl_->keypadDirty) {
    impl_->keypad->draw(impl_->pressed);
    SDL_UpdateTexture(impl_->keypadTexture.get(), nullptr, impl_->keypad->pixels().data(),
                      impl_->keypad->width() * static_cast<int>(sizeof(uint32_t)));
    impl_->keypadDirty = false;
    redraw = true;
  }
  std::string t = title();
  if (t != impl_->shownTitle) {
    SDL_SetWindowTitle(impl_->window.get(), t.c_str());
    impl_->shownTitle = t;
  }
  if (redraw) {
    SDL_Renderer* r = impl_->renderer.get();
    SDL_SetRenderDrawColor(r, 0x30, 0x34, 0x3A, 0xFF);
    SDL_RenderClear(r);
    SDL_Rect screenDst{0, 0, app_.screen().width() * scale, app_.screen().height() * scale};
    SDL_RenderCopy(r, impl_->screenTexture.get(), nullptr, &screenDst);
    SDL_Rect keypadDst{screenWidth * scale, 0, impl_->keypad->width() * scale,
                       impl_->keypad->height() * scale};
    SDL_RenderCopy(r, impl_->keypadTexture.get(), nullptr, &keypadDst);
    SDL_RenderPresent(r);
  }
  return true;
}

}  // namespace sim
