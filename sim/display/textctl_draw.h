// Drawing the text control: paper, frame, title band, the rows of its text in
// view, the cursor bar and the underline of a pending multi-tap letter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "aee_types.h"

namespace sim {
class Screen;
class TextCtlLayout;

// What a draw shows. text is terminated; cursor is 0..its length.
struct TextCtlView {
  AEERect rect;
  uint32_t props;
  const std::vector<AECHAR>& title;  // no terminator
  const AECHAR* text;
  size_t cursor;
  bool tapPending;
};

// The width the text wraps at inside rect with these properties.
int textCtlTextWidth(const AEERect& rect, uint32_t props);

// Draws view and completes a frame; nothing at all for an empty rectangle.
// *topRow is the first row in view: it moves as little as keeps the cursor's
// row in view and no blank rows at the bottom while rows above are hidden.
void textCtlDraw(Screen& screen, TextCtlLayout& layout, const TextCtlView& view, size_t* topRow);

}  // namespace sim
