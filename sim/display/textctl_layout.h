// The text control's layout: where its text breaks into rows at a width, as
// the screen measures the characters. It only reads the text it is given.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "aee_types.h"

namespace sim {
class Screen;

inline bool isHighSurrogate(AECHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool isLowSurrogate(AECHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One row of the wrapped text: [start, start + len). A forced row holds a
// character wider than the whole text area; it is laid out but not drawn.
struct TextRow {
  size_t start;
  size_t len;
  bool forced;
};

// Rows follow the text's line feeds; a line longer than the width wraps at the
// last character that fits, never inside a surrogate pair. An empty line, and
// the end of a text that ends in a line feed, is an empty row.
//
// The layout is kept and laid out only as far as it is asked: rows come in
// order from the top, and an edit lays out again only from the row before it
// until the rows meet the old ones again. So a keystroke costs a few rows of
// measuring wherever it lands, and asking for the rows in view costs those
// rows; only rowCount() and rows far below the last edit lay out the rest.
class TextCtlLayout {
 public:
  // text: the control's text, always terminated; the layout reads it, never
  // writes it, and is told of every change.
  TextCtlLayout(Screen& screen, const std::vector<AECHAR>& text);

  // A new width lays out everything again.
  void setWidth(int width);
  // The text changed at pos: erased characters there gave way to inserted
  // ones. Called after the change.
  void changed(size_t pos, size_t erased, size_t inserted);
  // Anything may have changed.
  void reset();

  // Row r; nothing past the last row.
  std::optional<TextRow> row(size_t r);
  size_t rowCount();
  // The row holding pos: at a wrap the cursor belongs to the row the next
  // character starts.
  size_t rowOf(size_t pos);

 private:
  size_t length() const { return text_.size() - 1; }
  void extend();
  TextRow breakRow(size_t start);

  Screen& screen_;
  const std::vector<AECHAR>& text_;
  int width_ = 0;
  // rows_ holds the rows from the top as far as they are laid out; the next
  // one starts at next_ unless the text is done.
  std::vector<TextRow> rows_;
  size_t next_ = 0;
  bool done_ = false;
  std::vector<TextRow> tail_;  // scratch for changed(), kept for its capacity
};

}  // namespace sim
