// Behaviour of the Screen: font and metrics, measuring against drawing,
// clipping, real Japanese glyphs, frame strings, PNG output, the glyph cache.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "display/screen.h"

namespace {

using sim::Screen;

// Frame pixels are 0x00RRGGBB, a different layout from the RGBVAL colours passed to the drawing
// calls.
constexpr uint32_t kWhite = 0x00FFFFFF;

const AECHAR *W(const char16_t *s) { return reinterpret_cast<const AECHAR *>(s); }

// Coordinates are narrowed to AEERect's 16-bit fields, so the extreme cases below stay within
// -32768 to 32767.
AEERect rect(int x, int y, int dx, int dy) {
  return AEERect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(dx),
                 static_cast<int16_t>(dy)};
}

struct Box {
  // The inverted start values let the first inked pixel set all four sides through min and max. A
  // box that met no ink stays inverted, which is what empty() tests.
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;  // inclusive
  bool empty() const { return x0 > x1; }
};

// Bounding box of every pixel in the frame that is not white.
Box inkBox(const sim::Frame &f) {
  Box b;
  for (int y = 0; y < f.height; y++)
    for (int x = 0; x < f.width; x++)
      if (f.pixels[static_cast<size_t>(y) * f.width + x] != kWhite) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

size_t countPixels(const sim::Frame &f, uint32_t value) {
  return static_cast<size_t>(std::count(f.pixels.begin(), f.pixels.end(), value));
}

// The frame after drawing one character alone on a white screen.
std::vector<uint32_t> drawAlone(Screen &screen, AECHAR c) {
  // The fill removes what an earlier call drew, and the fixed position (10, 10) means equal glyphs
  // give equal images.
  screen.fillRect(rect(0, 0, screen.width(), screen.height()), RGB_WHITE);
  AECHAR text[2] = {c, 0};
  screen.drawText(text, -1, 10, 10, RGB_BLACK);
  screen.update();
  // Returned by value, since the next call's update replaces the last frame while tests still
  // compare the older result.
  return screen.lastFrame().pixels;
}

// These two fonts may be absent from a machine; the tests that load them by path skip in that
// case.
const char *const kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char *const kLatinOnly = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class ScreenTest : public ::testing::Test {
 protected:
  Screen screen{176, 220, "", 12};

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(screen.ok(&error)) << error;
  }
  // Paints the working image only. The last frame keeps its old contents until update() runs.
  void clear() { screen.fillRect(rect(0, 0, screen.width(), screen.height()), RGB_WHITE); }
};

TEST_F(ScreenTest, MetricsComeFromTheFace) {
  EXPECT_EQ(screen.width(), 176);
  EXPECT_EQ(screen.height(), 220);
  EXPECT_GT(screen.ascent(), 0);
  EXPECT_GT(screen.descent(), 0);
  // Descent is a positive distance below the baseline, so the two add up.
  EXPECT_EQ(screen.lineHeight(), screen.ascent() + screen.descent());
  // Around the pixel size, as a 12 px face gives; not a made-up constant.
  EXPECT_GE(screen.lineHeight(), 12);
  EXPECT_LE(screen.lineHeight(), 18);
}

TEST(ScreenSetup, BadSettingsSayWhy) {
  struct Case {
    int w, h;
    std::string font;
    int size;
    // A part of the error text that has to appear, chosen so that the message shows the rejected
    // setting.
    std::string mentions;
  } cases[] = {
      {176, 220, "/nonexistent/font.ttf", 12, "/nonexistent/font.ttf"},
      {0, 220, "", 12, "screen size 0x220"},
      {176, -5, "", 12, "screen size 176x-5"},
      {100000, 220, "", 12, "screen size"},
      {176, 220, "", 0, "font size 0"},
  };
  for (const Case &c : cases) {
    // The constructor accepts bad settings without throwing; the failure is reported through ok().
    Screen s(c.w, c.h, c.font, c.size);
    std::string error;
    EXPECT_FALSE(s.ok(&error)) << c.mentions;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    // A screen that failed still bounds everything it is asked to do.
    int fits = -1;
    // The results are not checked: these calls just have to return without touching memory they
    // don't have.
    s.measure(W(u"abc"), -1, 100, &fits);
    s.drawText(W(u"abc"), -1, 0, 0, RGB_BLACK);
    s.fillRect(rect(0, 0, 50, 50), RGB_BLACK);
    s.update();
  }
}

TEST_F(ScreenTest, MeasureFitsTheLargestPrefixAndDrawingStaysInsideIt) {
  const char16_t *text = u"Push Select Key テキスト入力 abc";
  // Counted in UTF-16 units, as measure counts. The text has no surrogate pairs, so any fits value
  // is a whole number of characters.
  const int len = static_cast<int>(std::char_traits<char16_t>::length(text));
  int full = screen.measure(W(text), -1, INT_MAX, nullptr);
  // The limits go from no room, through cuts within the Latin and Japanese parts, to one pixel
  // short of the full width and exactly the full width.
  for (int maxWidth : {0, 1, 7, 37, 100, 176, full - 1, full}) {
    SCOPED_TRACE(maxWidth);
    int fits = -1;
    int width = screen.measure(W(text), -1, maxWidth, &fits);
    ASSERT_GE(fits, 0);
    ASSERT_LE(fits, len);
    EXPECT_LE(width, maxWidth);
    // Measuring the fitted prefix again without a limit must give the same width, so the returned
    // value is the prefix's and not the limit.
    EXPECT_EQ(width, screen.measure(W(text), fits, INT_MAX, nullptr));
    if (fits < len) {
      // Shows that the prefix is the largest one: a single further unit would pass the limit.
      EXPECT_GT(screen.measure(W(text), fits + 1, INT_MAX, nullptr), maxWidth);
    } else {
      EXPECT_LE(full, maxWidth);
    }

    clear();
    // Passing fits as the count draws just the measured prefix. Its ink then has to lie in columns
    // 5 to 5 + width - 1 and within one line height from row 10.
    screen.drawText(W(text), fits, 5, 10, RGB_BLACK);
    screen.update();
    Box ink = inkBox(screen.lastFrame());
    if (fits == 0) {
      EXPECT_TRUE(ink.empty());
      // An empty box still holds its inverted start values, which say nothing about position.
      continue;
    }
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.x0, 5);
    EXPECT_LT(ink.x1, 5 + width);
    EXPECT_GE(ink.y0, 10);
    EXPECT_LT(ink.y1, 10 + screen.lineHeight());
  }
}

TEST_F(ScreenTest, MeasureIsBoundedByCountTerminatorAndWidth) {
  // Exactly sized, so ASan sees any read past the terminator.
  std::vector<AECHAR> abc = {'a', 'b', 'c', 0};
  // Serves as the expected width for a count of 1 and also as a limit. With maxWidth equal to a,
  // one character fits, so the limit is inclusive.
  int a = screen.measure(abc.data(), 1, INT_MAX, nullptr);
  int abcWidth = screen.measure(abc.data(), -1, INT_MAX, nullptr);
  struct Case {
    const AECHAR *text;
    // A negative count, -1 or -7, reads up to the terminator, and a count past the end stops there
    // too. A negative maxWidth fits nothing, and null text measures 0.
    int count, maxWidth, fits, width;
  } cases[] = {
      {abc.data(), -1, INT_MAX, 3, abcWidth},
      {abc.data(), 3, INT_MAX, 3, abcWidth},
      {abc.data(), INT_MAX, INT_MAX, 3, abcWidth},
      {abc.data(), 1, INT_MAX, 1, a},
      {abc.data(), 0, INT_MAX, 0, 0},
      {abc.data(), -7, INT_MAX, 3, abcWidth},
      {abc.data(), -1, -1, 0, 0},
      {abc.data(), -1, INT_MIN, 0, 0},
      {abc.data(), -1, a, 1, a},
      {nullptr, -1, INT_MAX, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " maxWidth " << c.maxWidth);
    int fits = -1;
    EXPECT_EQ(screen.measure(c.text, c.count, c.maxWidth, &fits), c.width);
    EXPECT_EQ(fits, c.fits);
  }
}

TEST_F(ScreenTest, DrawingIsClippedAtEveryEdge) {
  std::vector<AECHAR> text = {'W', 'M', 0x5165, 'g', 0};  // exactly sized
  // Used as y = -lh, where the row ends just above the screen and no ink may appear.
  const int lh = screen.lineHeight();
  struct Case {
    // The INT_MAX and INT_MIN positions check that clipping doesn't go wrong on sums: y = INT_MAX
    // - 2 plus a line height doesn't fit an int.
    int x, y, count;
    bool inks;  // some of it lies on the screen
  } cases[] = {
      {-5, 50, -1, true},       {-1000, 50, -1, false},       {170, 50, -1, true},
      {176, 50, -1, false},     {50, -6, -1, true},           {50, -lh, -1, false},
      {50, 214, -1, true},      {50, 220, -1, false},         {INT_MAX, 50, -1, false},
      {INT_MIN, 50, -1, false}, {50, INT_MAX - 2, -1, false}, {50, INT_MIN, -1, false},
      {-3, -3, INT_MAX, true},  {170, 214, INT_MAX, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
    clear();
    screen.drawText(text.data(), c.count, c.x, c.y, RGB_BLACK);
    screen.update();
    const sim::Frame &f = screen.lastFrame();
    ASSERT_EQ(f.pixels.size(), 176u * 220u);
    Box ink = inkBox(f);
    EXPECT_EQ(!ink.empty(), c.inks);
    // The guard also keeps c.y + lh from overflowing here, since the extreme positions leave no
    // ink.
    if (c.inks) {  // only inside the text's own row, as far as it is on the screen
      EXPECT_GE(ink.y0, std::max(c.y, 0));
      EXPECT_LT(ink.y1, c.y + lh);
      EXPECT_GE(ink.x0, std::max(c.x, 0));
    }
    // A string is recorded whole even when it is clipped or fully off the screen. The count stays
    // at 1 because clear() drops the previous round's string, wherever it was.
    ASSERT_EQ(f.strings.size(), 1u);
    EXPECT_EQ(f.strings[0].utf8(), "WM入g");
    // The rectangle ends at -1 on both axes, before the first pixel, so this exercises extreme
    // coordinates without painting the screen.
    screen.fillRect(rect(-32768, -32768, 32767, 32767), RGB_WHITE);
  }
}

TEST_F(ScreenTest, RectanglesAreClippedAtEveryEdge) {
  struct Case {
    AEERect rc;
    // For rect(-10, 20, 15, 3), columns 0 to 4 remain, so 5 * 3 = 15 pixels are filled.
    size_t filled;  // pixels inside the screen
    // A side that is off the screen is left out, not redrawn along the screen edge. The same
    // rectangle keeps 5 pixels at the top, 5 at the bottom and 1 in the middle of its right side,
    // 11 in total.
    size_t framed;
  } cases[] = {
      {rect(10, 10, 5, 4), 20, 14},
      {rect(-10, 20, 15, 3), 15, 5 + 5 + 1},   // left edge off: no left side
      {rect(170, 20, 20, 3), 18, 6 + 6 + 1},   // right edge off: no right side
      {rect(20, -2, 3, 5), 9, 3 + 2 + 2},      // top edge off
      {rect(20, 218, 3, 10), 6, 3 + 2},        // bottom edge off
      {rect(-5, -5, 200, 300), 176 * 220, 0},  // all four sides off
      {rect(200, 0, 10, 10), 0, 0},
      {rect(0, 300, 10, 10), 0, 0},
      {rect(-100, 0, 50, 10), 0, 0},
      {rect(10, 10, -5, 4), 0, 0},
      {rect(10, 10, 4, -5), 0, 0},
      {rect(10, 10, 0, 0), 0, 0},
      {rect(32767, 32767, 32767, 32767), 0, 0},
      {rect(-32768, -32768, 32767, 32767), 0, 0},
      {rect(-32768, -32768, -32768, -32768), 0, 0},
  };
  const uint32_t red = 0x00FF0000;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rc.x << "," << c.rc.y << "," << c.rc.dx << "," << c.rc.dy);
    clear();
    screen.fillRect(c.rc, MAKE_RGB(255, 0, 0));
    screen.update();
    EXPECT_EQ(countPixels(screen.lastFrame(), red), c.filled);
    // Removes the filled red, which would otherwise be counted as frame pixels.
    clear();
    screen.frameRect(c.rc, MAKE_RGB(255, 0, 0));
    screen.update();
    EXPECT_EQ(countPixels(screen.lastFrame(), red), c.framed);
  }
}

TEST_F(ScreenTest, NoColourDrawsNothing) {
  screen.fillRect(rect(0, 0, 176, 220), RGB_NONE);
  // This value has 01 in its lowest byte, where drawable colours such as RGB_WHITE have 0, so it
  // counts as no colour although its upper bytes are set.
  screen.frameRect(rect(0, 0, 176, 220), 0x12345601);
  screen.drawText(W(u"abc"), -1, 0, 0, RGB_NONE);
  screen.update();
  // The test never paints white, so this also shows that a new screen starts out white.
  EXPECT_EQ(countPixels(screen.lastFrame(), kWhite), 176u * 220u);
}

TEST_F(ScreenTest, TextIsAntiAliasedInTheGivenColour) {
  screen.drawText(W(u"テキスト入力 Ag"), -1, 4, 4, RGB_BLACK);
  screen.update();
  // Reduces the frame to its distinct values, so the grey check runs once per shade instead of
  // once per pixel.
  std::set<uint32_t> levels(screen.lastFrame().pixels.begin(), screen.lastFrame().pixels.end());
  for (uint32_t p : levels) {  // black on white blends to greys only
    EXPECT_EQ(p >> 16, (p >> 8) & 0xFF);
    EXPECT_EQ(p >> 16, p & 0xFF);
  }
  EXPECT_GT(levels.size(), 3u);  // white, black and edges in between
  // At least one pixel is fully covered and so plain black.
  EXPECT_TRUE(levels.count(0));

  clear();
  screen.drawText(W(u"入"), -1, 4, 4, MAKE_RGB(0, 0, 255));
  screen.update();
  for (uint32_t p : screen.lastFrame().pixels)  // blue on white: blue stays full
    EXPECT_EQ(p & 0xFF, 0xFFu);
  // Some pixel must be fully covered too; without this, a blank frame would pass the loop above.
  EXPECT_GT(countPixels(screen.lastFrame(), 0x000000FF), 0u);
}

TEST_F(ScreenTest, JapaneseRendersRealGlyphs) {
  // Gives the picture a font draws for a character it lacks. Comparing against it tells a real
  // glyph from a placeholder, which a check for ink alone could not.
  const std::vector<uint32_t> notdef = drawAlone(screen, 0xFFFF);  // no font maps a non-character
  const std::vector<uint32_t> blank(notdef.size(), kWhite);
  std::vector<std::vector<uint32_t>> seen;
  for (char16_t c : std::u16string(u"テキスト入力")) {
    SCOPED_TRACE(static_cast<int>(c));
    std::vector<uint32_t> pixels = drawAlone(screen, c);
    EXPECT_NE(pixels, blank);
    EXPECT_NE(pixels, notdef);
    for (const auto &other : seen) EXPECT_NE(pixels, other);
    seen.push_back(pixels);
  }
}

// The check above can fail: a font without Japanese draws its .notdef for them.
TEST(ScreenFontFile, AFontWithoutJapaneseDrawsNotdefForIt) {
  if (!std::filesystem::exists(kLatinOnly)) GTEST_SKIP() << kLatinOnly << " is not installed";
  Screen latin(176, 220, kLatinOnly, 12);
  std::string error;
  ASSERT_TRUE(latin.ok(&error)) << error;
  const std::vector<uint32_t> notdef = drawAlone(latin, 0xFFFF);
  EXPECT_EQ(drawAlone(latin, u'テ'), notdef);
  // The counterpart: a letter the font does have must differ, so the equality above isn't due to
  // everything being drawn alike.
  EXPECT_NE(drawAlone(latin, u'A'), notdef);
}

TEST(ScreenFontFile, FontconfigPicksIpaGothic) {
  if (!std::filesystem::exists(kIpaGothic)) GTEST_SKIP() << kIpaGothic << " is not installed";
  Screen found(176, 220, "", 12), given(176, 220, kIpaGothic, 12);
  ASSERT_TRUE(found.ok(nullptr));
  ASSERT_TRUE(given.ok(nullptr));
  // Equal pixels for three characters, together with equal line heights, are the evidence that
  // both screens use the same face.
  for (AECHAR c : {u'テ', u'入', u'g'}) EXPECT_EQ(drawAlone(found, c), drawAlone(given, c));
  EXPECT_EQ(found.lineHeight(), given.lineHeight());
}

TEST(ScreenFontFile, LineHeightFollowsThePixelSize) {
  Screen small(176, 220, "", 10), large(176, 220, "", 24);
  ASSERT_TRUE(small.ok(nullptr));
  ASSERT_TRUE(large.ok(nullptr));
  // The sizes are compared with each other and not with fixed numbers, so the test doesn't depend
  // on one face's metrics.
  EXPECT_LT(small.lineHeight(), large.lineHeight());
  EXPECT_LT(small.measure(W(u"入力"), -1, INT_MAX, nullptr),
            large.measure(W(u"入力"), -1, INT_MAX, nullptr));
}

TEST_F(ScreenTest, StringsStayUntilAFillCoversThemWholly) {
  const int lh = screen.lineHeight();
  // With lh this gives the string's box, w by lh at (10, 20). A fill has to contain that box
  // completely to remove the string: starting at x 11 leaves column 10 out and the string stays.
  int w = screen.measure(W(u"Hello"), -1, INT_MAX, nullptr);
  struct Case {
    AEERect fill;
    RGBVAL colour;
    bool stays;
  } cases[] = {
      {rect(10, 20, w, lh), MAKE_RGB(0, 255, 0), false},     // exactly its box
      {rect(0, 0, 176, 220), RGB_WHITE, false},              // the whole screen
      {rect(10, 20, w - 1, lh), MAKE_RGB(0, 255, 0), true},  // one column short
      {rect(10, 21, w, lh), MAKE_RGB(0, 255, 0), true},      // one row short
      {rect(11, 20, w, lh), MAKE_RGB(0, 255, 0), true},      // shifted
      {rect(0, 0, 176, 20), MAKE_RGB(0, 255, 0), true},      // elsewhere
      {rect(10, 20, w, lh), RGB_NONE, true},                 // no colour: nothing filled
  };
  for (const Case &c : cases) {
    clear();
    // Starts each case from a frame without strings, so a "Hello" kept by the previous case can't
    // count for this one.
    screen.update();
    ASSERT_TRUE(screen.lastFrame().strings.empty());
    screen.drawText(W(u"Hello"), -1, 10, 20, RGB_BLACK);
    // The fill has to follow the text: it removes strings that are already recorded.
    screen.fillRect(c.fill, c.colour);
    screen.update();
    EXPECT_EQ(screen.lastFrame().shows("Hello"), c.stays)
        << c.fill.x << "," << c.fill.y << "," << c.fill.dx << "," << c.fill.dy;
  }
}

TEST_F(ScreenTest, AFullScreenFillRemovesARowCutByTheBottomEdge) {
  // Half the row hangs below the screen. With a line height of 14 it would start at 213 and reach
  // 227, which a fill ending at 220 can't contain; the part on the screen is what must be covered.
  const int cutRowY = 220 - screen.lineHeight() / 2;
  screen.drawText(W(u"last row"), -1, 0, cutRowY, RGB_BLACK);
  screen.drawText(W(u"off the right edge and beyond it"), -1, 150, 0, RGB_BLACK);
  screen.drawText(W(u"nowhere"), -1, -500, -500, RGB_BLACK);
  screen.update();
  EXPECT_TRUE(screen.lastFrame().shows("last row"));
  // Recording doesn't depend on visibility: the cut strings and the one fully off the screen are
  // all counted.
  EXPECT_EQ(screen.lastFrame().strings.size(), 3u);
  clear();
  screen.update();
  // The string at -500 goes as well, having no visible part left to cover.
  EXPECT_TRUE(screen.lastFrame().strings.empty());
}

TEST_F(ScreenTest, UpdateSnapshotsTheFrame) {
  EXPECT_EQ(screen.lastFrame().serial, 0u);
  // The initial frame already has its dimensions, before the first update.
  EXPECT_EQ(screen.lastFrame().width, 176);
  screen.drawText(W(u"テキスト入力"), -1, 0, 16, RGB_BLACK);
  // Empty text draws nothing but is still recorded, as the second of the three strings.
  screen.drawText(W(u""), -1, 0, 32, RGB_BLACK);
  // A count of 3 cuts the recorded text as well, to "abc".
  screen.drawText(W(u"abcdef"), 3, 4, 48, RGB_BLACK);
  EXPECT_FALSE(screen.lastFrame().shows("テキスト"));  // nothing is visible before UpdateEx
  screen.update();
  // A copy, not a reference: the checks after the next drawing need the old contents to compare
  // with.
  const sim::Frame first = screen.lastFrame();
  EXPECT_EQ(first.serial, 1u);
  ASSERT_EQ(first.strings.size(), 3u);
  EXPECT_EQ(first.strings[0].x, 0);
  EXPECT_EQ(first.strings[0].y, 16);
  EXPECT_EQ(first.strings[0].utf8(), "テキスト入力");
  EXPECT_EQ(first.strings[1].utf8(), "");
  EXPECT_EQ(first.strings[1].y, 32);
  EXPECT_EQ(first.strings[2].utf8(), "abc");
  // shows() matches a part of a recorded string, not just the whole.
  EXPECT_TRUE(first.shows("キスト"));
  EXPECT_TRUE(first.shows("ab"));
  EXPECT_FALSE(first.shows("abcd"));

  // Drawing after the update leaves that frame alone until the next one.
  clear();
  screen.drawText(W(u"later"), -1, 0, 0, RGB_BLACK);
  EXPECT_EQ(screen.lastFrame().pixels, first.pixels);
  EXPECT_TRUE(screen.lastFrame().shows("テキスト入力"));
  EXPECT_FALSE(screen.lastFrame().shows("later"));
  screen.update();
  EXPECT_EQ(screen.lastFrame().serial, 2u);
  EXPECT_FALSE(screen.lastFrame().shows("テキスト入力"));
  EXPECT_TRUE(screen.lastFrame().shows("later"));
}

TEST(DrawnStringText, EncodesUtf8IncludingSurrogatePairs) {
  struct Case {
    std::u16string text;
    // The lone surrogate comes out as EF BF BD, the UTF-8 form of U+FFFD. In that row x can follow
    // the escape directly because it is not a hex digit.
    std::string utf8;
  } cases[] = {
      {u"A", "A"},
      {u"\u00e9", "\xc3\xa9"},
      {u"入力", "入力"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},  // lone surrogate
  };
  for (const Case &c : cases) EXPECT_EQ((sim::DrawnString{0, 0, c.text}.utf8()), c.utf8);
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/display_test.XXXXXX";
    // mkdtemp fills in the X characters in tmpl, and the result is copied into path_ because tmpl
    // ends with the constructor.
    path_ = mkdtemp(tmpl);
  }
  // Runs on an early return from a failed ASSERT too, so the files don't stay behind.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const char *name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST_F(ScreenTest, PngHoldsTheLastFrame) {
  TempDir dir;
  // The three channels differ, so swapped red and blue would show up: 10, 20, 30 must read back as
  // 0x0A141E.
  screen.fillRect(rect(0, 0, 176, 220), MAKE_RGB(10, 20, 30));
  screen.fillRect(rect(5, 6, 7, 8), MAKE_RGB(200, 100, 50));
  screen.drawText(W(u"入力"), -1, 40, 40, RGB_BLACK);
  screen.update();
  screen.fillRect(rect(0, 0, 176, 220), RGB_WHITE);  // after the frame: not in the file
  std::string error;
  ASSERT_TRUE(screen.writePng(dir.file("shot.png"), &error)) << error;

  png_image image;
  // libpng's simplified read interface expects a zeroed struct with its version set before the
  // first call.
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.file("shot.png").c_str()))
      << image.message;
  EXPECT_EQ(image.width, 176u);
  EXPECT_EQ(image.height, 220u);
  // Looks at the format stored in the file, so it has to come before the next line overwrites that
  // field.
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u);
  // Asks libpng for three bytes per pixel. PNG_IMAGE_SIZE works from this field, so it must be set
  // before the buffer is sized.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  const sim::Frame &f = screen.lastFrame();
  ASSERT_EQ(rgb.size(), f.pixels.size() * 3);
  for (size_t i = 0; i < f.pixels.size(); i++) {
    uint32_t p = (uint32_t{rgb[i * 3]} << 16) | (uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
    ASSERT_EQ(p, f.pixels[i]) << "pixel " << i;
  }
  EXPECT_EQ(f.pixels[0], 0x000A141Eu);
  // Index 6 * 176 + 5 is the top left pixel of the second rectangle, at x 5 and y 6.
  EXPECT_EQ(f.pixels[6 * 176 + 5], 0x00C86432u);
}

TEST_F(ScreenTest, PngToAnUnwritablePathSaysWhy) {
  std::string error;
  EXPECT_FALSE(screen.writePng("/nonexistent-dir/shot.png", &error));
  EXPECT_NE(error.find("/nonexistent-dir/shot.png"), std::string::npos) << error;
}

TEST_F(ScreenTest, EachGlyphIsRasterisedOnce) {
  const std::u16string text16 = u"テキスト入力 Push Select Key";  // 'e', 't', ' ' repeat
  const AECHAR *text = W(text16.c_str());
  // One entry per different character, the space included: this is how many glyphs the first
  // measure should rasterise.
  const std::set<char16_t> distinct(text16.begin(), text16.end());
  // The test works with differences, so glyphs the screen may have rasterised earlier don't
  // matter.
  uint64_t before = screen.glyphsRasterised();
  screen.measure(text, -1, INT_MAX, nullptr);
  uint64_t afterFirst = screen.glyphsRasterised();
  EXPECT_EQ(afterFirst - before, distinct.size());
  screen.measure(text, -1, INT_MAX, nullptr);
  screen.drawText(text, -1, 0, 0, RGB_BLACK);
  screen.fillRect(rect(0, 0, 176, 220), RGB_WHITE);
  // Measuring again, drawing and filling add nothing: drawText reuses the glyphs that measure
  // made, and a fill doesn't empty the cache.
  EXPECT_EQ(screen.glyphsRasterised(), afterFirst);
  screen.measure(W(u"Z"), -1, INT_MAX, nullptr);
  // "Z" isn't in the text above, so it costs exactly one more. This also shows that the counter
  // still moves.
  EXPECT_EQ(screen.glyphsRasterised(), afterFirst + 1);
}

}  // namespace
