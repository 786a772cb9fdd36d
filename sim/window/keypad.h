// The handset keypad beside the screen: button layout, hit testing, drawing
// into its own canvas, and what each button sends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "aee_types.h"

namespace sim {

class Screen;

// What a button (or a desktop key) asks of the app.
// Start loads the module again and starts it (F5); Console shows or hides
// the console pane (F9); Screenshot writes the screen as a PNG (F12).
enum class KeyAction { Key, Suspend, Resume, Stop, Start, Console, Screenshot };

// The keypad button a typed character presses ("0" to "9", "star", "pound"),
// or nullptr when none does.
const char* buttonForChar(char16_t c);

struct KeypadButton {
  std::string name;   // "select", "2", "suspend"...: the scenario key names where there is one
  std::string label;  // what the button shows
  KeyAction action;
  uint16_t key;  // the AVK_ code for KeyAction::Key
  AEERect rect;  // in keypad canvas pixels
};

class Keypad {
 public:
  // The canvas shares the app screen's font file and size.
  Keypad(int height, const std::string& fontFile, int fontSize);
  // A device's keypad: its rows of keys (key codes), the soft keys labelled
  // as the device names them (when it does), then the window's own buttons.
  Keypad(int height, const std::string& fontFile, int fontSize,
         const std::vector<std::vector<uint16_t>>& keys, const std::string& soft1,
         const std::string& soft2);
  ~Keypad();

  int width() const;
  int height() const;
  const std::vector<KeypadButton>& buttons() const { return buttons_; }
  // The button at x, y (canvas pixels), or nullptr.
  const KeypadButton* hit(int x, int y) const;
  const KeypadButton* find(const std::string& name) const;

  // Redraws the canvas with the pressed button (or none) shown pressed, and
  // the latched one (or none) lit with its latchedLabel: the suspend button
  // while the app is suspended.
  void draw(const KeypadButton* pressed, const KeypadButton* latched = nullptr,
            const std::string& latchedLabel = {});
  // The canvas pixels, 0x00RRGGBB row by row, after draw().
  const std::vector<uint32_t>& pixels() const;

 private:
  struct Spot {
    std::string name, label;
    KeyAction action;
  };
  void layOut(const std::vector<std::vector<Spot>>& rows, int height, const std::string& fontFile,
              int fontSize);

  std::vector<KeypadButton> buttons_;
  std::unique_ptr<Screen> canvas_;
};

}  // namespace sim
