// The text control's layout: where its text breaks into rows at a width, as
// the screen measures the characters. It only reads the text it is given.
#pragma once

#include <cstddef>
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
class TextCtlLayout {
 public:
  // text: the control's text, always terminated; the layout reads it, never
  // writes it, and is told of every change.
  TextCtlLayout(Screen& screen, const std::vector<AECHAR>& text);

  void setWidth(int width);
  // Something changed in the text, or all of it.
  void changed();

  // Row r; nullptr past the last row.
  const TextRow* row(size_t r);
  size_t rowCount();
  // The row holding pos: at a wrap the cursor belongs to the row the next
  // character starts.
  size_t rowOf(size_t pos);

 private:
  void layOut();

  Screen& screen_;
  const std::vector<AECHAR>& text_;
  int width_ = 0;
  bool valid_ = false;
  std::vector<TextRow> rows_;
};

}  // namespace sim
