// Drawing the text control on the screen. A draw measures only the title and
// the rows it shows; the rows come from the layout.
#include "display/textctl_draw.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "aee_textctl.h"
#include "display/screen.h"
#include "display/textctl_layout.h"

namespace sim {
namespace {

// Properties. TP_TITLE shows the title in a band at the top; TP_FRAME draws a
// one-pixel frame along the rectangle; TP_MULTILINE wraps the text over every
// row the rectangle has (without it only the cursor's row shows). 0x80030000,
// what the text entry applet passes, is all three: a framed, titled editor.
// Other bits are kept and ignored.

constexpr RGBVAL kInk = RGB_BLACK;
constexpr RGBVAL kPaper = RGB_WHITE;
constexpr RGBVAL kTitleBand = MAKE_RGB(0x20, 0x40, 0x90);
constexpr int kPad = 2;         // pixels between the frame (or band) and the text
constexpr int kWide = 1 << 20;  // a width no line reaches

int16_t clamp16(int v) { return static_cast<int16_t>(std::clamp(v, INT16_MIN, INT16_MAX)); }
AEERect makeRect(int x, int y, int dx, int dy) {
  return AEERect{clamp16(x), clamp16(y), clamp16(dx), clamp16(dy)};
}

}  // namespace

int textCtlTextWidth(const AEERect& rect, uint32_t props) {
  int inset = ((props & TP_FRAME) ? 1 : 0) + kPad;
  return rect.dx - 2 * inset - 1;  // 1: the cursor bar after the last character
}

void textCtlDraw(Screen& screen, TextCtlLayout& layout, const TextCtlView& view, size_t* topRow) {
  const AEERect& rect = view.rect;
  if (rect.dx <= 0 || rect.dy <= 0) return;
  const AECHAR* text = view.text;
  const int lh = std::max(screen.lineHeight(), 1);
  int x0 = rect.x, y0 = rect.y;
  int x1 = x0 + rect.dx, y1 = y0 + rect.dy;

  screen.fillRect(rect, kPaper);
  if (view.props & TP_FRAME) {
    screen.frameRect(rect, kInk);
    ++x0, ++y0, --x1, --y1;
  }
  if ((view.props & TP_TITLE) && !view.title.empty() && y1 > y0) {
    int band = std::min(lh + 2, y1 - y0);
    screen.fillRect(makeRect(x0, y0, x1 - x0, band), kTitleBand);
    std::vector<AECHAR> title = view.title;
    title.push_back(0);
    int fits = 0;
    screen.measure(title.data(), static_cast<int>(view.title.size()), x1 - x0 - 2 * kPad, &fits);
    if (fits > 0 && band >= lh) screen.drawText(title.data(), fits, x0 + kPad, y0 + 1, kPaper);
    y0 += band;
  }
  x0 += kPad, y0 += kPad, x1 -= kPad, y1 -= kPad;

  size_t visible = y1 > y0 ? static_cast<size_t>((y1 - y0) / lh) : 0;
  if (!(view.props & TP_MULTILINE)) visible = std::min<size_t>(visible, 1);
  if (visible > 0) {
    size_t& top = *topRow;
    // No blank rows at the bottom while rows above are hidden (after a
    // delete): only when the rows run out before the bottom of the view does
    // the count of all of them matter.
    if (!layout.row(top + visible - 1)) {
      size_t count = layout.rowCount();
      top = std::min(top, count > visible ? count - visible : 0);
    }
    size_t cr = layout.rowOf(view.cursor);
    if (cr < top) top = cr;
    if (cr >= top + visible) top = cr - visible + 1;
    for (size_t r = top; r < top + visible; ++r) {
      std::optional<TextRow> row = layout.row(r);
      if (!row) break;
      if (row->len == 0 || row->forced) continue;
      screen.drawText(&text[row->start], static_cast<int>(row->len), x0,
                      y0 + static_cast<int>(r - top) * lh, kInk);
    }
    const TextRow row = *layout.row(cr);
    int cy = y0 + static_cast<int>(cr - top) * lh;
    int fits = 0;
    int cx = x0;
    if (!row.forced)
      cx +=
          screen.measure(&text[row.start], static_cast<int>(view.cursor - row.start), kWide, &fits);
    screen.fillRect(makeRect(cx, cy, 1, lh), kInk);
    if (view.tapPending && view.cursor > row.start && !row.forced) {
      // The pending character is underlined until it is committed.
      int before = screen.measure(&text[row.start], static_cast<int>(view.cursor - 1 - row.start),
                                  kWide, &fits);
      screen.fillRect(makeRect(x0 + before, cy + lh - 1, cx - x0 - before, 1), kInk);
    }
  }
  screen.update();
}

}  // namespace sim
