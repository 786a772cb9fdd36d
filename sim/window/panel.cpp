// The panel draws on the simulator's own Screen, as the keypad does: the same
// font and glyph cache as the handset screen.
#include "window/panel.h"

#include <algorithm>

#include "display/screen.h"
#include "window/utf16.h"

namespace sim {

// Each panel owns one Screen canvas, at least 1x1 whatever size is asked for. Text is converted to
// UTF-16, measured and drawn there, and pixels() hands out the canvas's last frame for the window
// to copy into a texture.
TextPanel::TextPanel(int width, int height, const std::string& fontFile, int fontSize)
    : canvas_(
          std::make_unique<Screen>(std::max(1, width), std::max(1, height), fontFile, fontSize)) {}

TextPanel::~TextPanel() = default;

int TextPanel::width() const { return canvas_->width(); }
int TextPanel::height() const { return canvas_->height(); }
int TextPanel::lineHeight() const { return canvas_->lineHeight(); }

// Greedy: each pass takes the longest start of the text that fits between the margins, cuts it
// back to a space if it can, and drops the spaces at the break.
std::vector<std::u16string> TextPanel::wrap(const std::string& text) {
  std::vector<std::u16string> out;
  std::u16string rest = windowUtf16(text);
  const int room = std::max(1, width() - 2 * kMargin);
  while (!rest.empty()) {
    int fits = 0;
    canvas_->measure(reinterpret_cast<const AECHAR*>(rest.c_str()), static_cast<int>(rest.size()),
                     room, &fits);
    // At least one unit is taken even when none fits, or rest would never shrink and the loop
    // would not end.
    size_t cut = static_cast<size_t>(std::max(fits, 1));
    if (cut < rest.size()) {
      // The search includes the unit just past the fit, so "ab cd" with room for two still breaks
      // after "ab".
      size_t space = rest.find_last_of(u' ', cut);
      if (space != std::u16string::npos && space > 0) cut = space;
    }
    out.push_back(rest.substr(0, cut));
    rest.erase(0, cut);
    while (!rest.empty() && rest[0] == u' ') rest.erase(0, 1);
  }
  // Empty text still gives one line; refreshInspector takes front() without checking.
  if (out.empty()) out.push_back({});
  return out;
}

int TextPanel::draw(const std::vector<std::u16string>& lines, RGBVAL background, RGBVAL colour,
                    bool fromBottom) {
  AEERect all{0, 0, static_cast<int16_t>(width()), static_cast<int16_t>(height())};
  canvas_->fillRect(all, background);
  const int lh = lineHeight();
  // Whole lines only: height 100 and line height 20 leave 88 / 20 = 4 lines.
  const int room = std::max(0, (height() - 2 * kMargin) / std::max(1, lh));
  const size_t shown = std::min(lines.size(), static_cast<size_t>(room));
  // From the bottom, the oldest lines are dropped: of 10 with room for 4, drawing starts at index
  // 6.
  const size_t first = fromBottom ? lines.size() - shown : 0;
  int y = kMargin;
  if (fromBottom) y = height() - kMargin - static_cast<int>(shown) * lh;
  for (size_t i = first; i < first + shown; ++i, y += lh)
    canvas_->drawText(reinterpret_cast<const AECHAR*>(lines[i].c_str()),
                      static_cast<int>(lines[i].size()), kMargin, y, colour);
  canvas_->update();
  return 2 * kMargin + static_cast<int>(shown) * lh;
}

void TextPanel::drawEnds(const std::string& left, const std::string& right, RGBVAL background,
                         RGBVAL colour) {
  AEERect all{0, 0, static_cast<int16_t>(width()), static_cast<int16_t>(height())};
  canvas_->fillRect(all, background);
  const int y = std::max(0, (height() - lineHeight()) / 2);
  const std::u16string l = windowUtf16(left), r = windowUtf16(right);
  const auto* lt = reinterpret_cast<const AECHAR*>(l.c_str());
  const auto* rt = reinterpret_cast<const AECHAR*>(r.c_str());
  int fits = 0;
  const int rw = canvas_->measure(rt, static_cast<int>(r.size()), width(), &fits);
  canvas_->drawText(lt, static_cast<int>(l.size()), kMargin, y, colour);
  // A label too wide for the panel starts at the left margin, not off the canvas.
  canvas_->drawText(rt, static_cast<int>(r.size()), std::max(kMargin, width() - kMargin - rw), y,
                    colour);
  canvas_->update();
}

const std::vector<uint32_t>& TextPanel::pixels() const { return canvas_->lastFrame().pixels; }

}  // namespace sim
