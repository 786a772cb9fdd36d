// The text control's editing: characters and keys at the cursor, multi-tap
// letters with their pause timer, and the maximum size.
#include "display/textctl_keys.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "aee_textctl.h"
#include "core/loop.h"
#include "display/screen.h"
#include "display/textctl.h"

namespace sim {
namespace {

constexpr int kWide = 1 << 20;  // a width no line reaches
constexpr AECHAR kLF = 0x0A;
constexpr AECHAR kCR = 0x0D;

// The keypad, as on a handset: each press of the same key steps through its
// characters; the digit itself comes last. Star and pound have one character
// each, so they commit at once.
const char16_t* keypadCycle(uint16_t key) {
  // What each digit key cycles through, the digit itself last.
  static constexpr const char16_t* kDigits[10] = {u" 0",   u".,?!1", u"abc2",  u"def3", u"ghi4",
                                                  u"jkl5", u"mno6",  u"pqrs7", u"tuv8", u"wxyz9"};
  if (key >= AVK_0 && key <= AVK_9) return kDigits[key - AVK_0];
  if (key == AVK_STAR) return u"*";
  if (key == AVK_POUND) return u"#";
  return nullptr;
}

}  // namespace

TextCtlKeys::TextCtlKeys(Screen& screen, Loop& loop, std::function<void()> onTapPause)
    : screen_(screen), loop_(loop), onTapPause_(std::move(onTapPause)) {}

TextCtlKeys::~TextCtlKeys() { cancelTap(); }

AECHAR* TextCtlKeys::exposeText() {
  exposed_ = text_;
  isExposed_ = true;
  handedOut_ = true;
  return text_.data();
}

void TextCtlKeys::trustText() {
  if (!isExposed_) return;
  isExposed_ = false;
  if (exposed_ == text_) return;
  // A terminator written into the text ends it there.
  const auto end = std::find(text_.begin(), text_.end(), AECHAR{0});
  if (end + 1 != text_.end()) {
    text_.resize(static_cast<size_t>(end - text_.begin()) + 1);
    if (cursor_ > length()) {
      cursor_ = length();
      cancelTap();
      tapKey_ = 0;
    }
  }
  layout_.reset();
}

// Room for units characters, the terminator included, without freeing a
// buffer a caller was handed.
void TextCtlKeys::reserveFor(size_t units) {
  if (units <= text_.capacity()) return;
  std::vector<AECHAR> larger;
  larger.reserve(std::max(units, 2 * text_.capacity()));
  larger.assign(text_.begin(), text_.end());
  if (handedOut_) retired_.push_back(std::move(text_));
  handedOut_ = false;
  text_ = std::move(larger);
}

void TextCtlKeys::setMaxSize(uint16_t max) {
  trustText();
  commitTap();
  max_ = max;
  cutToMax();
}

size_t TextCtlKeys::growthFor(size_t units) const {
  const size_t want = std::min<size_t>(units, max_) + 1;
  if (want <= text_.capacity()) return 0;
  return std::max(want, 2 * text_.capacity()) * sizeof(AECHAR);
}

size_t TextCtlKeys::heldBytes() const {
  size_t units = text_.capacity() + exposed_.capacity();
  for (const std::vector<AECHAR>& r : retired_) units += r.capacity();
  return units * sizeof(AECHAR);
}

void TextCtlKeys::setText(std::vector<AECHAR> text) {
  isExposed_ = false;
  commitTap();
  // Cut before the room is taken, so a text far past the maximum costs only it.
  if (text.size() > max_) text.resize(max_);
  reserveFor(text.size() + 1);
  text_.assign(text.begin(), text.end());
  text_.push_back(0);
  layout_.reset();
  cutToMax();
  cursor_ = length();
}

bool TextCtlKeys::onChar(uint16_t w) {
  AECHAR c = w == kCR ? kLF : w;  // a desktop Enter starts a new line
  if (c == 0 || (c < 0x20 && c != kLF) || c == 0x7F) return false;
  trustText();
  commitTap();
  insert(c);  // refused beyond the maximum, but the character was for the editor
  return true;
}

TextCtlKeys::Key TextCtlKeys::onKey(uint16_t key) {
  trustText();
  if (keypadCycle(key) != nullptr) {
    tap(key);
    return Key::kUsed;
  }
  commitTap();
  switch (key) {
    case AVK_SELECT:
      return Key::kSelect;
    case AVK_CLR:
      eraseBefore();
      return Key::kUsed;
    case AVK_LEFT:
      moveLeft();
      return Key::kUsed;
    case AVK_RIGHT:
      moveRight();
      return Key::kUsed;
    case AVK_UP:
      moveRow(-1);
      return Key::kUsed;
    case AVK_DOWN:
      moveRow(1);
      return Key::kUsed;
    default:
      return Key::kUnused;
  }
}

bool TextCtlKeys::insert(AECHAR c) {
  // A surrogate pair goes in whole or not at all: its first half keeps room
  // for the second, and a second half with no first is refused.
  if (isLowSurrogate(c) && (cursor_ == 0 || !isHighSurrogate(text_[cursor_ - 1]))) return false;
  size_t need = isHighSurrogate(c) ? 2 : 1;
  if (length() + need > max_) return false;
  reserveFor(text_.size() + 1);
  text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(cursor_), c);
  layout_.changed(cursor_, 0, 1);
  ++cursor_;
  return true;
}

void TextCtlKeys::eraseBefore() {
  if (cursor_ == 0) return;
  size_t n =
      (cursor_ >= 2 && isLowSurrogate(text_[cursor_ - 1]) && isHighSurrogate(text_[cursor_ - 2]))
          ? 2
          : 1;
  auto at = text_.begin() + static_cast<std::ptrdiff_t>(cursor_ - n);
  text_.erase(at, at + static_cast<std::ptrdiff_t>(n));
  cursor_ -= n;
  layout_.changed(cursor_, n, 0);
}

void TextCtlKeys::moveLeft() {
  if (cursor_ == 0) return;
  --cursor_;
  if (cursor_ > 0 && isLowSurrogate(text_[cursor_]) && isHighSurrogate(text_[cursor_ - 1]))
    --cursor_;
}

void TextCtlKeys::moveRight() {
  if (cursor_ >= length()) return;
  ++cursor_;
  if (cursor_ < length() && isLowSurrogate(text_[cursor_]) && isHighSurrogate(text_[cursor_ - 1]))
    ++cursor_;
}

// Up and down keep the cursor's x as near as the target row allows.
void TextCtlKeys::moveRow(int delta) {
  size_t r = layout_.rowOf(cursor_);
  if (delta < 0 && r == 0) return;
  std::optional<TextRow> to = layout_.row(delta < 0 ? r - 1 : r + 1);
  if (!to) return;
  TextRow from = *layout_.row(r);
  int fits = 0;
  int x = screen_.measure(&text_[from.start], static_cast<int>(cursor_ - from.start), kWide, &fits);
  fits = 0;
  if (to->len > 0) screen_.measure(&text_[to->start], static_cast<int>(to->len), x, &fits);
  cursor_ = to->start + static_cast<size_t>(std::max(fits, 0));
  if (cursor_ > 0 && cursor_ < length() && isLowSurrogate(text_[cursor_]) &&
      isHighSurrogate(text_[cursor_ - 1]))
    --cursor_;
}

void TextCtlKeys::tap(uint16_t key) {
  const char16_t* cycle = keypadCycle(key);
  size_t n = std::char_traits<char16_t>::length(cycle);
  if (tapKey_ == key) {
    tapIndex_ = (tapIndex_ + 1) % n;
    text_[cursor_ - 1] = static_cast<AECHAR>(cycle[tapIndex_]);
    layout_.changed(cursor_ - 1, 1, 1);
  } else {
    commitTap();
    if (!insert(static_cast<AECHAR>(cycle[0]))) return;
    if (n == 1) return;
    tapKey_ = key;
    tapIndex_ = 0;
  }
  cancelTap();
  tapTimerSet_ = true;
  tapTimer_ = loop_.addTimer(kTextCtlTapPauseMs, [this] {
    tapTimerSet_ = false;
    tapKey_ = 0;
    onTapPause_();
  });
}

bool TextCtlKeys::commitTap() {
  cancelTap();
  if (tapKey_ == 0) return false;
  tapKey_ = 0;
  return true;
}

void TextCtlKeys::cancelTap() {
  if (tapTimerSet_) loop_.cancelTimer(tapTimer_);
  tapTimerSet_ = false;
}

void TextCtlKeys::cutToMax() {
  if (length() <= max_) return;
  size_t n = max_;
  if (n > 0 && isHighSurrogate(text_[n - 1])) --n;  // no half pair at the end
  size_t cut = length() - n;
  text_.resize(n);
  text_.push_back(0);
  layout_.changed(n, cut, 0);
  cursor_ = std::min(cursor_, length());
}

}  // namespace sim
