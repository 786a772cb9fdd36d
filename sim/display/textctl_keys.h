// The text control's editing: its text and cursor, and what typed characters
// and keys do to them (cursor moves, clr, multi-tap letters, the maximum size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "aee_types.h"
#include "display/textctl_layout.h"

namespace sim {
class Loop;
class Screen;

class TextCtlKeys {
 public:
  // What a key did. kSelect is for the control to pass on: the editor only
  // commits a pending letter for it.
  enum class Key { kUnused, kUsed, kSelect };

  // onTapPause runs from the loop when a pause commits a pending letter.
  TextCtlKeys(Screen& screen, Loop& loop, std::function<void()> onTapPause);
  ~TextCtlKeys();
  TextCtlKeys(const TextCtlKeys&) = delete;
  TextCtlKeys& operator=(const TextCtlKeys&) = delete;

  // Always terminated; length() characters before the terminator.
  const std::vector<AECHAR>& text() const { return text_; }
  // The text for a caller that may write into it before it hands the control
  // anything else: what it wrote is laid out afresh (a terminator it wrote
  // ends the text there). The buffer stays readable until the control goes:
  // when the text needs a larger one, the one handed out is kept.
  AECHAR* exposeText();
  // Stops the multi-tap pause: nothing of the control runs from the loop again.
  void withdraw() { cancelTap(); }
  size_t length() const { return text_.size() - 1; }
  size_t cursor() const { return cursor_; }
  // A multi-tap letter in progress sits just before the cursor.
  bool tapPending() const { return tapKey_ != 0; }
  TextCtlLayout& layout() {
    trustText();
    return layout_;
  }

  // Both commit a pending letter first. Text beyond the maximum is cut.
  void setMaxSize(uint16_t max);
  // text holds no terminator; the cursor goes to the end.
  void setText(std::vector<AECHAR> text);
  // The bytes a new buffer for a text of units characters would take (it is
  // cut to the maximum first); 0 when the text's buffer has room for it.
  size_t growthFor(size_t units) const;
  // The bytes the control's buffers hold: the text's, the copy of the text
  // handed out, and those handed out before and kept readable.
  size_t heldBytes() const;

  // A typed character (EVT_CHAR's wParam): false when it is not for the
  // editor. Beyond the maximum it is refused but still taken.
  bool onChar(uint16_t c);
  Key onKey(uint16_t key);
  // True when a pending letter was committed.
  bool commitTap();

 private:
  bool insert(AECHAR c);
  void eraseBefore();
  void moveLeft();
  void moveRight();
  void moveRow(int delta);
  void tap(uint16_t key);
  void cancelTap();
  void cutToMax();
  void trustText();
  void reserveFor(size_t units);

  Screen& screen_;
  Loop& loop_;
  std::function<void()> onTapPause_;

  std::vector<AECHAR> text_{0};  // always terminated
  size_t cursor_ = 0;            // 0..length()
  uint16_t max_ = 0xFFFF;        // until SetMaxSize: as much as the size can say
  TextCtlLayout layout_{screen_, text_};
  // The text as exposeText() handed it out, until it is compared: O(length)
  // once per exposure, which costs no more than the caller's reading it.
  std::vector<AECHAR> exposed_;
  bool isExposed_ = false;
  bool handedOut_ = false;                    // text_'s buffer was exposed
  std::vector<std::vector<AECHAR>> retired_;  // buffers exposed before, kept readable

  uint16_t tapKey_ = 0;  // 0: none pending
  size_t tapIndex_ = 0;
  uint64_t tapTimer_ = 0;
  bool tapTimerSet_ = false;
};

}  // namespace sim
