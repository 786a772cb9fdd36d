// The text log: set-up, bounded appends, painting with breaks and wrapping,
// scrolling on screens that are and are not whole rows, and a log with no buffer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "doubles.h"

// g_helpers lives beside the module object, which names the deliverable's
// factory; the text log's tests build no applet.
int AppClass_CreateInstance(AEECLSID, IShell *, IModule *, void **ppobj) {
  *ppobj = nullptr;
  return EFAILED;
}

namespace {

using Row = std::pair<int, std::string>;  // y, text drawn there

constexpr int kCharWidth = 8;
constexpr int kLineHeight = 16;

// Runs one log against doubles of the display, shell and helpers. Tests call Init to create the
// log, and TearDown frees it unless the test already has.
class TextLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The doubles must be ready before Init: TextLog_Init allocates through the helpers and reads
    // the line height from the display.
    p.InstallHelpers();
    p.display.SetCharWidth(kCharWidth);
    p.display.SetLineHeight(kLineHeight);
  }
  void TearDown() override {
    // A test that frees the log itself clears live_, so that the buffer is not released a second
    // time here.
    if (live_) TextLog_Free(&log);
  }

  // Sets the screen first, because the log takes its width and height from the shell at set-up.
  // The capacity counts characters, not bytes. A loop frees the log before calling this again, as
  // the fixture holds a single log.
  void Init(uint16_t width, uint16_t height, uint32_t capacity = 1024) {
    p.shell.SetScreen(width, height);
    TextLog_Init(&log, p.display.Iface(), p.shell.Iface(), capacity);
    live_ = true;
  }
  std::u16string Text() const { return dbl::Wide(log.buffer); }

  // Paints and returns the rows drawn, checking what every paint must do.
  std::vector<Row> Paint() {
    // Forgets earlier drawings, so that the checks below see this paint alone.
    p.display.ClearDrawings();
    int mallocs = p.helpers.MallocCalls();
    // The snapshot serves twice: to show that the text is unchanged afterwards, and to give its
    // length for the measuring check. Without a buffer it is simply empty.
    std::u16string before = log.buffer != nullptr ? Text() : u"";
    TextLog_Paint(&log);

    EXPECT_EQ(p.helpers.MallocCalls(), mallocs) << "a paint allocates nothing";
    if (log.buffer != nullptr) {
      EXPECT_EQ(Text(), before) << "a paint leaves the text as it was";
    }
    const auto &ops = p.display.Ops();
    EXPECT_GE(ops.size(), 2u);
    // The white fill has to come first, or it would cover the text, and the update last, so that
    // it shows the finished drawing.
    EXPECT_EQ(ops.front().kind, 'R');
    EXPECT_EQ(ops.back().kind, 'U');
    EXPECT_EQ(p.display.Rects().size(), 1u);
    EXPECT_EQ(p.display.Updates(), std::vector<bool>{true});
    // The size check above does not stop the test, so this guards the index when no rectangle was
    // drawn.
    if (!p.display.Rects().empty()) {
      const auto &r = p.display.Rects()[0];
      EXPECT_EQ(r.rc.x, 0);
      EXPECT_EQ(r.rc.y, 0);
      EXPECT_EQ(r.rc.dx, log.screenWidth);
      EXPECT_EQ(r.rc.dy, log.screenHeight);
      EXPECT_EQ(r.frame, RGB_NONE);
      EXPECT_EQ(r.fill, RGB_WHITE);
      EXPECT_EQ(r.flags, IDF_RECT_FILL);
    }
    // Every line counted was measured once, at the full width; none below.
    EXPECT_EQ(static_cast<int>(p.display.Measures().size()), log.lineCount);
    for (const auto &m : p.display.Measures()) {
      EXPECT_EQ(m.maxWidth, log.screenWidth);
      EXPECT_EQ(m.font, AEE_FONT_NORMAL);
      // The pointer difference is the line's offset in characters, so each measurement must be
      // given exactly the text that remains. In "ab\nc" the second line starts at offset 3 and is
      // measured with 4 - 3 = 1 character.
      EXPECT_EQ(m.count, static_cast<int>(before.size() - (m.text - log.buffer)));
    }

    std::vector<Row> rows;
    for (const auto &t : p.display.Texts()) {
      EXPECT_EQ(t.x, 0);
      // A count of -1 makes the display read up to a terminator. A line from the middle of the
      // text must therefore be terminated while it is drawn, and the comparison with the snapshot
      // catches a buffer left cut short.
      EXPECT_EQ(t.count, -1);
      EXPECT_FALSE(t.hasBackground);
      EXPECT_EQ(t.flags, IDF_TEXT_TRANSPARENT);
      EXPECT_EQ(t.font, AEE_FONT_NORMAL);
      // Narrows each character to one byte, which loses nothing for the ASCII texts painted here.
      rows.emplace_back(t.y, std::string(t.text.begin(), t.text.end()));
    }
    return rows;
  }

  dbl::Platform p;
  TextLog log{};
  bool live_ = false;
};

TEST_F(TextLogTest, InitTakesScreenAndFontAndAnEmptyTaggedBuffer) {
  Init(176, 220, 300);
  EXPECT_EQ(log.display, p.display.Iface());
  EXPECT_EQ(log.screenWidth, 176);
  EXPECT_EQ(log.screenHeight, 220);
  EXPECT_EQ(log.lineHeight, kLineHeight);
  EXPECT_EQ(log.topLine, 0);
  EXPECT_EQ(log.lineCount, 0);
  EXPECT_EQ(log.capacity, 300u);
  ASSERT_NE(log.buffer, nullptr);
  EXPECT_EQ(log.buffer[0], 0);
  // The first cell makes the text empty; this one, at capacity - 1, is the last that belongs to
  // the buffer.
  EXPECT_EQ(log.buffer[299], 0);
  const dbl::HelperDouble::Block *b = p.helpers.Find(log.buffer);
  ASSERT_NE(b, nullptr);
  // 300 characters of two bytes each.
  EXPECT_EQ(b->size, 600u);
  EXPECT_NE(b->file.find("shared/common"), std::string::npos) << b->file;
  EXPECT_GT(b->line, 0);
  EXPECT_EQ(p.shell.DeviceInfoCalls(), 1);
  EXPECT_EQ(p.display.FontMetricsCalls(), 1);
  // Borrowed: the log takes no reference on the display or keeps the shell.
  EXPECT_EQ(p.display.AddRefCalls(), 0);
  EXPECT_EQ(p.shell.AddRefCalls(), 0);
}

TEST_F(TextLogTest, InitAllocatesThenAsksTheShellThenTheDisplay) {
  // Drops the calls recorded during set-up, so that the list starts with those of Init.
  dbl::Log().Clear();
  Init(176, 220, 300);
  EXPECT_EQ(dbl::Log().Only({"helpers.", "IShell.", "IDisplay."}),
            (std::vector<std::string>{"helpers.MALLOC", "helpers.heapTag", "IShell.GetDeviceInfo",
                                      "IDisplay.GetFontMetrics"}));
}

// One text painted on one screen. The expected lineCount includes lines above topLine but stops
// where the screen is full: in ScreenFillsBelowTopLine, seven lines with topLine 1 and four rows
// give 1 + 4 = 5, not 7.
struct PaintCase {
  const char *name;
  const char *text;
  uint16_t width, height;
  int32_t topLine;
  std::vector<Row> rows;
  int32_t lineCount;
};

// 8 px characters, 16 px lines: width 80 takes 10 characters; height 64 is four
// whole rows, 72 four whole rows and a fifth cut by the bottom edge.
const PaintCase kPaintCases[] = {
    {"Empty", "", 80, 64, 0, {}, 0},
    {"OneCharacter", "a", 80, 64, 0, {{0, "a"}}, 1},
    {"PromptEndingInLineBreak", "Push Select Key...\n", 200, 64, 0, {{0, "Push Select Key..."}}, 1},
    {"SingleCharacterAfterLastBreak", "ab\nc", 80, 64, 0, {{0, "ab"}, {16, "c"}}, 2},
    {"TwoTrailingBreaksCountTheEmptyLine", "ab\n\n", 80, 64, 0, {{0, "ab"}, {16, ""}}, 2},
    {"CrLfIsOneBreak", "word\r\nsecond", 80, 64, 0, {{0, "word"}, {16, "second"}}, 2},
    {"LoneCrIsOneBreakAndKeepsNextCharacter",
     "word\rabc",
     80,
     64,
     0,
     {{0, "word"}, {16, "abc"}},
     2},
    {"TrailingLoneCr", "ab\r", 80, 64, 0, {{0, "ab"}}, 1},
    {"LfThenCrAreTwoBreaks", "a\n\rb", 80, 64, 0, {{0, "a"}, {16, ""}, {32, "b"}}, 3},
    {"TwoLfsMakeAnEmptyLine",
     "word\n\nsecond",
     80,
     64,
     0,
     {{0, "word"}, {16, ""}, {32, "second"}},
     3},
    {"WrapsInsideAWord", "abcdefghijklmno", 80, 64, 0, {{0, "abcdefghij"}, {16, "klmno"}}, 2},
    {"BreakRightAfterAFullLineAddsNoEmptyLine",
     "abcdefghij\nk",
     80,
     64,
     0,
     {{0, "abcdefghij"}, {16, "k"}},
     2},
    {"CrLfRightAfterAFullLine", "abcdefghij\r\nk", 80, 64, 0, {{0, "abcdefghij"}, {16, "k"}}, 2},
    {"LinesAboveTopLineCountedNotDrawn", "l0\nl1\nl2\nl3", 80, 64, 2, {{0, "l2"}, {16, "l3"}}, 4},
    {"TopLineBeyondTheText", "l0\nl1", 80, 64, 5, {}, 2},
    {"StopsAtBottomOfWholeRows",
     "l0\nl1\nl2\nl3\nl4\nl5",
     80,
     64,
     0,
     {{0, "l0"}, {16, "l1"}, {32, "l2"}, {48, "l3"}},
     4},
    {"DrawsTheCutOffBottomRow",
     "l0\nl1\nl2\nl3\nl4\nl5",
     80,
     72,
     0,
     {{0, "l0"}, {16, "l1"}, {32, "l2"}, {48, "l3"}, {64, "l4"}},
     5},
    {"ScreenFillsBelowTopLine",
     "l0\nl1\nl2\nl3\nl4\nl5\nl6",
     80,
     64,
     1,
     {{0, "l1"}, {16, "l2"}, {32, "l3"}, {48, "l4"}},
     5},
    {"NothingFitsDrawsEmptyRowsToTheBottom",
     "abc",
     4,
     64,
     0,
     {{0, ""}, {16, ""}, {32, ""}, {48, ""}},
     4},
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const PaintCase &c, std::ostream *os) { *os << c.name; }

class Painting : public TextLogTest, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(Painting, DrawsLinesAndCountsThem) {
  const PaintCase &c = GetParam();
  Init(c.width, c.height);
  TextLog_Append(&log, c.text);
  // Set after Init, which resets it to 0, and directly rather than by scrolling, so that a case
  // can start beyond the end of its text.
  log.topLine = c.topLine;
  EXPECT_EQ(Paint(), c.rows);
  EXPECT_EQ(log.lineCount, c.lineCount);
  // Painting does not pull topLine back, even when it is 5 and the text has two lines.
  EXPECT_EQ(log.topLine, c.topLine);
}

INSTANTIATE_TEST_SUITE_P(Table, Painting, ::testing::ValuesIn(kPaintCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TextLogTest, AppendWidensEachByteThroughAWorkingCopyFreedBeforeReturn) {
  Init(80, 64);
  // 0xE9 is negative where char is signed. It must widen to 0x00E9, not be sign-extended to
  // 0xFFE9.
  const char text[] = "caf\xE9!";
  int blocksBefore = p.helpers.Allocations();
  TextLog_Append(&log, text);

  EXPECT_EQ(Text(), (std::u16string{u'c', u'a', u'f', 0xE9, u'!'}));
  ASSERT_EQ(p.helpers.Allocations(), blocksBefore + 1);
  // The history still holds a block after its release, so the size and tag of the freed copy can
  // be read here.
  const dbl::HelperDouble::Block &copy = p.helpers.History().back();
  // Five characters of two bytes, plus a two-byte terminator: 12 bytes.
  EXPECT_EQ(copy.size, 2u * 5 + 2);
  EXPECT_NE(copy.file.find("shared/common"), std::string::npos) << copy.file;
  EXPECT_EQ(p.helpers.LiveBlocks(), 1u) << "only the buffer stays";
  EXPECT_EQ(p.helpers.Freed().size(), 1u);

  int allocations = p.helpers.Allocations();
  const AECHAR more[] = {'x', 'y', 0};
  TextLog_AppendWide(&log, more);
  EXPECT_EQ(p.helpers.Allocations(), allocations) << "a wide append allocates nothing";
  EXPECT_EQ(Text(), (std::u16string{u'c', u'a', u'f', 0xE9, u'!', u'x', u'y'}));
}

TEST_F(TextLogTest, AppendWithoutWorkingCopyLeavesLogUnchanged) {
  Init(80, 64);
  TextLog_Append(&log, "kept");
  // Counts from here, so the next allocation fails, which is the working copy for "lost". The
  // buffer already exists and is not affected.
  p.helpers.FailNthAllocation(1);
  TextLog_Append(&log, "lost");
  EXPECT_EQ(Text(), u"kept");
  EXPECT_EQ(p.helpers.LiveBlocks(), 1u);
  // The failed append must leave the end of the text where it was, so the next one joins directly
  // onto "kept".
  TextLog_Append(&log, "!");
  EXPECT_EQ(Text(), u"kept!");
}

// Lengths whose 2n + 2 bytes would wrap or pass the helpers' signed sizes.
uint32_t g_reportedLength = 0;
// Stands in for strlen in the helper table. A plain function pointer cannot carry state, so the
// length comes from a global.
uint32_t ReportedLength(const char *) { return g_reportedLength; }

// In 32 bits, 2n + 2 gives 0x80000000 for 0x3FFFFFFF, 0 for 0x7FFFFFFF, 2 for 0x80000000 and 0
// again for 0xFFFFFFFF. The append has to limit the length to the free space before it works out
// the size.
TEST_F(TextLogTest, AppendOfAHugeTextKeepsWhatFitsThroughABoundedCopy) {
  for (uint32_t length : {0x3FFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    Init(80, 64, 5);
    // Copies the working table and replaces strlen alone, so allocations still go through the
    // double and are counted.
    AEEHelperFuncs lying = *p.helpers.Table();
    lying.strlen = ReportedLength;
    g_reportedLength = length;
    g_helpers = &lying;
    TextLog_Append(&log, "abcdefgh");
    // Puts the normal table back at once, because lying is a local that ends with this pass of the
    // loop.
    g_helpers = p.helpers.Table();

    EXPECT_EQ(Text(), u"abcd");
    // Capacity 5 leaves room for four characters and the terminator, so the copy takes 10 bytes
    // whatever length was reported.
    EXPECT_EQ(p.helpers.History().back().size, 2u * 4 + 2);
    EXPECT_EQ(p.helpers.LiveBlocks(), 1u) << "the copy is freed";
    TextLog_Free(&log);
    live_ = false;
  }
}

// Pieces appended in turn to a log of the given capacity. The terminator takes one cell, so at
// most capacity - 1 characters stay: with 8, "abc" and "defgh" end as "abcdefg".
struct CapacityCase {
  uint32_t capacity;
  std::vector<const char *> pieces;
  const char16_t *expected;
};

TEST_F(TextLogTest, AppendsStopAtCapacityWithTerminatorInside) {
  const CapacityCase cases[] = {
      {1, {"abc"}, u""},
      {2, {"abc"}, u"a"},
      {8, {"abc", "defgh"}, u"abcdefg"},
      {8, {"abcdefg", "h"}, u"abcdefg"},
      {8, {"abcdefghijkl", "", "z"}, u"abcdefg"},
      {8, {"abc", "de"}, u"abcde"},
  };
  for (bool wide : {false, true}) {
    for (const CapacityCase &c : cases) {
      SCOPED_TRACE(std::string(wide ? "wide " : "narrow ") + std::to_string(c.capacity));
      Init(80, 64, c.capacity);
      for (const char *piece : c.pieces) {
        if (wide) {
          // Keeps the wide text in a named string, so that its storage outlives the call that
          // reads it.
          std::u16string w = dbl::Wide(piece);
          TextLog_AppendWide(&log, reinterpret_cast<const AECHAR *>(w.c_str()));
        } else {
          TextLog_Append(&log, piece);
        }
      }
      EXPECT_EQ(Text(), c.expected);
      // However much was offered, the last cell still holds a terminator.
      EXPECT_EQ(log.buffer[c.capacity - 1], 0);
      TextLog_Free(&log);
      live_ = false;
      EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
    }
  }
}

TEST_F(TextLogTest, ClearEmptiesTextOnlyAndAScrolledLogStaysBlank) {
  Init(80, 64);
  TextLog_Append(&log, "l0\nl1\nl2\nl3\nl4\nl5\nl6");
  log.topLine = 3;
  Paint();
  // This is 7 here: three lines above topLine and four rows on the screen.
  int32_t count = log.lineCount;
  TextLog_Clear(&log);
  EXPECT_EQ(Text(), u"");
  EXPECT_EQ(log.topLine, 3);
  EXPECT_EQ(log.lineCount, count);

  TextLog_Append(&log, "a\nb\nc");
  EXPECT_TRUE(Paint().empty());
  TextLog_Append(&log, "\nd");
  EXPECT_EQ(Paint(), (std::vector<Row>{{0, "d"}}));
}

TEST_F(TextLogTest, ScrollUpStopsAtZero) {
  Init(80, 64);
  log.topLine = 2;
  for (int32_t expected : {1, 0, 0}) {
    TextLog_ScrollUp(&log);
    EXPECT_EQ(log.topLine, expected);
  }
}

// The line count comes from painting and is still 0 here, so scrolling cannot yet know that eight
// lines are waiting.
TEST_F(TextLogTest, ScrollDownBeforeFirstPaintDoesNotMove) {
  Init(80, 64);
  TextLog_Append(&log, "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7");
  TextLog_ScrollDown(&log);
  EXPECT_EQ(log.topLine, 0);
}

// The expected lastTop is the number of lines less the whole rows that fit, and not below 0. At
// height 72 four rows of 16 fit, so ten lines stop at 6. A screen lower than one line counts as
// one row: three lines stop at 2.
struct ScrollCase {
  const char *name;
  uint16_t height;
  int lines;
  int32_t lastTop;  // where the view stops: the last line wholly on screen
};

const ScrollCase kScrollCases[] = {
    {"WholeRowsLongText", 64, 10, 6},      {"CutRowLongText", 72, 10, 6},
    {"AlmostWholeRow", 79, 10, 6},         {"WholeRowsOneLineTooMany", 64, 5, 1},
    {"WholeRowsTextFits", 64, 4, 0},       {"CutRowTextFitsWholeRows", 72, 4, 0},
    {"CutRowTextReachesCutRow", 72, 5, 1}, {"ShortText", 72, 2, 0},
    {"ScreenLowerThanALine", 10, 3, 2},
};

void PrintTo(const ScrollCase &c, std::ostream *os) { *os << c.name; }

class Scrolling : public TextLogTest, public ::testing::WithParamInterface<ScrollCase> {};

// With a paint after each step, the view moves one line per call until the
// text's last line lies wholly on screen, and then stays.
TEST_P(Scrolling, DownReachesTheEndOneLineAtATime) {
  const ScrollCase &c = GetParam();
  Init(80, c.height);
  std::string text;
  // Each line is named after its own index, so the text of the first row drawn tells which line is
  // at the top.
  for (int i = 0; i < c.lines; ++i) text += (i ? "\nl" : "l") + std::to_string(i);
  TextLog_Append(&log, text.c_str());
  // The first scroll depends on the line count that this paint leaves behind.
  Paint();
  // Goes two steps past the number of lines, to show that the view stays put once it has reached
  // the end.
  for (int step = 1; step <= c.lines + 2; ++step) {
    TextLog_ScrollDown(&log);
    EXPECT_EQ(log.topLine, std::min<int32_t>(step, c.lastTop)) << "step " << step;
    std::vector<Row> rows = Paint();
    // Stops the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().second, "l" + std::to_string(log.topLine));
  }
  std::vector<Row> rows = Paint();
  const Row &last = rows.back();
  EXPECT_EQ(last.second, "l" + std::to_string(c.lines - 1));
  // A screen lower than one line cannot hold the last line whole, so that case is left out.
  if (c.height >= kLineHeight) {
    EXPECT_LE(last.first + kLineHeight, c.height);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Scrolling, ::testing::ValuesIn(kScrollCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A second scroll without a paint between works from the same line count. That count covers lines
// up to the bottom of the screen, not the whole text, so it cannot justify another step.
TEST_F(TextLogTest, ScrollDownMovesAtMostOneLinePerPaint) {
  for (uint16_t height : {64, 72}) {
    SCOPED_TRACE(height);
    Init(80, height);
    TextLog_Append(&log, "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9");
    Paint();
    TextLog_ScrollDown(&log);
    TextLog_ScrollDown(&log);
    EXPECT_EQ(log.topLine, 1);
    TextLog_Free(&log);
    log = TextLog{};
    live_ = false;
  }
}

// No 8 px character fits in 4 px, so painting fills the screen with five empty rows and gets no
// further in the text. Those counted rows must not be taken for text to scroll to.
TEST_F(TextLogTest, ScrollDownStaysWhenNothingFitsTheWidth) {
  Init(4, 72);
  TextLog_Append(&log, "abc");
  Paint();
  TextLog_ScrollDown(&log);
  EXPECT_EQ(log.topLine, 0);
}

TEST_F(TextLogTest, ZeroLineHeightStillEndsThePaint) {
  p.display.SetLineHeight(0);
  Init(4, 20);
  TextLog_Append(&log, "abc");
  // Nothing fits the width, so the bottom edge alone can end the paint. With a line height of 0
  // each row must still move down one pixel, which gives 20 rows on 20 pixels.
  EXPECT_EQ(Paint().size(), 20u);
}

// A log whose buffer could not be had: every operation is harmless.
TEST_F(TextLogTest, WithoutBufferEveryOperationIsHarmless) {
  for (bool zeroCapacity : {false, true}) {
    SCOPED_TRACE(zeroCapacity ? "capacity 0" : "allocation failed");
    log = TextLog{};
    if (!zeroCapacity) p.helpers.FailNthAllocation(1);
    Init(80, 64, zeroCapacity ? 0 : 100);
    // The test frees the log itself and checks that no block is released, so TearDown is kept out
    // of it.
    live_ = false;
    ASSERT_EQ(log.buffer, nullptr);
    // Taken after Init, so that an attempt made there, failed or not, is not counted against the
    // operations below.
    int mallocs = p.helpers.MallocCalls();

    TextLog_Append(&log, "abc");
    const AECHAR wide[] = {'x', 0};
    TextLog_AppendWide(&log, wide);
    TextLog_Clear(&log);
    // Paint's own checks still apply: without a buffer the screen is filled white and updated.
    EXPECT_TRUE(Paint().empty());
    EXPECT_EQ(log.lineCount, 0);
    TextLog_ScrollDown(&log);
    EXPECT_EQ(log.topLine, 0);
    int frees = p.helpers.Frees();
    TextLog_Free(&log);

    EXPECT_EQ(p.helpers.MallocCalls(), mallocs);
    EXPECT_EQ(p.helpers.Frees(), frees);
    EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
  }
}

TEST_F(TextLogTest, FreeReleasesTheBufferAndAnUnsetLogReleasesNothing) {
  // Zeroed, so its buffer is null and the free must not reach the helpers.
  TextLog unset{};
  TextLog_Free(&unset);
  EXPECT_EQ(p.helpers.Frees(), 0);

  Init(80, 64);
  // Kept for comparing addresses after the free; it is not read through again.
  AECHAR *buffer = log.buffer;
  TextLog_Free(&log);
  live_ = false;
  EXPECT_EQ(p.helpers.Freed(), std::vector<const void *>{buffer});
  EXPECT_EQ(p.helpers.LiveBlocks(), 0u);
}

}  // namespace
