// The text control's layout: rows of the wrapped text, measured on the screen
// and kept until the text or the width changes.
#include "display/textctl_layout.h"

#include <algorithm>

#include "display/screen.h"

namespace sim {
namespace {
constexpr AECHAR kLF = 0x0A;
}  // namespace

TextCtlLayout::TextCtlLayout(Screen& screen, const std::vector<AECHAR>& text)
    : screen_(screen), text_(text) {}

void TextCtlLayout::setWidth(int width) {
  if (width == width_) return;
  width_ = width;
  valid_ = false;
}

void TextCtlLayout::changed() { valid_ = false; }

const TextRow* TextCtlLayout::row(size_t r) {
  layOut();
  return r < rows_.size() ? &rows_[r] : nullptr;
}

size_t TextCtlLayout::rowCount() {
  layOut();
  return rows_.size();
}

size_t TextCtlLayout::rowOf(size_t pos) {
  layOut();
  size_t r = 0;
  for (size_t i = 0; i < rows_.size() && rows_[i].start <= pos; ++i) r = i;
  return r;
}

// Lays out the whole text, so its cost grows with the text (one measure per
// row); at the sizes an editor holds that is well under a frame's time.
void TextCtlLayout::layOut() {
  if (valid_) return;
  valid_ = true;
  rows_.clear();
  const size_t n = text_.size() - 1;
  size_t pos = 0;
  for (;;) {
    size_t end = pos;
    while (end < n && text_[end] != kLF) ++end;
    if (end == pos) rows_.push_back({pos, 0, false});
    while (pos < end) {
      int fits = 0;
      screen_.measure(&text_[pos], static_cast<int>(end - pos), width_, &fits);
      size_t take = static_cast<size_t>(std::max(fits, 0));
      bool forced = take == 0;
      if (forced)
        take = (end - pos >= 2 && isHighSurrogate(text_[pos]) && isLowSurrogate(text_[pos + 1]))
                   ? 2
                   : 1;
      // Never split a surrogate pair across rows.
      if (!forced && pos + take < end && isLowSurrogate(text_[pos + take]))
        take += take > 1 ? -1 : 1;
      rows_.push_back({pos, take, forced});
      pos += take;
    }
    if (end >= n) break;
    pos = end + 1;
  }
}

}  // namespace sim
