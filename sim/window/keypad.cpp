// The keypad is drawn with the simulator's own Screen as an offscreen canvas,
// so its labels use the same font and glyph cache as the handset screen.
#include "window/keypad.h"

#include <algorithm>
#include <string_view>

#include "core/names.h"
#include "display/screen.h"
#include "window/utf16.h"

namespace sim {

namespace {

// The grid of the built-in layout: kLayout holds kRows * kColumns = 27 entries, so a new row needs
// kRows raised with it. A gap has to be spelled out as "", since an entry left off the end would
// be zero-filled and its null name cannot be made into a std::string.
constexpr int kColumns = 3;
constexpr int kRows = 9;
// The device constructor copies these rows by position, so they have to stay last in kLayout.
constexpr int kToolRows = 2;  // the last rows: suspend, resume, stop; start, console, shot
constexpr int kMargin = 4;
constexpr int kButtonWidth = 56;

// Plain pointers to literals keep the table constexpr; the constructors copy them into Spot
// strings, because a device's soft key labels are known only at run time.
struct ButtonSpot {
  const char* name;  // a key's name in the key table, for KeyAction::Key
  const char* label;
  KeyAction action;
};

// Row by row, three to a row; an empty name leaves a gap.
constexpr ButtonSpot kLayout[kRows * kColumns] = {
    {"soft1", "Soft1", KeyAction::Key},
    {"up", "\xE2\x96\xB2", KeyAction::Key},
    {"soft2", "Soft2", KeyAction::Key},
    {"left", "\xE2\x97\x80", KeyAction::Key},
    {"select", "OK", KeyAction::Key},
    {"right", "\xE2\x96\xB6", KeyAction::Key},
    {"clr", "CLR", KeyAction::Key},
    {"down", "\xE2\x96\xBC", KeyAction::Key},
    {"", "", KeyAction::Key},
    {"1", "1 .,?", KeyAction::Key},
    {"2", "2 abc", KeyAction::Key},
    {"3", "3 def", KeyAction::Key},
    {"4", "4 ghi", KeyAction::Key},
    {"5", "5 jkl", KeyAction::Key},
    {"6", "6 mno", KeyAction::Key},
    {"7", "7 pqrs", KeyAction::Key},
    {"8", "8 tuv", KeyAction::Key},
    {"9", "9 wxyz", KeyAction::Key},
    {"star", "*", KeyAction::Key},
    {"0", "0 _", KeyAction::Key},
    {"pound", "#", KeyAction::Key},
    {"suspend", "Suspend", KeyAction::Suspend},
    {"resume", "Resume", KeyAction::Resume},
    {"stop", "Stop", KeyAction::Stop},
    {"start", "Start", KeyAction::Start},
    {"console", "Console", KeyAction::Console},
    {"screenshot", "Shot", KeyAction::Screenshot},
};

// The default keypad's label for a key's name; the name itself for a key it lacks.
const char* labelOf(const char* name) {
  for (const ButtonSpot& s : kLayout)
    if (std::string_view(s.name) == name) return s.label;
  return name;
}

}  // namespace

Keypad::Keypad(int height, const std::string& fontFile, int fontSize) {
  std::vector<std::vector<Spot>> rows(kRows);
  // Entry 10 ("2") goes to row 10 / 3 = 3 and, pushed second there, lands in column 1.
  for (int i = 0; i < kRows * kColumns; ++i)
    rows[i / kColumns].push_back({kLayout[i].name, kLayout[i].label, kLayout[i].action});
  layOut(rows, height, fontFile, fontSize);
}

Keypad::Keypad(int height, const std::string& fontFile, int fontSize,
               const std::vector<std::vector<uint16_t>>& keys, const std::string& soft1,
               const std::string& soft2) {
  std::vector<std::vector<Spot>> rows;
  for (const auto& row : keys) {
    rows.emplace_back();
    for (uint16_t code : row) {
      const char* name = keyScenarioName(code);
      // A code without a scenario name takes no slot, so the keys after it in the row move one
      // column left.
      if (name == nullptr) continue;
      std::string label = labelOf(name);
      if (std::string_view(name) == "soft1" && !soft1.empty()) label = soft1;
      if (std::string_view(name) == "soft2" && !soft2.empty()) label = soft2;
      rows.back().push_back({name, label, KeyAction::Key});
    }
  }
  // Rows 7 and 8, entries 21 to 26 of kLayout, follow whatever keys the device has.
  for (int r = kRows - kToolRows; r < kRows; ++r) {
    rows.emplace_back();
    for (int c = 0; c < kColumns; ++c) {
      const ButtonSpot& s = kLayout[r * kColumns + c];
      rows.back().push_back({s.name, s.label, s.action});
    }
  }
  layOut(rows, height, fontFile, fontSize);
}

// Rows from the top, the buttons of each from the left; a row's empty name
// leaves a gap.
void Keypad::layOut(const std::vector<std::vector<Spot>>& rows, int height,
                    const std::string& fontFile, int fontSize) {
  // Starts at kColumns so the window's own rows fit under a narrower device row; a longer row
  // widens the canvas and leaves the buttons their width.
  size_t columns = kColumns;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  const int count = std::max<int>(1, static_cast<int>(rows.size()));
  const int width = kMargin + static_cast<int>(columns) * (kButtonWidth + kMargin);
  // Shares the height among the rows, less a margin each: 320 with 9 rows gives 316 / 9 - 4 = 31.
  // Below 16 the rows stop shrinking, and the canvas grows past the requested height instead: 100
  // gives 4 + 9 * 20 = 184.
  int rowHeight = std::max(16, (height - kMargin) / count - kMargin);
  int canvasHeight = kMargin + count * (rowHeight + kMargin);
  canvas_ = std::make_unique<Screen>(width, std::max(height, canvasHeight), fontFile, fontSize);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const Spot& s = rows[r][c];
      if (s.name.empty()) continue;
      AEERect rc{static_cast<int16_t>(kMargin + static_cast<int>(c) * (kButtonWidth + kMargin)),
                 static_cast<int16_t>(kMargin + static_cast<int>(r) * (rowHeight + kMargin)),
                 static_cast<int16_t>(kButtonWidth), static_cast<int16_t>(rowHeight)};
      // Stays 0 for the window's own buttons, which are told apart by their action.
      uint16_t key = 0;
      if (s.action == KeyAction::Key) keyByName(s.name, &key);
      buttons_.push_back({s.name, s.label, s.action, key, rc});
    }
  }
}

// Defined here, where Screen is complete, as the unique_ptr in the header needs to delete it.
Keypad::~Keypad() = default;

int Keypad::width() const { return canvas_->width(); }
int Keypad::height() const { return canvas_->height(); }

// The right and bottom edges are exclusive: the first column covers x 4 to 59, and 60 to 63 is
// margin that hits nothing. The pointer stays valid as long as the keypad, since buttons_ is
// filled only during construction.
const KeypadButton* Keypad::hit(int x, int y) const {
  for (const KeypadButton& b : buttons_) {
    if (x >= b.rect.x && x < b.rect.x + b.rect.dx && y >= b.rect.y && y < b.rect.y + b.rect.dy) {
      return &b;
    }
  }
  return nullptr;
}

const KeypadButton* Keypad::find(const std::string& name) const {
  for (const KeypadButton& b : buttons_) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

void Keypad::draw(const KeypadButton* pressed, const KeypadButton* latched,
                  const std::string& latchedLabel) {
  AEERect all{0, 0, static_cast<int16_t>(canvas_->width()),
              static_cast<int16_t>(canvas_->height())};
  canvas_->fillRect(all, MAKE_RGB(0x30, 0x34, 0x3A));
  for (const KeypadButton& b : buttons_) {
    // Compared by address, so pressed and latched must come from hit(), find() or buttons() of
    // this keypad; a copied button would match nothing.
    const bool down = &b == pressed;
    const bool lit = &b == latched;
    // Pressed wins over latched for the colour, but a latched button keeps its latchedLabel while
    // it is held down.
    canvas_->fillRect(b.rect, down  ? MAKE_RGB(0x9A, 0xA4, 0xB0)
                              : lit ? MAKE_RGB(0xF2, 0xB1, 0x34)
                                    : MAKE_RGB(0xE4, 0xE8, 0xEC));
    canvas_->frameRect(b.rect, MAKE_RGB(0x10, 0x10, 0x10));
    std::u16string label = windowUtf16(lit && !latchedLabel.empty() ? latchedLabel : b.label);
    int fits = 0;
    int w = canvas_->measure(reinterpret_cast<const AECHAR*>(label.c_str()), -1, b.rect.dx, &fits);
    // Centres the label, so one 30 wide on a 56 wide button starts 13 in; a pressed button's label
    // moves one pixel right and down.
    int x = b.rect.x + (b.rect.dx - w) / 2 + (down ? 1 : 0);
    int y = b.rect.y + (b.rect.dy - canvas_->lineHeight()) / 2 + (down ? 1 : 0);
    canvas_->drawText(reinterpret_cast<const AECHAR*>(label.c_str()), -1, x, y, RGB_BLACK);
  }
  canvas_->update();
}

const std::vector<uint32_t>& Keypad::pixels() const { return canvas_->lastFrame().pixels; }

// The names match those in kLayout, ready for Keypad::find(), which may still return nullptr on a
// device keypad without that key.
const char* buttonForChar(char16_t c) {
  static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  if (c >= u'0' && c <= u'9') return kDigits[c - u'0'];
  if (c == u'*') return "star";
  if (c == u'#') return "pound";
  return nullptr;
}

}  // namespace sim
