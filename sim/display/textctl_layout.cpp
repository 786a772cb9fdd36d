// The text control's layout: rows of the wrapped text, measured on the screen,
// kept between draws and laid out again only around an edit.
#include "display/textctl_layout.h"

#include <algorithm>

#include "display/screen.h"

namespace sim {
namespace {

constexpr AECHAR kLF = 0x0A;
// A row is measured this many characters at a time, so that measuring a row
// never walks the rest of a long line. A row of the editor's width is one
// step; the steps add up because the screen's widths do, one advance after
// another.
constexpr size_t kMeasureChunk = 256;
// After an edit, how many rows past it may be laid out looking for the old
// rows again. An insertion in a long wrapped line moves every later break of
// the line; then the rest is laid out when it is asked for instead.
constexpr size_t kSyncRows = 8;

}  // namespace

TextCtlLayout::TextCtlLayout(Screen& screen, const std::vector<AECHAR>& text)
    : screen_(screen), text_(text) {}

void TextCtlLayout::setWidth(int width) {
  if (width == width_) return;
  width_ = width;
  reset();
}

void TextCtlLayout::reset() {
  rows_.clear();
  next_ = 0;
  done_ = false;
}

// Where a row goes depends only on the text from its start on: it looks at
// its own characters and at most the two after them (the one that no longer
// fits, and the half of a pair behind it). So rows ending two characters
// before the edit stand, and once a new row starts where an old one did in the
// unchanged text after the edit, every old row from there on stands too,
// shifted by what the edit added.
void TextCtlLayout::changed(size_t pos, size_t erased, size_t inserted) {
  size_t keep = static_cast<size_t>(
      std::partition_point(rows_.begin(), rows_.end(),
                           [pos](const TextRow& r) { return r.start + r.len + 2 <= pos; }) -
      rows_.begin());
  if (keep == rows_.size()) return;    // the edit lies past what is laid out
  const size_t oldEnd = pos + erased;  // the first unchanged character, before the edit
  const size_t newEnd = pos + inserted;
  auto firstAfter =
      std::partition_point(rows_.begin() + static_cast<std::ptrdiff_t>(keep), rows_.end(),
                           [oldEnd](const TextRow& r) { return r.start < oldEnd; });
  tail_.assign(firstAfter, rows_.end());
  const bool oldDone = done_;
  const size_t oldNext = next_;
  next_ = rows_[keep].start;
  done_ = false;
  rows_.resize(keep);

  // Old positions p >= oldEnd are new positions p - erased + inserted.
  auto moved = [&](size_t oldPos) { return oldPos - erased + inserted; };
  const bool nextStands = !oldDone && oldNext >= oldEnd;  // the old rows went on from there
  size_t t = 0;                                           // the first old row not yet passed
  size_t past = 0;
  while (!done_) {
    if (next_ >= newEnd) {
      while (t < tail_.size() && moved(tail_[t].start) < next_) ++t;
      if (t < tail_.size() && moved(tail_[t].start) == next_) {
        for (size_t i = t; i < tail_.size(); ++i)
          rows_.push_back({moved(tail_[i].start), tail_[i].len, tail_[i].forced});
        done_ = oldDone;
        next_ = oldDone ? 0 : moved(oldNext);
        return;
      }
      // Met where the old layout stopped, or nothing old left to meet: the
      // rest is laid out when it is asked for.
      if (t == tail_.size() && (!nextStands || moved(oldNext) <= next_)) return;
      if (++past > kSyncRows) return;
    }
    extend();
  }
}

std::optional<TextRow> TextCtlLayout::row(size_t r) {
  while (!done_ && rows_.size() <= r) extend();
  if (r >= rows_.size()) return std::nullopt;
  return rows_[r];
}

size_t TextCtlLayout::rowCount() {
  while (!done_) extend();
  return rows_.size();
}

size_t TextCtlLayout::rowOf(size_t pos) {
  while (!done_ && next_ <= pos) extend();
  auto after = std::partition_point(rows_.begin(), rows_.end(),
                                    [pos](const TextRow& r) { return r.start <= pos; });
  return after == rows_.begin() ? 0 : static_cast<size_t>(after - rows_.begin()) - 1;
}

// One more row, at next_. An empty line (or the end after a final line feed)
// is an empty row; a row that ends at a line feed is followed by the next
// line's first row.
void TextCtlLayout::extend() {
  const size_t n = length();
  const size_t s = next_;
  TextRow row = (s >= n || text_[s] == kLF) ? TextRow{s, 0, false} : breakRow(s);
  rows_.push_back(row);
  const size_t end = row.start + row.len;
  if (end >= n) {
    done_ = true;
    next_ = 0;
  } else {
    next_ = text_[end] == kLF ? end + 1 : end;
  }
}

// The row from start (a character of a line, not its line feed): as many
// characters as fit the width, at least one character (or pair), which is then
// forced when it does not fit.
TextRow TextCtlLayout::breakRow(size_t start) {
  const size_t n = length();
  size_t pos = start;
  int used = 0;
  for (;;) {
    size_t limit = std::min(n, pos + kMeasureChunk);
    size_t end = pos;
    while (end < limit && text_[end] != kLF) ++end;
    int fits = 0;
    used += screen_.measure(&text_[pos], static_cast<int>(end - pos), width_ - used, &fits);
    pos += static_cast<size_t>(std::max(fits, 0));
    if (pos < end || end >= n || text_[end] == kLF) break;
  }
  size_t take = pos - start;
  bool forced = take == 0;
  if (forced)
    take = (start + 1 < n && isHighSurrogate(text_[start]) && isLowSurrogate(text_[start + 1])) ? 2
                                                                                                : 1;
  // Never split a surrogate pair across rows.
  if (!forced && start + take < n && isLowSurrogate(text_[start + take])) take += take > 1 ? -1 : 1;
  return {start, take, forced};
}

}  // namespace sim
