// The text log under random appends, clears, scrolls and paints on a random
// screen and font: its text is what was appended (cut at its capacity), a
// paint draws only rows on the screen, each a run of the text without its
// line breaks, in order, and leaves the text as it was; nothing leaks.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "core/heap.h"
#include "fuzz_input.h"

// g_helpers lives beside the module object, which names the deliverable's
// factory; this target builds no applet.
int AppClass_CreateInstance(AEECLSID, IShell*, IModule*, void** ppobj) {
  *ppobj = nullptr;
  return EFAILED;
}

namespace {

// A display with characters of a few widths and a chosen line height; it
// keeps the rows of the current paint.
struct FakeDisplay {
  IDisplay iface;
  int lineHeight = 16;
  int widthSeed = 0;
  int screenHeight = 0;
  struct Row {
    int y;
    std::u16string text;
  };
  std::vector<Row> rows;
  int rects = 0, updates = 0;

  static FakeDisplay* self(IDisplay* p) { return reinterpret_cast<FakeDisplay*>(p); }
  static size_t length(const AECHAR* t, int count) {
    if (count >= 0) return static_cast<size_t>(count);
    size_t n = 0;
    while (t[n] != 0) ++n;
    return n;
  }
  int charWidth(AECHAR c) const {
    return widthSeed == 0 ? 0 : 1 + (c * 7 + widthSeed) % (widthSeed + 1);
  }

  static uint32_t addRef(IDisplay*) { return 2; }
  static uint32_t release(IDisplay*) { return 1; }
  static int metrics(IDisplay* p, AEEFont, int* a, int* d) {
    if (a != nullptr) *a = self(p)->lineHeight;
    if (d != nullptr) *d = 0;
    return self(p)->lineHeight;
  }
  static int measure(IDisplay* p, AEEFont, const AECHAR* text, int count, int maxWidth, int* fits) {
    FUZZ_CHECK(text != nullptr, "measuring no text");
    const size_t n = length(text, count);
    int width = 0;
    size_t i = 0;
    for (; i < n; ++i) {
      int w = self(p)->charWidth(text[i]);  // reads every character measured
      if (width + w > maxWidth) break;
      width += w;
    }
    if (fits != nullptr) *fits = static_cast<int>(i);
    return width;
  }
  static int draw(IDisplay* p, AEEFont, const AECHAR* text, int count, int, int y, const AEERect*,
                  uint32_t) {
    FakeDisplay* d = self(p);
    FUZZ_CHECK(text != nullptr, "drawing no text");
    FUZZ_CHECK(y >= 0 && y < std::max(d->screenHeight, 1), "a row below the screen");
    d->rows.push_back(
        {y, std::u16string(reinterpret_cast<const char16_t*>(text), length(text, count))});
    return SUCCESS;
  }
  static void rect(IDisplay* p, const AEERect*, RGBVAL, RGBVAL, uint32_t) { ++self(p)->rects; }
  static void update(IDisplay* p, boolean) { ++self(p)->updates; }
};

const IDisplayVtbl kDisplayVtbl = {FakeDisplay::addRef,  FakeDisplay::release, FakeDisplay::metrics,
                                   FakeDisplay::measure, FakeDisplay::draw,    FakeDisplay::rect,
                                   FakeDisplay::update};

struct FakeShell {
  IShell iface;
  uint16_t width, height;
  static uint32_t addRef(IShell*) { return 2; }
  static uint32_t release(IShell*) { return 1; }
  static int create(IShell*, AEECLSID, void**) { return ECLASSNOTSUPPORT; }
  static void info(IShell* p, AEEDeviceInfo* di) {
    auto* s = reinterpret_cast<FakeShell*>(p);
    std::memset(di, 0, sizeof *di);
    di->cxScreen = s->width;
    di->cyScreen = s->height;
  }
};

const IShellVtbl kShellVtbl = {FakeShell::addRef, FakeShell::release, FakeShell::create,
                               FakeShell::info};

std::u16string textOf(const TextLog& log) {
  if (log.buffer == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(log.buffer));
}

bool isBreak(char16_t c) { return c == 0x0D || c == 0x0A; }

std::string hex(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    char b[8];
    std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7F ? "%c" : "<%X>", static_cast<unsigned>(c));
    out += b;
  }
  return out;
}

std::string describe(const FakeDisplay& d, const std::u16string& text) {
  std::string out = "text \"" + hex(text) + "\", rows:";
  for (const FakeDisplay::Row& r : d.rows)
    out += " " + std::to_string(r.y) + ":\"" + hex(r.text) + "\"";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  sim::Heap& heap = sim::Heap::instance();
  heap.reset();
  g_helpers = heap.helpers();

  FakeShell shell{{&kShellVtbl},
                  static_cast<uint16_t>(in.range(0, 400)),
                  static_cast<uint16_t>(in.range(0, 400))};
  FakeDisplay display{};
  display.iface.pvt = &kDisplayVtbl;
  display.lineHeight = static_cast<int>(in.range(0, 40)) - 2;
  display.widthSeed = static_cast<int>(in.range(0, 12));
  display.screenHeight = shell.height;
  const uint32_t capacity = in.range(0, 600);

  TextLog log;
  TextLog_Init(&log, &display.iface, &shell.iface, capacity);
  std::u16string model;  // what the log must hold
  const size_t keep = log.buffer != nullptr ? log.capacity - 1 : 0;

  while (!in.empty()) {
    switch (in.byte() % 6) {
      case 0: {  // narrow text, bytes widened one by one, up to a NUL
        std::string s = in.bytes(in.range(0, 80));
        s = s.substr(0, std::strlen(s.c_str()));
        TextLog_Append(&log, s.c_str());
        for (unsigned char c : s) model += static_cast<char16_t>(c);
        break;
      }
      case 1: {  // wide text; CR and LF made likely
        std::u16string w;
        for (uint32_t n = in.range(0, 40); n > 0; --n) {
          uint8_t b = in.byte();
          w += b < 64 ? (b & 1 ? u'\r' : u'\n') : static_cast<char16_t>(b * 131 % 0xD7FF + 1);
        }
        TextLog_AppendWide(&log, reinterpret_cast<const AECHAR*>(w.c_str()));
        model += w;
        break;
      }
      case 2:
        TextLog_Clear(&log);
        model.clear();
        break;
      case 3:
        TextLog_ScrollUp(&log);
        break;
      case 4:
        TextLog_ScrollDown(&log);
        break;
      case 5: {
        const std::u16string before = textOf(log);
        display.rows.clear();
        display.rects = display.updates = 0;
        const uint64_t allocations = heap.stats().allocations;
        TextLog_Paint(&log);
        FUZZ_CHECK(textOf(log) == before, "a paint changed the text");
        FUZZ_CHECK(heap.stats().allocations == allocations, "a paint allocated");
        FUZZ_CHECK(display.rects == 1 && display.updates == 1, "one clear and one update a paint");
        // Rows top-down, one line height apart from the top; each a run of the
        // text, the runs following one another in it, breaks left out.
        std::u16string flat;
        for (char16_t c : before)
          if (!isBreak(c)) flat += c;
        std::u16string drawn;
        int lh = std::max(display.lineHeight, 1);
        for (size_t i = 0; i < display.rows.size(); ++i) {
          const FakeDisplay::Row& r = display.rows[i];
          FUZZ_CHECK(r.y == static_cast<int>(i) * lh,
                     "rows out of place: " + describe(display, before));
          for (char16_t c : r.text) FUZZ_CHECK(!isBreak(c), "a line break drawn");
          drawn += r.text;
        }
        // The rows are consecutive lines: together one run of the text, from
        // its start when scrolled to the top.
        const size_t found = flat.find(drawn);
        FUZZ_CHECK(found != std::u16string::npos && (log.topLine > 0 || found == 0),
                   "rows that are not one run of the text: " + describe(display, before));
        break;
      }
    }
    if (model.size() > keep) model.resize(keep);
    FUZZ_CHECK(textOf(log) == model, "the log's text is not what was appended");
    FUZZ_CHECK(log.topLine >= 0, "scrolled above the first line");
  }

  TextLog_Free(&log);
  FUZZ_CHECK(heap.stats().liveBlocks == 0, "the log leaked");
  return 0;
}
