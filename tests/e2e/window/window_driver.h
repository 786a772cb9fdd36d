// A window on the offscreen driver over an app, driven by pushing desktop
// events and stepping the window; the window tests' fixtures build on it.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "window/window.h"

namespace window_test {

class WindowDriver : public ::testing::Test {
 protected:
  // Steps the window until done holds; the bound is only there to end a hung run.
  bool stepUntil(const std::function<bool()>& done,
                 std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!window_->step(std::chrono::milliseconds(5))) return done();
    }
    return true;
  }
  void stepFor(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) window_->step(std::chrono::milliseconds(5));
  }
  // Steps until every pushed desktop event was handled and everything it
  // posted was delivered.
  void settle() {
    ASSERT_TRUE(stepUntil([&] {
      return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 0 &&
             !app_->loop().ready();
    }));
    ASSERT_TRUE(window_->step(std::chrono::milliseconds(0)));
  }
  bool shows(const std::string& text) const { return app_->screen().lastFrame().shows(text); }
  bool waitDrawn(const std::string& text) {
    return stepUntil([&] { return shows(text); });
  }

  static void push(SDL_Event ev) { ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError(); }
  static void key(SDL_Keycode sym, bool down) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.sym = sym;
    push(ev);
  }
  static void tap(SDL_Keycode sym) {
    key(sym, true);
    key(sym, false);
  }
  static void text(const std::string& utf8) {
    SDL_Event ev{};
    ev.type = SDL_TEXTINPUT;
    ASSERT_LT(utf8.size(), sizeof ev.text.text);
    std::memcpy(ev.text.text, utf8.c_str(), utf8.size() + 1);
    push(ev);
  }
  static void mouse(int x, int y, bool down) {
    SDL_Event ev{};
    ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.button.clicks = 1;
    ev.button.x = x;
    ev.button.y = y;
    push(ev);
  }
  static void wheel(int notches) {
    SDL_Event ev{};
    ev.type = SDL_MOUSEWHEEL;
    ev.wheel.y = notches;
    ev.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    push(ev);
  }
  void click(const std::string& button) {
    int x = 0, y = 0;
    ASSERT_TRUE(window_->buttonCentre(button, &x, &y)) << button;
    mouse(x, y, true);
    mouse(x, y, false);
  }

  std::unique_ptr<sim::App> app_;
  std::unique_ptr<sim::Window> window_;
};

}  // namespace window_test
