// The IDisplay object modules draw through: every operation is traced and
// then done on the Screen it was registered with. Every font is the screen's one face.
#include "core/object.h"

#include <climits>
#include <cstdio>

#include "core/names.h"
#include "core/shell.h"
#include "core/trace.h"
#include "display/screen.h"

namespace sim {

namespace {

// Eight digits whatever the value, so the text is always ten characters and fits buf. The screen
// takes the colour from the top three bytes: pure red prints as 0xFF000000.
std::string hexColour(RGBVAL c) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", c);
  return buf;
}

std::string rectText(const AEERect &rc) {
  return std::to_string(rc.x) + "," + std::to_string(rc.y) + "," + std::to_string(rc.dx) + "," +
         std::to_string(rc.dy);
}

// The characters an operation takes (count, or up to the terminator), so the
// trace never reads further than the drawing does.
int takenLength(const AECHAR *text, int count) {
  // A negative count means up to the terminator: for "abc", -1 and 5 both give 3, and 0 gives 0.
  // The INT_MAX bound keeps n from overflowing.
  int n = 0;
  while (text != nullptr && (count < 0 || n < count) && text[n] != 0 && n < INT_MAX) n++;
  return n;
}

// Without a trace nothing is walked: MeasureTextEx is handed the rest of the
// text and must cost only the characters that fit.
void traceText(TraceCall &t, const AECHAR *text, int count) {
  if (!t.on()) return;
  if (text == nullptr)
    t.arg("text", nullptr);
  else
    t.argWide("text", text, takenLength(text, count));
}

class Display : public Object {
 public:
  using Rec = Record<IDisplay, Display>;

  explicit Display(Screen &screen) : Object("IDisplay"), screen_(screen), rec_(&kVtbl, this) {}
  IDisplay *iface() { return rec_.get(); }

  // The font only reaches the trace and selects nothing. Either out pointer may be null; the line
  // height is returned regardless.
  int getFontMetrics(AEEFont font, int *ascent, int *descent) {
    TraceCall t("IDisplay", "GetFontMetrics");
    t.argNamed("font", font, fontName(font));
    if (ascent != nullptr) *ascent = screen_.ascent();
    if (descent != nullptr) *descent = screen_.descent();
    int height = screen_.lineHeight();
    t.arg("ascent", screen_.ascent()).arg("descent", screen_.descent()).result(height);
    return height;
  }

  int measureTextEx(AEEFont font, const AECHAR *text, int count, int maxWidth, int *fits) {
    TraceCall t("IDisplay", "MeasureTextEx");
    t.argNamed("font", font, fontName(font));
    traceText(t, text, count);
    t.arg("count", count).arg("maxWidth", maxWidth);
    int n = 0;
    // The count goes to a local so that it can be traced even when fits is null. With advances of
    // 10 and a maxWidth of 25, n is 2 and width 20; a negative maxWidth gives 0 for both.
    int width = screen_.measure(text, count, maxWidth, &n);
    if (fits != nullptr) *fits = n;
    t.arg("fits", n).result(width);
    return width;
  }

  int drawText(AEEFont font, const AECHAR *text, int count, int x, int y, const AEERect *bg,
               uint32_t flags) {
    TraceCall t("IDisplay", "DrawText");
    if (t.on()) {
      t.argNamed("font", font, fontName(font));
      traceText(t, text, count);
      t.arg("count", count).arg("x", x).arg("y", y);
      t.arg("bg", bg != nullptr ? rectText(*bg).c_str() : nullptr);
      t.arg("flags", flags);
    }
    // Refused before the background is filled, so a failed call changes no pixel. Empty text is no
    // error: its background is still painted.
    if (text == nullptr) {
      t.result(EBADPARM);
      return EBADPARM;
    }
    // This has to precede the text: fillRect paints over the pixels and also drops the strings it
    // covers from the screen's list, so filling afterwards would lose the new text from both.
    if (bg != nullptr && (flags & IDF_TEXT_TRANSPARENT) == 0) screen_.fillRect(*bg, RGB_WHITE);
    screen_.drawText(text, count, x, y, RGB_BLACK);
    t.result(SUCCESS);
    return SUCCESS;
  }

  void drawRect(const AEERect *rc, RGBVAL frame, RGBVAL fill, uint32_t flags) {
    TraceCall t("IDisplay", "DrawRect");
    if (t.on()) {
      t.arg("rect", rc != nullptr ? rectText(*rc).c_str() : nullptr);
      t.arg("frame", hexColour(frame).c_str()).arg("fill", hexColour(fill).c_str());
      t.arg("flags", flags);
    }
    if (rc == nullptr) return;
    // Fill first, because it covers the edge pixels too: for a rectangle 10 wide at x 0 it paints
    // columns 0 to 9, and the frame then redraws 0 and 9.
    if (flags & IDF_RECT_FILL) screen_.fillRect(*rc, fill);
    if (flags & IDF_RECT_FRAME) screen_.frameRect(*rc, frame);
  }

  void updateEx(boolean deferred) {
    TraceCall t("IDisplay", "UpdateEx");
    t.arg("deferred", deferred);
    // Deferred or not, the frame is completed at once. The serial is read afterwards because
    // update() increments it.
    screen_.update();
    t.arg("frame", static_cast<int64_t>(screen_.lastFrame().serial));
  }

 private:
  static const IDisplayVtbl kVtbl;
  Screen &screen_;
  Rec rec_;
};

// Entries are matched to the vtable's slots by position, so their order must follow IDisplayVtbl.
const IDisplayVtbl Display::kVtbl = {
    tracedAddRefThunk<Display, IDisplay>,
    tracedReleaseThunk<Display, IDisplay>,
    Thunk<&Display::getFontMetrics>::call<IDisplay>,
    Thunk<&Display::measureTextEx>::call<IDisplay>,
    Thunk<&Display::drawText>::call<IDisplay>,
    Thunk<&Display::drawRect>::call<IDisplay>,
    Thunk<&Display::updateEx>::call<IDisplay>,
};

}  // namespace

IDisplay *makeDisplay(Screen &screen) { return (new Display(screen))->iface(); }

void registerDisplayClass(Shell &shell, Screen &screen) {
  // Each call makes a new Display, but all of them draw on the one captured screen.
  shell.registerClass(AEECLSID_DISPLAY,
                      [&screen](Shell &) -> void * { return makeDisplay(screen); });
}

}  // namespace sim
