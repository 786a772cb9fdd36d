// Lines of text on a canvas of window pixels: the console pane and the notes
// the window lays over the handset screen (stopped, suspended).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "aee_types.h"

namespace sim {

class Screen;

class TextPanel {
 public:
  TextPanel(int width, int height, const std::string& fontFile, int fontSize);
  ~TextPanel();

  int width() const;
  int height() const;
  int lineHeight() const;
  static constexpr int kMargin = 6;

  // text (UTF-8) as the lines it takes on the panel: broken at spaces where a
  // line is too wide, anywhere inside a word wider than the panel.
  std::vector<std::u16string> wrap(const std::string& text);
  // Fills the panel and draws lines from the top, or (fromBottom) so that the
  // last line sits at the bottom; what does not fit is left out. Returns the
  // height the lines took, margins included.
  int draw(const std::vector<std::u16string>& lines, RGBVAL background, RGBVAL colour,
           bool fromBottom);
  // Fills the panel and draws left at its left end and right at its right
  // end, on one line in the middle (the soft-key labels under the screen).
  void drawEnds(const std::string& left, const std::string& right, RGBVAL background,
                RGBVAL colour);
  // 0x00RRGGBB row by row, after draw().
  const std::vector<uint32_t>& pixels() const;

 private:
  std::unique_ptr<Screen> canvas_;
};

}  // namespace sim
