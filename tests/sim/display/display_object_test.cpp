// The IDisplay object as a module sees it: each table entry's effect on the
// screen, its reference count, its trace lines and its class in the shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

#include "aee_display.h"
#include "core/loop.h"
#include "core/object.h"
#include "core/shell.h"
#include "core/trace.h"
#include "display/screen.h"

namespace {

using sim::Screen;

// Views a u"" literal as AECHAR text without copying, which needs AECHAR to be 16 bits wide like
// char16_t. The pointer borrows the literal's storage.
const AECHAR *W(const char16_t *s) { return reinterpret_cast<const AECHAR *>(s); }

// The casts are needed because brace initialisation refuses to narrow a non-constant int to
// int16_t. Arguments must fit 16 bits to keep their value.
AEERect rect(int x, int y, int dx, int dy) {
  return AEERect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(dx),
                 static_cast<int16_t>(dy)};
}

// Counts the registry's live objects by interface name. The caller compares two counts, so
// displays that others might hold don't disturb the result.
size_t liveDisplays() {
  auto live = sim::Object::live();
  return static_cast<size_t>(
      std::count_if(live.begin(), live.end(), [](const auto &o) { return o.iface == "IDisplay"; }));
}

// Googletest builds a new fixture for each test, so a test starts with its own Screen, frame
// serial 0 and one reference to the display.
class DisplayTest : public ::testing::Test {
 protected:
  Screen screen{176, 220, "", 12};
  IDisplay *display = nullptr;

  void SetUp() override {
    std::string error;
    // A failed assertion here skips the test body and leaves display null, which TearDown checks
    // before releasing.
    ASSERT_TRUE(screen.ok(&error)) << error;
    display = sim::makeDisplay(screen);
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    if (display != nullptr) {
      // The count must reach exactly 0, so a test that leaves an extra reference behind fails
      // here. A test that gives up the last reference itself has to null display first.
      EXPECT_EQ(IDISPLAY_Release(display), 0u);
    }
  }
  // Reads the last completed frame, not the drawing in progress, so call IDISPLAY_UpdateEx first.
  // Pixels are stored row by row: (10, 2) is at index 2 * 176 + 10 = 362. There is no bounds
  // check.
  uint32_t pixel(int x, int y) const {
    return screen.lastFrame().pixels[static_cast<size_t>(y) * screen.width() + x];
  }
  // Paints through the interface and also drops the strings recorded so far, since the fill covers
  // them. It completes no frame; the caller still has to update.
  void whiteScreen() {
    AEERect all = rect(0, 0, 176, 220);
    IDISPLAY_DrawRect(display, &all, RGB_NONE, RGB_WHITE, IDF_RECT_FILL);
  }
};

TEST_F(DisplayTest, FontMetricsAreTheScreens) {
  EXPECT_EQ(IDISPLAY_GetFontMetrics(display, AEE_FONT_NORMAL, nullptr, nullptr),
            screen.lineHeight());
  // The -1 start values show up as a mismatch if the call leaves an output unset.
  int ascent = -1, descent = -1;
  EXPECT_EQ(IDISPLAY_GetFontMetrics(display, AEE_FONT_NORMAL, &ascent, &descent),
            screen.lineHeight());
  EXPECT_EQ(ascent, screen.ascent());
  EXPECT_EQ(descent, screen.descent());
}

TEST_F(DisplayTest, MeasureTextExSetsFitsAndReturnsTheirWidth) {
  const AECHAR *text = W(u"Push Select Key テキスト入力");
  // Covers a negative limit, zero, limits that cut the text and no practical limit. The Screen's
  // own measure is the reference, so no font widths are written down here.
  for (int maxWidth : {-1, 0, 30, 100, INT_MAX}) {
    int fits = -1, expectedFits = -1;
    int width = IDISPLAY_MeasureTextEx(display, AEE_FONT_NORMAL, text, -1, maxWidth, &fits);
    EXPECT_EQ(width, screen.measure(text, -1, maxWidth, &expectedFits)) << maxWidth;
    EXPECT_EQ(fits, expectedFits) << maxWidth;
  }
  // A count of 4 on the long text must give the width of "Push" measured up to its terminator, and
  // a null fits pointer is accepted.
  EXPECT_EQ(IDISPLAY_MeasureTextEx(display, AEE_FONT_NORMAL, text, 4, INT_MAX, nullptr),
            screen.measure(W(u"Push"), -1, INT_MAX, nullptr));
}

TEST_F(DisplayTest, DrawTextFillsTheBackgroundUnlessTransparent) {
  const int lh = screen.lineHeight();
  AEERect bg = rect(0, 40, 176, lh);
  struct Case {
    const AEERect *bg;
    uint32_t flags;
    // One expectation for two separate effects: the recorded string and its ink must stay or go
    // together.
    bool oldStays;
  } cases[] = {
      {&bg, 0, false},
      {&bg, IDF_TEXT_TRANSPARENT, true},
      {nullptr, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "bg " << (c.bg != nullptr) << " flags " << c.flags);
    whiteScreen();
    // "old" starts at x 100 and the new text at x 0, apart from each other, so what removes "old"
    // is the background fill and not new glyphs drawn over it. bg spans the full width and one
    // line height from y 40, which covers the old text's box.
    IDISPLAY_DrawText(display, AEE_FONT_NORMAL, W(u"old"), -1, 100, 40, nullptr, 0);
    EXPECT_EQ(IDISPLAY_DrawText(display, AEE_FONT_NORMAL, W(u"新しい"), -1, 0, 40, c.bg, c.flags),
              SUCCESS);
    IDISPLAY_UpdateEx(display, TRUE);
    const sim::Frame &f = screen.lastFrame();
    EXPECT_EQ(f.shows("old"), c.oldStays);
    EXPECT_TRUE(f.shows("新しい"));
    // Whether "old" is still inked where it was drawn.
    bool inked = false;
    for (int y = 40; y < 40 + lh; y++)
      for (int x = 100; x < 176; x++) inked |= pixel(x, y) != 0x00FFFFFF;
    EXPECT_EQ(inked, c.oldStays);
  }
}

TEST_F(DisplayTest, DrawTextInBlackAndBounded) {
  std::vector<AECHAR> text = {'H', 0x5165, 0};  // exactly sized: ASan sees a read past it
  // The count of INT_MAX far exceeds the two characters, so drawing has to stop at the terminator.
  EXPECT_EQ(IDISPLAY_DrawText(display, AEE_FONT_NORMAL, text.data(), INT_MAX, 2, 2, nullptr,
                              IDF_TEXT_TRANSPARENT),
            SUCCESS);
  IDISPLAY_UpdateEx(display, TRUE);
  uint32_t darkest = 0x00FFFFFF;
  for (uint32_t p : screen.lastFrame().pixels) {
    // Black blended onto white keeps the three channels equal. p >> 16 is red alone because the
    // top byte of a frame pixel is 0.
    EXPECT_TRUE(p >> 16 == (p & 0xFF) && ((p >> 8) & 0xFF) == (p & 0xFF)) << std::hex << p;
    darkest = std::min(darkest, p);
  }
  EXPECT_LT(darkest, 0x00202020u);  // black ink, not a pale default
  ASSERT_EQ(screen.lastFrame().strings.size(), 1u);
  EXPECT_EQ(screen.lastFrame().strings[0].utf8(), "H入");

  // No text is a bad argument, not a crash, and draws nothing.
  EXPECT_EQ(IDISPLAY_DrawText(display, AEE_FONT_NORMAL, nullptr, -1, 0, 0, nullptr, 0), EBADPARM);
  IDISPLAY_UpdateEx(display, TRUE);
  // The one string left is the earlier "H入": an update doesn't clear recorded strings, and the
  // refused call added none.
  EXPECT_EQ(screen.lastFrame().strings.size(), 1u);
}

TEST_F(DisplayTest, DrawRectFillsAndFramesAsFlagsSay) {
  const uint32_t red = 0x00FF0000, blue = 0x000000FF;
  // Covers columns and rows 10 to 13, so (10,10) is on the frame, (11,11) is inside it and (14,14)
  // is the first pixel outside.
  AEERect rc = rect(10, 10, 4, 4);
  struct Case {
    RGBVAL frame, fill;
    uint32_t flags;
    uint32_t edge, inside;  // pixels at (10,10) and (11,11) afterwards
  } cases[] = {
      {MAKE_RGB(255, 0, 0), MAKE_RGB(0, 0, 255), IDF_RECT_FILL, blue, blue},
      {MAKE_RGB(255, 0, 0), MAKE_RGB(0, 0, 255), IDF_RECT_FRAME, red, 0x00FFFFFF},
      {MAKE_RGB(255, 0, 0), MAKE_RGB(0, 0, 255), IDF_RECT_FRAME | IDF_RECT_FILL, red, blue},
      {RGB_NONE, MAKE_RGB(0, 0, 255), IDF_RECT_FRAME | IDF_RECT_FILL, blue, blue},
      {MAKE_RGB(255, 0, 0), RGB_NONE, IDF_RECT_FRAME | IDF_RECT_FILL, red, 0x00FFFFFF},
      {MAKE_RGB(255, 0, 0), MAKE_RGB(0, 0, 255), 0, 0x00FFFFFF, 0x00FFFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.frame << " " << c.fill << " " << c.flags);
    // Repainting white first keeps an earlier case's red or blue from passing for this one's
    // result.
    whiteScreen();
    IDISPLAY_DrawRect(display, &rc, c.frame, c.fill, c.flags);
    IDISPLAY_UpdateEx(display, TRUE);
    EXPECT_EQ(pixel(10, 10), c.edge);
    EXPECT_EQ(pixel(11, 11), c.inside);
    EXPECT_EQ(pixel(14, 14), 0x00FFFFFFu);  // just outside
  }
  // A null rectangle has no expected pixels here; the check is that the call returns.
  IDISPLAY_DrawRect(display, nullptr, RGB_BLACK, RGB_BLACK, IDF_RECT_FILL | IDF_RECT_FRAME);
}

TEST_F(DisplayTest, UpdateExCompletesAFrame) {
  IDISPLAY_DrawText(display, AEE_FONT_NORMAL, W(u"Push Select Key"), -1, 0, 0, nullptr, 0x10);
  // Serial 0 marks the frame that exists before the first update; the text just drawn is not in it
  // yet.
  EXPECT_EQ(screen.lastFrame().serial, 0u);
  EXPECT_FALSE(screen.lastFrame().shows("Push"));
  // The deferred argument is FALSE here and TRUE in the other tests; with either value the frame
  // is complete when the call returns.
  IDISPLAY_UpdateEx(display, FALSE);
  EXPECT_EQ(screen.lastFrame().serial, 1u);
  EXPECT_TRUE(screen.lastFrame().shows("Push Select Key"));
}

TEST_F(DisplayTest, CountsReferencesAndGoesAtZero) {
  // Taken while the fixture's display is alive, hence before - 1 at the end and not before.
  size_t before = liveDisplays();
  EXPECT_EQ(IDISPLAY_AddRef(display), 2u);
  EXPECT_EQ(IDISPLAY_Release(display), 1u);
  EXPECT_EQ(IDISPLAY_Release(display), 0u);
  // Stops TearDown from releasing an object that is already gone.
  display = nullptr;
  EXPECT_EQ(liveDisplays(), before - 1);
}

TEST_F(DisplayTest, EveryOperationIsTraced) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/display_trace.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/trace.jsonl";
  std::string error;
  // Opened after SetUp made the display and closed before TearDown releases it, so the file holds
  // just the calls in between.
  ASSERT_TRUE(sim::Trace::open(path, &error)) << error;
  IDISPLAY_GetFontMetrics(display, AEE_FONT_NORMAL, nullptr, nullptr);
  int fits = 0;
  IDISPLAY_MeasureTextEx(display, AEE_FONT_NORMAL, W(u"入力"), -1, 176, &fits);
  AEERect all = rect(0, 0, 176, 220);
  IDISPLAY_DrawRect(display, &all, RGB_NONE, RGB_WHITE, IDF_RECT_FILL);
  IDISPLAY_DrawText(display, AEE_FONT_NORMAL, W(u"テキスト入力"), -1, 0, 16, nullptr, 0x10);
  IDISPLAY_UpdateEx(display, TRUE);
  IDISPLAY_AddRef(display);
  // Balances the AddRef above and leaves the fixture's own reference for TearDown.
  IDISPLAY_Release(display);
  sim::Trace::close();

  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The lines are already in memory, so the directory goes before the assertions, which may return
  // early.
  std::filesystem::remove_all(dir);
  struct Expect {
    const char *op;
    // Fragments looked for anywhere in the line, so key order and further keys are left open. In
    // the DrawRect row, white prints as 0xFFFFFF00: an RGBVAL holds its colour in the upper three
    // bytes, a frame pixel in the lower three.
    std::vector<std::string> parts;
  } expected[] = {
      {"GetFontMetrics", {"\"font\":32768", "\"result\":" + std::to_string(screen.lineHeight())}},
      {"MeasureTextEx", {"\"text\":\"入力\"", "\"maxWidth\":176", "\"fits\":2"}},
      {"DrawRect", {"\"rect\":\"0,0,176,220\"", "\"fill\":\"0xFFFFFF00\"", "\"flags\":2"}},
      {"DrawText",
       {"\"text\":\"テキスト入力\"", "\"x\":0", "\"y\":16", "\"flags\":16", "\"result\":0"}},
      {"UpdateEx", {"\"deferred\":1"}},
      {"AddRef", {"\"result\":2"}},
      {"Release", {"\"result\":1"}},
  };
  // One line per call, in call order. This has to be an ASSERT because the loop below uses the
  // line index on expected.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_NE(lines[i].find("\"iface\":\"IDisplay\""), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(std::string("\"op\":\"") + expected[i].op + "\""), std::string::npos)
        << lines[i];
    for (const std::string &part : expected[i].parts)
      EXPECT_NE(lines[i].find(part), std::string::npos) << part << " in " << lines[i];
  }
}

TEST(DisplayClass, TheShellMakesDisplaysOverItsScreen) {
  Screen screen(176, 220, "", 12);
  ASSERT_TRUE(screen.ok(nullptr));
  sim::Config config;
  sim::Loop loop;
  // Locals are destroyed in reverse order, so the shell goes before the loop, config and screen it
  // was set up with.
  sim::Shell shell(config, loop);
  sim::registerDisplayClass(shell, screen);
  void *obj = nullptr;
  ASSERT_EQ(shell.createInstance(AEECLSID_DISPLAY, &obj), SUCCESS);
  ASSERT_NE(obj, nullptr);
  auto *display = static_cast<IDisplay *>(obj);
  IDISPLAY_DrawText(display, AEE_FONT_NORMAL, W(u"Push Select Key"), -1, 0, 0, nullptr, 0x10);
  IDISPLAY_UpdateEx(display, TRUE);
  EXPECT_TRUE(screen.lastFrame().shows("Push Select Key"));
  // createInstance hands over a single reference, so one Release brings the count to 0.
  EXPECT_EQ(IDISPLAY_Release(display), 0u);
}

}  // namespace
